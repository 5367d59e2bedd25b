// The language and voice catalogue: 74 languages with 301 voices, in catalogue order
// (the order of the language dropdown, not alphabetical). Keys are used exactly as
// stored in the preferences, " Amharic" with its leading blank included. Also the pure
// steps of resolving the stored choice: the first-run language from the system language
// name and the check of a stored language and voice index against the catalogue.
// Immutable after first use; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voice {

// One catalogue language.
struct SpeakerData {
  std::string languageName;               // localisation code ("af" ... "zu")
  std::vector<std::string> speakerNames;  // display names of the voices, in order
  std::vector<std::string> postNames;     // voice ids sent to the speech endpoint, parallel
};

struct CatalogueLanguage {
  std::string key;  // the language's name as stored in "Game_Language"
  SpeakerData data;
};

// The whole catalogue, in its order.
const std::vector<CatalogueLanguage>& SpeakerCatalogue();

// The language stored under exactly this key, or null.
const SpeakerData* FindSpeakerData(std::string_view key);

// The voice id of a display name: code, "-", the name without its last part "-Female" or
// "-Male", and "Neural" ("en", "US-Ana-Female" -> "en-US-AnaNeural"), except four voices
// whose ids the speech service spells otherwise.
std::string VoiceId(std::string_view code, std::string_view displayName);

// First run: the first catalogue key, in catalogue order, that occurs in the system
// language name (case-sensitive); nullopt when none does.
std::optional<std::string> FirstRunLanguage(std::string_view systemLanguageName);

// A stored choice checked against the catalogue. A language missing from the catalogue
// falls back to "English", a voice index outside the language's voices to 0; the flags
// say what was replaced so the caller can log it and store the corrected choice.
struct ResolvedSpeaker {
  std::string language;      // catalogue key
  int speakerIndex = 0;      // index into its voices
  std::string voiceId;       // postNames[speakerIndex]
  std::string languageCode;  // languageName of the language
  bool languageReplaced = false;
  bool indexReplaced = false;
};
ResolvedSpeaker ResolveSpeaker(std::string_view storedLanguage, int storedIndex);

}  // namespace voice
