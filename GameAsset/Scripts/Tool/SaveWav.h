// Writes a clip as a 16-bit PCM WAV file (the layout is in platform/audio/WavFile.h): the
// recording every utterance leaves in "/Audio/test.wav" for the recognition request.
// Samples are clamped to [-1, 1], scaled by 32767 and truncated toward zero. File-system
// failures throw std::runtime_error, always after the file has been closed. Blocks on
// disk; main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/AudioClip.h"
#include "platform/audio/WavFile.h"

namespace voice {

// An open WAV file being written; closed by WriteHeader or, on a failure, by its destructor.
class WavStream {
 public:
  explicit WavStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  WavStream(WavStream&& other) noexcept;
  WavStream& operator=(WavStream&&) = delete;
  ~WavStream();

  void Write(std::span<const uint8_t> bytes);
  void WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
  void Close();
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

class SaveWav {
 public:
  static constexpr int HEADER_SIZE = host::Wav::kHeaderSize;

  // Writes clip to dataFolder followed directly by filename (the names used begin with
  // "/"), with ".wav" appended unless the name ends in it in any case; creates the folder.
  static bool Save(const std::string& dataFolder, std::string filename,
                   const host::AudioClip& clip);
  // Empties or creates the file and writes HEADER_SIZE zero bytes.
  static WavStream CreateEmpty(const std::string& path);
  // Appends the clip's samples.
  static void ConvertAndWrite(WavStream& stream, const host::AudioClip& clip);
  // Writes the header over the first HEADER_SIZE bytes and closes the stream.
  static void WriteHeader(WavStream& stream, const host::AudioClip& clip);
  // The 16-bit little-endian sample bytes without a header.
  static std::vector<uint8_t> ConvertToByte(const host::AudioClip& clip);
  // The samples from the first frame holding a sample louder than `min` to the last such
  // frame, as a clip named "TempClip"; null when no sample is louder (or the shape is bad).
  static std::shared_ptr<host::AudioClip> TrimSilence(const host::AudioClip& clip, float min);
  static std::shared_ptr<host::AudioClip> TrimSilence(std::span<const float> samples, float min,
                                                      int channels, int hz);
};

}  // namespace voice
