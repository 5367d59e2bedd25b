// Decodes MPEG audio (layers I-III, as served by the speech endpoint) into an AudioClip,
// with libmpg123 in feed mode producing float samples. The whole reply is decoded at once;
// junk before the first frame is skipped, a stream without a single decodable frame, a
// decoder error or a change of format mid-stream is a failure (the caller treats it as a
// failed chunk). Encoder delay and padding recorded by the encoder are trimmed.
// Any thread; each call uses its own decoder handle.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/audio/AudioClip.h"

namespace host {

struct MpegDecodeResult {
  std::shared_ptr<AudioClip> clip;  // null on failure
  std::string error;                // why it failed
};

// Decodes `bytes` into a clip named `name`. More than maxSeconds of audio is a failure
// (a guard against a stream that never ends).
MpegDecodeResult DecodeMpeg(std::span<const uint8_t> bytes, std::string name,
                            double maxSeconds = 600);

}  // namespace host
