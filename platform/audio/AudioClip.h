// A block of audio samples in memory: `samples()` frames of `channels()` interleaved
// float samples at `frequency()` Hz. The microphone records into one as a ring buffer,
// players play one, the WAV writer writes one. Reads and writes address frames and wrap
// around the end of the clip, as a ring buffer is read. Main thread only.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace host {

class AudioClip {
 public:
  // A silent clip. Returns nullptr unless lengthSamples, channels and frequency are all
  // positive (and the clip fits in memory limits of an int index).
  static std::shared_ptr<AudioClip> Create(std::string name, int lengthSamples, int channels,
                                           int frequency);

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  int samples() const { return samples_; }  // frames per channel
  int channels() const { return channels_; }
  int frequency() const { return frequency_; }
  double length() const { return static_cast<double>(samples_) / frequency_; }  // seconds

  // Copies data.size() interleaved values starting at frame offsetSamples, wrapping past
  // the last frame to the first. False (nothing read) when the offset lies outside
  // [0, samples()) or more values are asked than the clip holds.
  bool GetData(std::span<float> data, int offsetSamples) const;
  // Writes data.size() interleaved values starting at frame offsetSamples, wrapping like
  // GetData. False (nothing written) on the same conditions.
  bool SetData(std::span<const float> data, int offsetSamples);

  // All interleaved values, frame by frame.
  std::span<const float> data() const { return data_; }
  std::span<float> data() { return data_; }

 private:
  AudioClip(std::string name, int lengthSamples, int channels, int frequency);
  bool InRange(size_t count, int offsetSamples) const;

  std::string name_;
  int samples_;
  int channels_;
  int frequency_;
  std::vector<float> data_;
};

}  // namespace host
