// What the terminal shows, read from the app's scene each frame: the character and its
// state, the reply as it is revealed, the whole dialogue (the screen shows as much as fits,
// scrolled back by the controller's pages), the level meter, the sound,
// hands-free, language and voice, the camera, the input line, the open panel and the keys
// of the mode. All text in it is already stripped for the terminal. Pure reads of the
// scene; main thread only.
#pragma once

#include <string>
#include <vector>

#include "GameAsset/Scripts/UI/MainScene.h"
#include "tools/voice_terminal/Controller.h"

namespace voiceterm {

struct ScreenModel {
  eMode mode = eMode::Intro;
  std::string title;                 // app, character and background
  std::vector<std::string> notices;  // what the program says to the user
  std::string state;                 // "thinking", "speaking", "listening", ...
  std::string settings;              // language, voice, sound, hands-free, camera
  std::string meter;                 // the level meter while it is shown, else empty
  std::string speaker;               // name of who replies
  std::string background;            // where the character is
  std::vector<std::string> reply;    // the reply's lines as revealed so far
  std::vector<std::string> history;  // "You: ..." / "<name>: ..." oldest first, all of it
  int historyScroll = 0;             // pages back from the end
  std::string hint;                  // why the last key did nothing
  std::string input;
  bool inputEnabled = false;  // a turn is not running
  std::string keys;

  // The speaker panel (mode Speaker).
  std::vector<std::string> languages;
  int language = 0;
  std::vector<std::string> voices;
  int voice = 0;

  // The character selection (mode Select).
  int characterIndex = 0;
  int characterCount = 0;
};

// `notices` are the front-end's own lines (local backend, shared text, opened links).
ScreenModel BuildScreenModel(const voice::MainScene& scene, const Controller& controller,
                             const std::vector<std::string>& notices);

// The state word of the character, e.g. "thinking".
std::string CharacterState(const voice::MainScene& scene);

}  // namespace voiceterm
