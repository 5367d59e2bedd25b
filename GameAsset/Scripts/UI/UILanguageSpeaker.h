// The speaker panel: the language dropdown (catalogue order) and the voice dropdown of
// the chosen language. Resolves the stored choice at start (first run: from the system
// language), stores every change in the dropdowns at once and publishes the current
// language and voice id in SettingsKeys and the language code to the localisation.
// A stored language missing from the catalogue falls back to "English" and a voice index
// outside the language's voices to 0; both are logged and the corrected choice stored.
// The dropdowns are scene-bound and may outlive the panel: their listeners stop calling
// in once this component is gone. Main thread only; preference writes block on disk.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Data/SpeakerData.h"
#include "platform/Component.h"

namespace host {
class UIDropdown;
}

namespace voice {

class UILanguageSpeaker final : public host::Component {
 public:
  // Either dropdown may be null (a headless scene without the panel).
  UILanguageSpeaker(host::UIDropdown* dropLanguage, host::UIDropdown* dropSpeaker);
  ~UILanguageSpeaker() override;

  // Resolves the stored (or first-run) language and voice and publishes them.
  void InitCurrentSpeaker();
  // Takes over the language of the language dropdown's option at index.
  void OnLanguageChanged(int index);
  // Takes over voice index of the current language.
  void OnSpeakerChanged(int index);

  // The catalogue, in the order of the language dropdown.
  const std::vector<CatalogueLanguage>& languageToVoices;
  host::UIDropdown* const DropLanguage;
  host::UIDropdown* const DropSpeaker;
  // The phone's system language name; replaceable for tests.
  std::function<std::string()> systemLanguageName;

 protected:
  // The panel is shown: fill the language dropdown and select the stored language.
  void OnEnable() override;

 private:
  // Reads the stored choice, checks it against the catalogue, logs and stores what had
  // to be corrected.
  ResolvedSpeaker ResolveStored();
  void Publish(const std::string& language, const std::string& voiceId,
               const std::string& languageCode);

  // Listeners of the dropdowns hold this weakly: the dropdowns may outlive the panel.
  std::shared_ptr<UILanguageSpeaker*> self_;
};

}  // namespace voice
