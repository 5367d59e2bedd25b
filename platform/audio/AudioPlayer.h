// The audio player: holds one clip and plays it from its start. `isPlaying` turns false
// by itself when the clip has played out. Implementations: NullAudioPlayer (plays for the
// clip's duration on the host clock, nothing audible; tests), WavSinkPlayer (also writes
// each played clip into a folder as a WAV file; inspection). Main thread only; Update is
// the host's per-frame poll.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/audio/AudioClip.h"

namespace host {

class IAudioPlayer {
 public:
  virtual ~IAudioPlayer() = default;
  virtual bool isPlaying() const = 0;
  // The clip Play() plays; may be null.
  virtual std::shared_ptr<AudioClip> clip() const = 0;
  // Stops playback and holds `clip` (null clears it).
  virtual void SetClip(std::shared_ptr<AudioClip> clip) = 0;
  // Plays the held clip from its start; without a clip nothing happens.
  virtual void Play() = 0;
  virtual void Stop() = 0;
  virtual void Update() {}

  // The mixer group the player's output is routed through (a name; empty: the master).
  std::string outputAudioMixerGroup;

  void Play(std::shared_ptr<AudioClip> c) {
    SetClip(std::move(c));
    Play();
  }
};

class NullAudioPlayer : public IAudioPlayer {
 public:
  explicit NullAudioPlayer(const IClock& clock) : clock_(clock) {}
  using IAudioPlayer::Play;

  bool isPlaying() const override;
  std::shared_ptr<AudioClip> clip() const override { return clip_; }
  void SetClip(std::shared_ptr<AudioClip> clip) override;
  void Play() override;
  void Stop() override { playing_ = false; }

  // Every clip started, oldest first (what a test listens to).
  const std::vector<std::shared_ptr<AudioClip>>& played() const { return played_; }

 protected:
  const IClock& clock_;

 private:
  std::shared_ptr<AudioClip> clip_;
  bool playing_ = false;
  double startedAt_ = 0;
  std::vector<std::shared_ptr<AudioClip>> played_;
};

// Writes each clip it starts as "<number>-<clip name>.wav" (numbers from 0001, in play
// order) into its folder, which it creates. A failed write does not stop playback; the
// last failure is kept in lastError().
class WavSinkPlayer final : public NullAudioPlayer {
 public:
  WavSinkPlayer(const IClock& clock, std::filesystem::path folder);
  using IAudioPlayer::Play;
  void Play() override;
  const std::string& lastError() const { return lastError_; }
  const std::vector<std::filesystem::path>& files() const { return files_; }

 private:
  std::filesystem::path folder_;
  int count_ = 0;
  std::string lastError_;
  std::vector<std::filesystem::path> files_;
};

}  // namespace host
