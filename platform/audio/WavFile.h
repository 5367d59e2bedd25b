// The WAV file format as the app writes it (16-bit PCM) and reads it (PCM and float
// files from other tools). All integers little-endian; the 44-byte header the app writes:
//
//   offset size content
//   0      4    "RIFF"
//   4      4    file length - 8
//   8      4    "WAVE"
//   12     4    "fmt "
//   16     4    16 (format block length)
//   20     2    1 (PCM)
//   22     2    channel count
//   24     4    sample rate in Hz
//   28     4    byte rate = rate * channels * 2
//   32     2    block alignment = channels * 2
//   34     2    16 (bits per sample)
//   36     4    "data"
//   40     4    data length = channels * frames * 2
//   44     ...  samples, signed 16-bit, interleaved
//
// The reader walks the chunks of any RIFF/WAVE file and accepts PCM of 8, 16, 24 or 32
// bits and 32-bit float, plain or in the extensible format block. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/AudioClip.h"

namespace host::Wav {

inline constexpr int kHeaderSize = 44;
inline constexpr int kBitsPerSample = 16;

// The 44 header bytes for `frames` frames of 16-bit PCM. Nullopt when the sizes do not
// fit the 32-bit fields.
std::optional<std::array<uint8_t, kHeaderSize>> MakeHeader(int channels, int rate, uint64_t frames);

// One float sample as 16-bit PCM: clamped to [-1, 1], scaled by 32767, truncated toward
// zero. NaN is written as silence.
int16_t ToPcm16(float sample);

// The interleaved samples of the clip as 16-bit little-endian PCM bytes (no header).
std::vector<uint8_t> ToPcm16Bytes(const AudioClip& clip);

// The whole file (header and samples) of a clip. Throws std::runtime_error when the clip
// is too large for a WAV file.
std::vector<uint8_t> Encode(const AudioClip& clip);

// Writes Encode(clip) to path (created or emptied). Throws std::runtime_error on a
// file-system failure.
void WriteFile(const std::filesystem::path& path, const AudioClip& clip);

struct ReadResult {
  std::shared_ptr<AudioClip> clip;  // null on failure
  std::string error;                // why it failed
};

// Parses a WAV file held in memory into a clip named `name`.
ReadResult Decode(std::span<const uint8_t> bytes, std::string name);
// Reads and parses a WAV file.
ReadResult ReadFile(const std::filesystem::path& path);

}  // namespace host::Wav
