/*
 * Turns sample sources into recordings in a mono clip. The base class checks permission and
 * device, creates the clip, and tracks the write position; its Write is the one path by which
 * samples enter the clip. The two sources work out how many samples are due from elapsed time, one
 * by summing frame times and the other by reading a clock, and write the difference to what they
 * have already produced. Start must succeed before either delivers anything.
 */
#include "platform/audio/Microphone.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/WavFile.h"

namespace host {

namespace {
constexpr long long kMaxClipSamples = 3600LL * 192000;

// Samples due after `seconds` of recording. Frame times like 1/30 s do not add up exactly
// in binary; the tolerance keeps 30 such frames at 10 kHz from giving 9999 samples.
long long SamplesDue(double seconds, int rate) {
  return static_cast<long long>(std::floor(seconds * rate + 1e-6));
}
}  // namespace

// ---- RingMicrophone ---------------------------------------------------

bool RingMicrophone::Known(const std::string& device) const {
  if (options_.devices.empty()) return false;
  return device.empty() || std::find(options_.devices.begin(), options_.devices.end(), device) !=
                               options_.devices.end();
}

void RingMicrophone::RequestPermission(PermissionCallbacks callbacks) {
  if (options_.grantOnRequest) options_.permissionGranted = true;
  const auto& answer =
      options_.permissionGranted ? callbacks.PermissionGranted : callbacks.PermissionDenied;
  if (answer) answer(kRecordAudioPermission);
}

std::shared_ptr<AudioClip> RingMicrophone::Start(const std::string& device, bool loop,
                                                 int lengthSec, int frequency) {
  if (!options_.permissionGranted || !Known(device) || lengthSec <= 0 || frequency <= 0)
    return nullptr;
  // Computed in 64 bits so that a large length cannot overflow before the limit is checked.
  long long length = static_cast<long long>(lengthSec) * frequency;
  if (length > kMaxClipSamples) return nullptr;
  auto clip = AudioClip::Create("Microphone", static_cast<int>(length), 1, frequency);
  if (!clip) return nullptr;
  // The old recording ends after the new clip exists, so a rejected request leaves it running. It
  // must end before OnStart, because both use the same source state; if OnStart then refuses,
  // nothing is recording.
  if (recording_) {
    recording_ = false;
    OnEnd();
  }
  if (!OnStart(frequency)) return nullptr;
  clip_ = clip;
  loop_ = loop;
  position_ = 0;
  recorded_ = 0;
  recording_ = true;
  return clip;
}

void RingMicrophone::End(const std::string& device) {
  if (!Known(device) || !recording_) return;
  recording_ = false;
  OnEnd();
}

bool RingMicrophone::IsRecording(const std::string& device) const {
  return recording_ && Known(device);
}

int RingMicrophone::GetPosition(const std::string& device) const {
  return IsRecording(device) ? position_ : 0;
}

void RingMicrophone::Write(std::vector<float> samples) {
  if (!recording_ || samples.empty()) return;
  // NaN needs its own test, since clamp compares and would let it through.
  for (float& s : samples) s = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
  size_t size = static_cast<size_t>(clip_->samples());
  size_t from = 0;
  recorded_ += static_cast<long long>(samples.size());
  if (loop_ && samples.size() > size) {
    // Only the newest clip-length samples survive; the position moves as if all were written.
    from = samples.size() - size;
    // With a 10-sample clip, position 3 and 25 new samples, from is 15 and the position becomes 8.
    // The last 10 samples are written from there and the position ends at 8 again, equal to (3 +
    // 25) % 10.
    position_ = static_cast<int>((static_cast<size_t>(position_) + from) % size);
  }
  size_t count = samples.size() - from;
  // Without looping, the block is cut at the clip's end so that SetData does not wrap over the
  // beginning.
  if (!loop_) count = std::min(count, size - static_cast<size_t>(position_));
  clip_->SetData(std::span<const float>(samples).subspan(from, count), position_);
  size_t next = static_cast<size_t>(position_) + count;
  if (next >= size) {
    if (!loop_) {
      // Cleared before OnEnd, so the hook already sees the recording as ended.
      recording_ = false;  // a full clip ends a recording without looping
      position_ = 0;
      OnEnd();
      return;
    }
    next %= size;
  }
  position_ = static_cast<int>(next);
}

// ---- ScriptedMicrophone ----------------------------------------------------

ScriptedMicrophone::ScriptedMicrophone(Signal signal, Options options)
    : RingMicrophone(std::move(options)), signal_(std::move(signal)) {}

void ScriptedMicrophone::Update(double dt) {
  // Written as a negation so that a NaN dt is rejected along with zero and negative ones.
  if (!recording() || !(dt > 0)) return;
  elapsed_ += dt;
  long long first = samplesRecorded();
  // The total is derived from the whole elapsed time, not per frame, so rounding does not build
  // up. At 16000 Hz, 0.1 s gives 1600 due; if 1000 were recorded, 600 follow, starting with sample
  // 1000.
  long long due = SamplesDue(elapsed_, frequency());
  if (due <= first) return;
  std::vector<float> samples(static_cast<size_t>(due - first));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = signal_
                     ? signal_(static_cast<double>(first + static_cast<long long>(i)) / frequency())
                     : 0.0f;
  Write(std::move(samples));
}

// ---- WavFileMicrophone -----------------------------------------------------

WavFileMicrophone::WavFileMicrophone(const IClock& clock, const std::string& wavPath,
                                     Options options)
    : RingMicrophone(std::move(options)), clock_(clock) {
  auto read = Wav::ReadFile(wavPath);
  if (!read.clip) {
    error_ = read.error;
    // mono_ stays empty here, which makes later recordings silent instead of refusing to start.
    return;
  }
  const AudioClip& c = *read.clip;
  fileRate_ = c.frequency();
  fileSeconds_ = c.length();
  mono_.resize(static_cast<size_t>(c.samples()));
  auto data = c.data();
  for (size_t f = 0; f < mono_.size(); ++f) {
    float sum = 0;
    for (int ch = 0; ch < c.channels(); ++ch)
      sum += data[f * static_cast<size_t>(c.channels()) + static_cast<size_t>(ch)];
    // Averaging the channels, instead of summing them, keeps the mix within the range of its
    // inputs.
    mono_[f] = sum / static_cast<float>(c.channels());
  }
}

bool WavFileMicrophone::OnStart(int frequency) {
  startedAt_ = clock_.Now();
  produced_ = 0;
  resampled_.clear();
  if (mono_.empty()) return true;
  size_t count = static_cast<size_t>(std::floor(fileSeconds_ * frequency));
  resampled_.resize(count);
  // File samples per output sample. From 8000 Hz to 16000 Hz the step is 0.5, so output 3 lies at
  // 1.5, halfway between file samples 1 and 2.
  double step = static_cast<double>(fileRate_) / frequency;
  for (size_t i = 0; i < count; ++i) {
    double at = static_cast<double>(i) * step;
    size_t k = static_cast<size_t>(at);
    double frac = at - static_cast<double>(k);
    float a = mono_[std::min(k, mono_.size() - 1)];
    // The neighbour index is held at the last sample, so interpolation at the end of the file
    // repeats it instead of reading past the vector.
    float b = mono_[std::min(k + 1, mono_.size() - 1)];
    resampled_[i] = static_cast<float>(a + (b - a) * frac);
  }
  return true;
}

void WavFileMicrophone::Update(double) {
  if (!recording()) return;
  long long target = SamplesDue(clock_.Now() - startedAt_, frequency());
  // Also covers a clock that has not moved or has gone back: nothing is written until it passes
  // the samples already produced.
  if (target <= produced_) return;
  std::vector<float> samples(static_cast<size_t>(target - produced_), 0.0f);
  for (size_t i = 0; i < samples.size(); ++i) {
    long long at = produced_ + static_cast<long long>(i);
    // Positions past the file's end keep the zero the vector was filled with.
    if (at < static_cast<long long>(resampled_.size()))
      samples[i] = resampled_[static_cast<size_t>(at)];
  }
  produced_ = target;
  Write(std::move(samples));
}

}  // namespace host
