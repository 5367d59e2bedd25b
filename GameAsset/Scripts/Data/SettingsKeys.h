// The app's current language and voice, published by the catalogue panel and read by the
// chat and speech requests, and the keys and defaults of the stored settings in the
// preferences store, and the pointer test of the camera orbit. Main thread only.
#pragma once

#include <string>

namespace host {
class Host;
}

namespace voice {

class SettingsKeys {
 public:
  // Catalogue key of the current language.
  static std::string Language;
  // Voice id of the current voice.
  static std::string LanguageSpeaker;

  // Preference keys (the default is what a read returns when the key is missing).
  static constexpr const char* GAME_LANGUAGE = "Game_Language";  // text
  static constexpr const char* DEFAULT_LANGUAGE = "English";
  static constexpr const char* GAME_SPEAKER = "Game_Speaker";  // int: voice index
  static constexpr int DEFAULT_SPEAKER_INDEX = 0;
  static constexpr const char* GAME_MUTE = "Game_Mute";  // int: 1 = speech output on
  static constexpr int DEFAULT_MUTE = 0;
  static constexpr const char* CHARACTER_INDEX = "CharacterIndex";  // int
  static constexpr int DEFAULT_CHARACTER_INDEX = 2;
  static constexpr const char* GAME_AUTORECORD = "Game_AutoRecord";  // int, written, never read

  static constexpr const char* DEFAULT_LANGUAGE_SPEAKER = "en-US-AnaNeural";

  // Whether the pointer is over an interface element: true during the first half second
  // of the run; afterwards false without touches, else whether the first touch's finger
  // is over one.
  static bool IsPointerOverUi(const host::Host& host);
  static constexpr double kPointerGraceSeconds = 0.5;
};

}  // namespace voice
