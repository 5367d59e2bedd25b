// What the keys of the terminal do to the app's scene. The screen is in one of four modes,
// read from the scene: the intro, the chat view, the speaker panel (language and voice,
// inside the sound settings view) and the character selection. A terminal sees no key
// release, so push-to-talk is a toggle: the first press starts recording, the next ends
// it. Orbiting the camera is played as a short mouse drag over the next frames. Quitting
// saves the dialogue the way losing focus does. In the chat view Escape stops waiting for
// a reply (the dialogue stays), PageUp/PageDown scroll the dialogue, which goes back to
// its end when an entry arrives. A key that cannot act leaves a hint saying why.
// Main thread only.
#pragma once

#include <algorithm>
#include <deque>
#include <string>

#include "GameAsset/Scripts/UI/MainScene.h"
#include "platform/Host.h"
#include "platform/Input.h"

namespace voiceterm {

enum class eMode { Intro, Chat, Speaker, Select, Changing };

enum class eKey {
  Enter,
  Backspace,
  Escape,
  HandsFree,   // F2
  Sound,       // F3
  Settings,    // F4: language and voice
  Characters,  // F5
  PushToTalk,  // F6
  Share,       // F7
  StorePage,   // F8
  Quit,        // F10, Ctrl-Q, Ctrl-C
  Left,
  Right,
  Up,
  Down,
  PageUp,
  PageDown,
};

class Controller {
 public:
  static constexpr float kOrbitStepX = 25;  // mouse units per key: 5 degrees at full speed
  static constexpr float kOrbitStepY = 50;  // 0.05 of the vertical range

  Controller(host::Host& host, voice::MainScene& scene) : host_(host), scene_(scene) {}

  eMode Mode() const;
  // Printable text typed on the input line (chat view only).
  void Type(const std::string& text);
  void Press(eKey key);
  // Types `text` and sends it, as a person at the input line would.
  void Say(const std::string& text);

  // Before each frame: the next step of a pending camera drag.
  void BeforeFrame();
  bool QuitRequested() const { return quit_; }
  // Why the last key did nothing, or empty; cleared by the next key.
  const std::string& Hint() const { return hint_; }
  // Pages the dialogue is scrolled back from its end.
  int HistoryScroll() const { return historyScroll_; }
  // The screen tells how far the dialogue can scroll.
  void ClampHistoryScroll(int maxPages) {
    historyScroll_ = std::clamp(historyScroll_, 0, std::max(maxPages, 0));
  }
  // Saves the dialogue (as on focus loss); called once when the program ends.
  void Quit();

 private:
  void ChatKey(eKey key);
  void SpeakerKey(eKey key);
  void SelectKey(eKey key);
  void Orbit(float dx, float dy);
  void StepDropdown(host::UIDropdown* dropdown, int by);

  struct PointerStep {
    bool held;
    float dx, dy;
  };
  host::Host& host_;
  voice::MainScene& scene_;
  std::deque<PointerStep> pointer_;
  bool quit_ = false;
  bool saved_ = false;
  std::string hint_;
  int historyScroll_ = 0;
  size_t seenEntries_ = 0;
};

}  // namespace voiceterm
