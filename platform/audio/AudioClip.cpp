/*
 * Stores interleaved float samples and copies blocks in and out with wrap-around. Creation goes
 * through a factory that checks the sizes, so an existing clip has at least one frame, one channel
 * and a positive rate. Reading and writing share one range check and split the block in two where
 * the store ends.
 */
#include "platform/audio/AudioClip.h"

#include <algorithm>

namespace host {

namespace {
// Largest clip: an hour of 8-channel audio at 192 kHz is far beyond any use here.
constexpr long long kMaxValues = 1LL << 31;
}  // namespace

std::shared_ptr<AudioClip> AudioClip::Create(std::string name, int lengthSamples, int channels,
                                             int frequency) {
  if (lengthSamples <= 0 || channels <= 0 || frequency <= 0) return nullptr;
  // The product is taken in 64 bits because two valid ints can overflow an int when multiplied.
  if (static_cast<long long>(lengthSamples) * channels >= kMaxValues) return nullptr;
  return std::shared_ptr<AudioClip>(
      new AudioClip(std::move(name), lengthSamples, channels, frequency));
}

AudioClip::AudioClip(std::string name, int lengthSamples, int channels, int frequency)
    : name_(std::move(name)),
      samples_(lengthSamples),
      channels_(channels),
      frequency_(frequency),
      data_(static_cast<size_t>(lengthSamples) * static_cast<size_t>(channels), 0.0f) {}

bool AudioClip::InRange(size_t count, int offsetSamples) const {
  return offsetSamples >= 0 && offsetSamples < samples_ && count <= data_.size();
}

bool AudioClip::GetData(std::span<float> data, int offsetSamples) const {
  if (!InRange(data.size(), offsetSamples)) return false;
  size_t start = static_cast<size_t>(offsetSamples) * static_cast<size_t>(channels_);
  // Values that fit before the end. With 10 mono samples, offset 8 and 5 values asked, start is 8
  // and first is 2; the other 3 come from index 0.
  size_t first = std::min(data.size(), data_.size() - start);
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(start), first, data.begin());
  std::copy_n(data_.begin(), data.size() - first,
              data.begin() + static_cast<std::ptrdiff_t>(first));
  return true;
}

bool AudioClip::SetData(std::span<const float> data, int offsetSamples) {
  if (!InRange(data.size(), offsetSamples)) return false;
  size_t start = static_cast<size_t>(offsetSamples) * static_cast<size_t>(channels_);
  size_t first = std::min(data.size(), data_.size() - start);
  std::copy_n(data.begin(), first, data_.begin() + static_cast<std::ptrdiff_t>(start));
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(first), data.size() - first,
              data_.begin());
  return true;
}

}  // namespace host
