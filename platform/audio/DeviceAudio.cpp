/*
 * Connects clips to ALSA devices through handles opened in non-blocking mode, or supplies null
 * factories when ALSA is not compiled in. Playing a clip configures the device, resets the
 * progress counters and makes a first transfer; later polls push the remaining frames and then
 * drain. Recording opens a capture handle at each start, collects what is ready per poll and hands
 * it to the ring-buffer base class, which may close the handle again when the clip is full.
 */
#include "platform/audio/DeviceAudio.h"

#ifdef QV_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <vector>
#endif

namespace host {

#ifndef QV_HAVE_ALSA

bool DeviceAudioBuiltIn() { return false; }
std::unique_ptr<IAudioPlayer> OpenDevicePlayer(const std::string&) { return nullptr; }
std::unique_ptr<IMicrophone> OpenDeviceMicrophone(const std::string&) { return nullptr; }

#else

namespace {

constexpr unsigned kLatencyMicros = 100000;

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

// A missing device is an ordinary answer here, not something to print on the terminal.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

Pcm OpenPcm(const std::string& device, snd_pcm_stream_t stream) {
  // A static initialiser runs once, so the handler is installed before the first open and not
  // again.
  static const bool quiet = (snd_lib_error_set_handler(QuietAlsa), true);
  (void)quiet;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device.c_str(), stream, SND_PCM_NONBLOCK) < 0) return nullptr;
  return Pcm(pcm);
}

bool Configure(snd_pcm_t* pcm, int channels, int rate) {
  return snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                            static_cast<unsigned>(channels), static_cast<unsigned>(rate),
                            1 /* resample in software */, kLatencyMicros) == 0;
}

class AlsaPlayer final : public IAudioPlayer {
 public:
  explicit AlsaPlayer(Pcm pcm) : pcm_(std::move(pcm)) {}

  bool isPlaying() const override {
    if (!playing_) return false;
    // Frames still waiting to be written count as playing whatever the device state is, for
    // example during recovery from an underrun. After that the device state tells when the sound
    // has run out.
    if (written_ < total_) return true;
    snd_pcm_state_t state = snd_pcm_state(pcm_.get());
    return state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_DRAINING ||
           state == SND_PCM_STATE_PREPARED;
  }
  std::shared_ptr<AudioClip> clip() const override { return clip_; }
  void SetClip(std::shared_ptr<AudioClip> clip) override {
    Stop();
    clip_ = std::move(clip);
  }
  void Play() override {
    // The device is stopped before it is configured, since the new clip may have another channel
    // count or rate.
    Stop();
    if (!clip_ || !Configure(pcm_.get(), clip_->channels(), clip_->frequency())) return;
    written_ = 0;
    total_ = clip_->samples();
    draining_ = false;
    playing_ = true;
    // Fills the device buffer at once instead of waiting for the next poll.
    Update();
  }
  void Stop() override {
    if (playing_) snd_pcm_drop(pcm_.get());
    playing_ = false;
  }
  void Update() override {
    if (!playing_) return;
    while (written_ < total_) {
      // Counts are in frames, while the data pointer moves by frames times channels. A write may
      // accept fewer frames than offered, so the loop goes on from written_.
      snd_pcm_sframes_t n =
          snd_pcm_writei(pcm_.get(),
                         clip_->data().data() +
                             static_cast<size_t>(written_) * static_cast<size_t>(clip_->channels()),
                         static_cast<snd_pcm_uframes_t>(total_ - written_));
      if (n == -EAGAIN) return;  // the device buffer is full; more next frame
      if (n < 0) {
        // Recovery prepares the stream again after an underrun or suspend; the same frames are
        // then offered again, as written_ has not moved.
        if (snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) < 0) {
          Stop();
          return;
        }
        continue;
      }
      written_ += static_cast<int>(n);
    }
    if (!draining_) {
      snd_pcm_drain(pcm_.get());  // non-blocking: the device plays out what it holds
      draining_ = true;
    }
  }

 private:
  Pcm pcm_;
  std::shared_ptr<AudioClip> clip_;
  bool playing_ = false;
  bool draining_ = false;
  int written_ = 0;
  int total_ = 0;
};

class AlsaMicrophone final : public RingMicrophone {
 public:
  explicit AlsaMicrophone(const std::string& device)
      : RingMicrophone(Options{{device}, true, true}), device_(device) {}

  void Update(double) override {
    if (!pcm_) return;
    std::vector<float> buffer(4096);
    std::vector<float> all;
    // At most a second per poll: a device that always has samples must not hold the frame.
    while (all.size() < static_cast<size_t>(frequency())) {
      snd_pcm_sframes_t n = snd_pcm_readi(pcm_.get(), buffer.data(), buffer.size());
      if (n == -EAGAIN || n == 0) break;
      if (n < 0) {
        if (snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) < 0) break;
        // Recovery leaves the stream prepared but not running, and capture needs an explicit start
        // before more samples arrive.
        snd_pcm_start(pcm_.get());
        continue;
      }
      all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    }
    // Keep this last: filling a non-looping clip makes Write call OnEnd, which resets pcm_.
    Write(std::move(all));
  }

 private:
  bool OnStart(int frequency) override {
    pcm_ = OpenPcm(device_, SND_PCM_STREAM_CAPTURE);
    if (!pcm_ || !Configure(pcm_.get(), 1, frequency) || snd_pcm_start(pcm_.get()) < 0) {
      pcm_.reset();
      return false;
    }
    return true;
  }
  void OnEnd() override { pcm_.reset(); }

  std::string device_;
  Pcm pcm_;
};

}  // namespace

bool DeviceAudioBuiltIn() { return true; }

std::unique_ptr<IAudioPlayer> OpenDevicePlayer(const std::string& device) {
  Pcm pcm = OpenPcm(device, SND_PCM_STREAM_PLAYBACK);
  if (!pcm) return nullptr;
  return std::make_unique<AlsaPlayer>(std::move(pcm));
}

std::unique_ptr<IMicrophone> OpenDeviceMicrophone(const std::string& device) {
  // The temporary handle is closed at the end of the condition, so the device is free again until
  // a recording starts.
  if (!OpenPcm(device, SND_PCM_STREAM_CAPTURE)) return nullptr;  // probe, then close
  return std::make_unique<AlsaMicrophone>(device);
}

#endif

}  // namespace host
