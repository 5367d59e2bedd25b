// MPEG audio for a text, as the local stand-in backend's speech endpoint answers it:
// speech made by the espeak-ng program (when it is installed) in the language of the
// voice id, encoded as MP3 with libmp3lame; otherwise a tone whose length follows the
// text. The text never reaches a shell or a command line: it is handed to espeak-ng in a
// file. Blocks while espeak-ng runs (bounded by a deadline); any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voice::tts {

inline constexpr int kSampleRate = 22050;  // espeak-ng's rate; the tone uses it too

struct SpeechAudio {
  std::vector<uint8_t> mpeg;     // MP3 with an info tag (exact length on decoding)
  int sampleRate = kSampleRate;  // of the encoded audio
  long long samples = 0;         // mono samples encoded
  bool spoken = false;           // true: espeak-ng speech; false: the tone
};

// Speech for text in the language of speaker (the part of the voice id before its first
// "-"; English when espeak-ng has no such voice), or the tone when no speech can be made.
SpeechAudio MakeSpeechMpeg(std::string_view text, std::string_view speaker);

// A 440 Hz tone of ToneSeconds(text).
SpeechAudio MakeToneMpeg(std::string_view text);

// 0.06 s per UTF-16 unit of the text, at least 0.3 s and at most 20 s.
double ToneSeconds(std::string_view text);

// One channel of float samples in [-1, 1] as MP3 (64 kbit/s) at the given rate. Throws
// std::runtime_error when the encoder refuses.
std::vector<uint8_t> EncodeMp3(std::span<const float> mono, int rate);

}  // namespace voice::tts
