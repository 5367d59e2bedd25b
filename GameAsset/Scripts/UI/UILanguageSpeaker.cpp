/*
 * Keeps the chosen language and voice consistent between the preferences, two dropdowns and the
 * values the rest of the program reads. ResolveStored turns the stored pair into one that exists
 * in the catalogue and repairs the preferences; Publish then puts the result into SettingsKeys and
 * the localization. InitCurrentSpeaker does this without needing the dropdowns, while OnEnable
 * fills the language list and leads into OnLanguageChanged, which fills the voice list. Dropdown
 * changes arrive through listeners registered in the constructor.
 */
#include "GameAsset/Scripts/UI/UILanguageSpeaker.h"

#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "platform/Host.h"
#include "platform/Localization.h"
#include "platform/Preferences.h"
#include "platform/SystemLanguage.h"
#include "platform/ui/UIDropdown.h"

namespace voice {

// The listeners hold only a weak pointer to self_. Once this object is destroyed, lock() gives
// null and a dropdown that lives longer calls into nothing; capturing this directly would leave it
// a dangling pointer.
UILanguageSpeaker::UILanguageSpeaker(host::UIDropdown* dropLanguage, host::UIDropdown* dropSpeaker)
    : languageToVoices(SpeakerCatalogue()),
      DropLanguage(dropLanguage),
      DropSpeaker(dropSpeaker),
      systemLanguageName(host::SystemLanguageName),
      self_(std::make_shared<UILanguageSpeaker*>(this)) {
  std::weak_ptr<UILanguageSpeaker*> weak = self_;
  if (DropLanguage != nullptr) {
    DropLanguage->AddListener([weak](int index) {
      if (auto self = weak.lock()) (*self)->OnLanguageChanged(index);
    });
  }
  if (DropSpeaker != nullptr) {
    DropSpeaker->AddListener([weak](int index) {
      if (auto self = weak.lock()) (*self)->OnSpeakerChanged(index);
    });
  }
}

UILanguageSpeaker::~UILanguageSpeaker() = default;

void UILanguageSpeaker::InitCurrentSpeaker() {
  host::IPreferences& prefs = host().preferences();
  // Only a missing key is filled from the system language, so an earlier choice is never replaced
  // here. When FirstRunLanguage finds no match the key stays unset, and ResolveStored falls back
  // to DEFAULT_LANGUAGE.
  if (!prefs.HasKey(SettingsKeys::GAME_LANGUAGE)) {
    std::string systemName = systemLanguageName ? systemLanguageName() : std::string();
    if (auto first = FirstRunLanguage(systemName)) {
      prefs.SetString(SettingsKeys::GAME_LANGUAGE, *first);
    }
  }
  ResolvedSpeaker r = ResolveStored();
  Publish(r.language, r.voiceId, r.languageCode);
}

void UILanguageSpeaker::OnEnable() {
  if (DropLanguage == nullptr) return;
  DropLanguage->ClearOptions();
  // Resolved rather than read raw: a stored language that is no option would select
  // whatever option the dropdown clamps to, and store it as the user's choice.
  std::string stored = ResolveStored().language;
  int index = -1;
  for (const auto& lang : languageToVoices) DropLanguage->AddOption(lang.key);
  const auto& options = DropLanguage->options();
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i] == stored) {
      index = static_cast<int>(i);
      break;
    }
  }
  // The dropdown notifies only a changed value.
  if (index == DropLanguage->value()) OnLanguageChanged(index);
  DropLanguage->SetValue(index);
}

