// The text-reveal effect of a text element: Play(effect) starts revealing the text
// from its first character; the front-end shows VisibleCharacters(of the text's
// length). Disabled, it shows everything at once. Main thread only.
#pragma once

#include <algorithm>
#include <cstddef>

#include "platform/Component.h"
#include "platform/Host.h"

namespace host {

class TextReveal final : public Component {
 public:
  static constexpr double kCharactersPerSecond = 40;

  void Play(int effectIndex) {
    lastEffect_ = effectIndex;
    ++playCount_;
    Restart();
  }
  void Restart() {
    elapsed_ = 0;
    playing_ = true;
  }
  int LastEffect() const { return lastEffect_; }
  int PlayCount() const { return playCount_; }
  bool IsPlaying() const { return playing_; }
  size_t VisibleCharacters(size_t length) const {
    if (!playing_ || !enabled()) return length;
    return std::min(length, static_cast<size_t>(elapsed_ * kCharactersPerSecond));
  }
  void Finish() { playing_ = false; }

 protected:
  void Update() override {
    if (playing_) elapsed_ += host().DeltaTime();
  }

 private:
  int lastEffect_ = -1;
  int playCount_ = 0;
  bool playing_ = false;
  double elapsed_ = 0;
};

}  // namespace host
