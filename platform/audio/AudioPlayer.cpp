/*
 * Simulates playback by comparing a clock with the clip's length, and optionally saves each
 * started clip to disk first. The file-writing player builds on the silent one, so timing and the
 * list of played clips come from the same code.
 */
#include "platform/audio/AudioPlayer.h"

#include <cstdio>
#include <exception>

#include "platform/audio/WavFile.h"

namespace host {

bool NullAudioPlayer::isPlaying() const {
  return playing_ && clip_ && clock_.Now() < startedAt_ + clip_->length();
}

void NullAudioPlayer::SetClip(std::shared_ptr<AudioClip> clip) {
  playing_ = false;
  clip_ = std::move(clip);
}

void NullAudioPlayer::Play() {
  if (!clip_) return;
  playing_ = true;
  startedAt_ = clock_.Now();
  played_.push_back(clip_);
}

namespace {
// Clip names come from callers: keep only characters that are safe in a file name.
std::string FileSafe(const std::string& name) {
  std::string out;
  for (char c : name.substr(0, 64)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    out += ok ? c : '_';
  }
  return out.empty() ? "clip" : out;
}
}  // namespace

WavSinkPlayer::WavSinkPlayer(const IClock& clock, std::filesystem::path folder)
    : NullAudioPlayer(clock), folder_(std::move(folder)) {}

void WavSinkPlayer::Play() {
  auto c = clip();
  if (!c) return;
  char number[16];
  // The number advances before the write is tried, so a failed write uses up its number and leaves
  // a gap.
  std::snprintf(number, sizeof number, "%04d-", ++count_);
  auto path = folder_ / (number + FileSafe(c->name()) + ".wav");
  try {
    std::filesystem::create_directories(folder_);
    Wav::WriteFile(path, *c);
    files_.push_back(path);
  } catch (const std::exception& e) {
    lastError_ = e.what();
  }
  // Runs after the catch, so playback starts whether or not the file was written.
  NullAudioPlayer::Play();
}

}  // namespace host
