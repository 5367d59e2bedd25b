// The microphone: records one capture device into a clip. With looping on the clip is a
// ring buffer: recording goes on forever and the position (the index of the next write)
// wraps to 0 at the clip's end; without looping recording ends when the clip is full.
// While not recording the position is 0. Device names: "" is the default device.
// Implementations: ScriptedMicrophone (samples from a signal function, rate x dt per
// Update) and WavFileMicrophone (a WAV file played at the pace of the host clock).
// Main thread only; Update is the host's per-frame poll. Samples written lie in [-1, 1].
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/audio/AudioClip.h"

namespace host {

// The platform's name of the runtime permission to record audio.
inline constexpr const char* kRecordAudioPermission = "android.permission.RECORD_AUDIO";

struct PermissionCallbacks {
  std::function<void(const std::string& permissionName)> PermissionGranted;
  std::function<void(const std::string& permissionName)> PermissionDenied;
};

class IMicrophone {
 public:
  virtual ~IMicrophone() = default;
  virtual std::vector<std::string> devices() const = 0;
  virtual bool HasPermission() const = 0;
  // Asks the user; exactly one callback answers (possibly before this returns).
  virtual void RequestPermission(PermissionCallbacks callbacks) = 0;
  // Starts recording a fresh silent clip of lengthSec x frequency samples, one channel
  // (a running recording is restarted). Null without permission, for an unknown device
  // or when the length or rate is not positive.
  virtual std::shared_ptr<AudioClip> Start(const std::string& device, bool loop, int lengthSec,
                                           int frequency) = 0;
  virtual void End(const std::string& device) = 0;
  virtual bool IsRecording(const std::string& device) const = 0;
  virtual int GetPosition(const std::string& device) const = 0;
  virtual void Update(double dt) = 0;
};

// Ring-buffer mechanics and permission state shared by the microphones; a subclass
// delivers the samples through Write.
class RingMicrophone : public IMicrophone {
 public:
  struct Options {
    std::vector<std::string> devices{"Simulated microphone"};
    bool permissionGranted = true;
    bool grantOnRequest = true;  // what the user answers to a request
  };
  explicit RingMicrophone(Options options) : options_(std::move(options)) {}

  std::vector<std::string> devices() const override { return options_.devices; }
  bool HasPermission() const override { return options_.permissionGranted; }
  void RequestPermission(PermissionCallbacks callbacks) override;
  std::shared_ptr<AudioClip> Start(const std::string& device, bool loop, int lengthSec,
                                   int frequency) override;
  void End(const std::string& device) override;
  bool IsRecording(const std::string& device) const override;
  int GetPosition(const std::string& device) const override;

  // Samples written since Start, wraps included.
  long long samplesRecorded() const { return recorded_; }

 protected:
  // Called by Start before the first sample, with the capture rate; false refuses the start.
  virtual bool OnStart(int frequency) = 0;
  // Called when a recording ends (End, a restart or a full clip without looping).
  virtual void OnEnd() {}
  // Appends samples at the position (clamped to [-1, 1]); ends a full non-looping recording.
  void Write(std::vector<float> samples);
  bool recording() const { return recording_; }
  int frequency() const { return clip_ ? clip_->frequency() : 0; }

 private:
  bool Known(const std::string& device) const;

  Options options_;
  std::shared_ptr<AudioClip> clip_;
  bool recording_ = false;
  bool loop_ = false;
  int position_ = 0;
  long long recorded_ = 0;
};

// Each Update(dt) appends rate x dt samples (fractions carried to later frames); sample
// i of the recording is signal(i / rate), the time in seconds since Start.
class ScriptedMicrophone final : public RingMicrophone {
 public:
  using Signal = std::function<float(double seconds)>;
  explicit ScriptedMicrophone(Signal signal, Options options = {});
  void SetSignal(Signal signal) { signal_ = std::move(signal); }
  void Update(double dt) override;

 private:
  bool OnStart(int) override {
    elapsed_ = 0;
    return true;
  }
  Signal signal_;
  double elapsed_ = 0;  // seconds of Update since Start
};

// Plays a WAV file (mixed to one channel, resampled linearly to the capture rate) into the
// recording as the clock advances: after t seconds of recording the first t x rate
// samples of the file have been written. Past the file's end it records silence.
class WavFileMicrophone final : public RingMicrophone {
 public:
  WavFileMicrophone(const IClock& clock, const std::string& wavPath, Options options = {});
  // False when the file could not be read; then every recording is silent.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  double fileSeconds() const { return fileSeconds_; }
  void Update(double dt) override;

 private:
  bool OnStart(int frequency) override;

  const IClock& clock_;
  std::vector<float> mono_;  // the file at its own rate
  int fileRate_ = 0;
  double fileSeconds_ = 0;
  std::string error_;
  std::vector<float> resampled_;  // the file at the capture rate
  double startedAt_ = 0;
  long long produced_ = 0;
};

}  // namespace host