void UILanguageSpeaker::OnLanguageChanged(int index) {
  if (DropLanguage == nullptr) return;
  const auto& options = DropLanguage->options();
  if (index < 0 || static_cast<size_t>(index) >= options.size()) {
    host().Log("Language option out of range: " + std::to_string(index));
    return;
  }
  const std::string key = options[static_cast<size_t>(index)];
  host::IPreferences& prefs = host().preferences();
  const SpeakerData* data = FindSpeakerData(key);
  if (data == nullptr) {
    // Not stored: it would come back as a language no voice belongs to.
    host().Log("Language not in catalogue: '" + key + "'");
    if (DropSpeaker != nullptr) DropSpeaker->ClearOptions();
    return;
  }
  // Only a real change of language resets the voice, because an index has meaning only within its
  // own language. OnEnable passes through here with the stored language and so keeps the user's
  // voice.
  if (prefs.GetString(SettingsKeys::GAME_LANGUAGE, SettingsKeys::DEFAULT_LANGUAGE) != key) {
    prefs.SetString(SettingsKeys::GAME_LANGUAGE, key);
    prefs.SetInt(SettingsKeys::GAME_SPEAKER, SettingsKeys::DEFAULT_SPEAKER_INDEX);
  }
  // Read after the store above, so the index is checked against the voices of the new language
  // before it is used below.
  ResolvedSpeaker r = ResolveStored();
  if (DropSpeaker != nullptr) {
    DropSpeaker->ClearOptions();
    DropSpeaker->AddOptions(data->speakerNames);
    DropSpeaker->SetValue(r.speakerIndex);
  }
  // Published here directly, since SetValue above does not notify when the voice index is
  // unchanged although the language is new. The display names and postNames must be in the same
  // order, as one index serves both.
  Publish(key, data->postNames[static_cast<size_t>(r.speakerIndex)], data->languageName);
}

void UILanguageSpeaker::OnSpeakerChanged(int index) {
  const SpeakerData* data = nullptr;
  std::string language;
  if (DropLanguage != nullptr) {
    const auto& options = DropLanguage->options();
    int current = DropLanguage->value();
    if (current >= 0 && static_cast<size_t>(current) < options.size()) {
      language = options[static_cast<size_t>(current)];
      data = FindSpeakerData(language);
    }
  }
  // The index can be checked only when the selected language is known. One stored without that
  // check is checked by ResolveStored when it is next read.
  if (data != nullptr && (index < 0 || static_cast<size_t>(index) >= data->postNames.size())) {
    host().Log("Voice index " + std::to_string(index) + " out of range for '" + language +
               "', using 0");
    index = SettingsKeys::DEFAULT_SPEAKER_INDEX;
  }
  host().preferences().SetInt(SettingsKeys::GAME_SPEAKER, index);
  // Only the voice id changes here; the language and its code stay as OnLanguageChanged or
  // InitCurrentSpeaker published them.
  if (data != nullptr) SettingsKeys::LanguageSpeaker = data->postNames[static_cast<size_t>(index)];
}

// Returns a language and voice index that belong together. A valid stored pair is returned without
// writing; a replaced one is written back, so the same message is not logged at each later read.
ResolvedSpeaker UILanguageSpeaker::ResolveStored() {
  host::IPreferences& prefs = host().preferences();
  std::string language =
      prefs.GetString(SettingsKeys::GAME_LANGUAGE, SettingsKeys::DEFAULT_LANGUAGE);
  int index = prefs.GetInt(SettingsKeys::GAME_SPEAKER, SettingsKeys::DEFAULT_SPEAKER_INDEX);
  ResolvedSpeaker r = ResolveSpeaker(language, index);
  if (r.languageReplaced) {
    host().Log("Stored language not in catalogue: '" + language + "', using " + r.language);
    // The stored index belonged to the other language.
    r = ResolveSpeaker(r.language, SettingsKeys::DEFAULT_SPEAKER_INDEX);
    prefs.SetString(SettingsKeys::GAME_LANGUAGE, r.language);
    prefs.SetInt(SettingsKeys::GAME_SPEAKER, r.speakerIndex);
  } else if (r.indexReplaced) {
    host().Log("Stored voice index " + std::to_string(index) + " out of range for '" + language +
               "', using " + std::to_string(r.speakerIndex));
    prefs.SetInt(SettingsKeys::GAME_SPEAKER, r.speakerIndex);
  }
  return r;
}

void UILanguageSpeaker::Publish(const std::string& language, const std::string& voiceId,
                                const std::string& languageCode) {
  // The voice id goes into the speech requests and the language name into the chat's system
  // prompt, while the code selects the language of translated texts such as the greeting. All
  // three are set together so that they do not disagree.
  SettingsKeys::LanguageSpeaker = voiceId;
  SettingsKeys::Language = language;
  host().localization().SetCurrentLanguageCode(languageCode);
}

}  // namespace voice
