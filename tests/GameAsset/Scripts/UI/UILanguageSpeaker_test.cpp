/*
 * Checks how a stored language and voice index become the live SettingsKeys values, the
 * localization code and the contents of two dropdowns. The tests write preferences first, then
 * either call InitCurrentSpeaker on a panel without widgets or show a panel wired to real
 * dropdowns, and read everything back at once. Later changes come in through dropdown
 * notifications or direct calls to the panel's handlers. Stored choices that do not fit the
 * catalogue must be replaced both in memory and in the preferences.
 */
#include "GameAsset/Scripts/UI/UILanguageSpeaker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "platform/SystemLanguage.h"
#include "platform/ui/UIDropdown.h"
#include "support/app/HostHarness.h"

namespace voice {
namespace {

using qvtest::HostHarness;

// Gives the position of a key in the catalogue, or -1 when it is absent. Because the language
// dropdown lists the catalogue in the same order, the result can be compared with, or set as, the
// dropdown's value.
int CatalogueIndex(const std::string& key) {
  const auto& c = SpeakerCatalogue();
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i].key == key) return static_cast<int>(i);
  return -1;
}

class UILanguageSpeakerTest : public ::testing::Test {
 protected:
  // These two settings are not part of the fixture and would carry over from an earlier test. The
  // table test also calls this by hand between its rows.
  void SetUp() override {
    SettingsKeys::Language = SettingsKeys::DEFAULT_LANGUAGE;
    SettingsKeys::LanguageSpeaker = SettingsKeys::DEFAULT_LANGUAGE_SPEAKER;
  }
  host::IPreferences& prefs() { return h.preferences(); }
  // An empty optional means the key was never written, which a first run without a matching system
  // language must leave so.
  std::optional<std::string> StoredLanguage() {
    if (!prefs().HasKey(SettingsKeys::GAME_LANGUAGE)) return std::nullopt;
    return prefs().GetString(SettingsKeys::GAME_LANGUAGE);
  }
  // The default is -100 because -1 is itself stored by one of the cases; a -1 left unmended must
  // not look like a missing key.
  int StoredSpeaker() { return prefs().GetInt(SettingsKeys::GAME_SPEAKER, -100); }

  // The panel with its two dropdowns; the panel object starts inactive (hidden) unless
  // `shown`.
  UILanguageSpeaker& MakePanel(bool shown) {
    // The dropdowns sit on an object of their own, so destroying the panel's object leaves them
    // alive and able to send notifications.
    auto& widgets = h.host().CreateObject("Widgets");
    language = &widgets.AddComponent<host::UIDropdown>();
    speaker = &widgets.AddComponent<host::UIDropdown>();
    panelObject = &h.host().CreateObject("SpeakerPanel");
    // The active state is settled before the component is added. With `shown` true the panel reads
    // the preferences during this call, so a test must have stored its choice beforehand.
    panelObject->SetActive(shown);
    return panelObject->AddComponent<UILanguageSpeaker>(language, speaker);
  }

  HostHarness h;
  // Borrowed pointers to objects of the host above; they stay null until MakePanel has run.
  host::UIDropdown* language = nullptr;
  host::UIDropdown* speaker = nullptr;
  host::GameObject* panelObject = nullptr;
};

// On a first run a language found in the system name is stored, but no voice is; without a match
// English is used and nothing is stored. A stored pair that fits is kept. A bad voice index
// becomes 0, as with English and 39, and an unknown language becomes English with voice 0:
// "Klingon" with 3 on a German system gives English, not German.
TEST_F(UILanguageSpeakerTest, InitResolvesFirstRunAndStoredChoicesAndMendsBadOnes) {
  struct Case {
    const char* name;
    std::optional<std::string> storedLanguage;
    std::optional<int> storedSpeaker;
    std::string systemName;
    std::optional<std::string> expectStoredLanguage;
    int expectStoredSpeaker;  // -100: not stored
    std::string language, voiceId, code;
    bool logged;
  } cases[] = {
      {"first run, no catalogue key in the system name",
       {},
       {},
       "Basque",
       {},
       -100,
       "English",
       "en-AU-NatashaNeural",
       "en",
       false},
      {"first run, Chinese system language",
       {},
       {},
       "Chinese (Simplified)",
       "Chinese",
       -100,
       "Chinese",
       "zh-CN-XiaoxiaoNeural",
       "zh",
       false},
      {"first run from a German locale",
       {},
       {},
       host::LanguageNameOfLocale("de_DE.UTF-8"),
       "German",
       -100,
       "German",
       "de-AT-IngridNeural",
       "de",
       false},
      {"first run from a Brazilian locale",
       {},
       {},
       host::LanguageNameOfLocale("pt_BR.UTF-8"),
       "Portuguese",
       -100,
       "Portuguese",
       "pt-BR-AntonioNeural",
       "pt",
       false},
      {"first run from an Amharic locale",
       {},
       {},
       host::LanguageNameOfLocale("am_ET.UTF-8"),
       {},
       -100,
       "English",
       "en-AU-NatashaNeural",
       "en",
       false},
      {"stored choice wins over the system language", "German", 3, "French", "German", 3, "German",
       "de-CH-LeniNeural", "de", false},
      {"stored key with its leading blank", " Amharic", 1, "", " Amharic", 1, " Amharic",
       "am-ET-MekdesNeural", "am", false},
      {"stored voice index too large", "English", 39, "", "English", 0, "English",
       "en-AU-NatashaNeural", "en", true},
      {"stored voice index negative", "Zulu", -1, "", "Zulu", 0, "Zulu", "zu-ZA-ThandoNeural", "zu",
       true},
      {"stored language missing from the catalogue", "Klingon", 3, "German", "English", 0,
       "English", "en-AU-NatashaNeural", "en", true},
      {"stored language in the wrong case", "english", 5, "", "English", 0, "English",
       "en-AU-NatashaNeural", "en", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one preference store, so keys left by the row before would turn a first run
    // into a stored choice.
    prefs().DeleteKey(SettingsKeys::GAME_LANGUAGE);
    prefs().DeleteKey(SettingsKeys::GAME_SPEAKER);
    if (c.storedLanguage) prefs().SetString(SettingsKeys::GAME_LANGUAGE, *c.storedLanguage);
    if (c.storedSpeaker) prefs().SetInt(SettingsKeys::GAME_SPEAKER, *c.storedSpeaker);
    h.log().Clear();
    // Puts the live language and voice back to their defaults, so that a row cannot pass on values
    // left by the previous one.
    SetUp();
    // No row expects "xx", so the later comparison shows that the code was really set, even where
    // the result is the default English.
    h.localization().SetCurrentLanguageCode("xx");

    auto& obj = h.host().CreateObject(c.name);
    // Resolving the choice needs no widgets, so both dropdowns are null here.
    auto& panel = obj.AddComponent<UILanguageSpeaker>(nullptr, nullptr);
    // Replaces the source of the system language name and must be in place before
    // InitCurrentSpeaker asks for it. Capturing the row by reference is enough, since the table
    // outlives the panel.
    panel.systemLanguageName = [&c] { return c.systemName; };
    panel.InitCurrentSpeaker();

    EXPECT_EQ(StoredLanguage(), c.expectStoredLanguage);
    EXPECT_EQ(StoredSpeaker(), c.expectStoredSpeaker);
    EXPECT_EQ(SettingsKeys::Language, c.language);
    EXPECT_EQ(SettingsKeys::LanguageSpeaker, c.voiceId);
    EXPECT_EQ(h.localization().CurrentLanguageCode(), c.code);
    // A log line is expected just where a stored value had to be replaced. Falling back to English
    // on a first run is silent.
    EXPECT_EQ(!h.log().Lines().empty(), c.logged);
    h.host().Destroy(obj);
    h.Frame();
  }
}

TEST_F(UILanguageSpeakerTest, ShowingThePanelListsTheCatalogueAndSelectsTheStoredChoice) {
  prefs().SetString(SettingsKeys::GAME_LANGUAGE, "Spanish");
  prefs().SetInt(SettingsKeys::GAME_SPEAKER, 5);
  MakePanel(true);

  ASSERT_EQ(language->options().size(), 74u);
  // Equal order matters as much as equal content: the dropdown's value is used directly as an
  // index into the catalogue.
  for (size_t i = 0; i < 74; ++i) EXPECT_EQ(language->options()[i], SpeakerCatalogue()[i].key);
  EXPECT_EQ(language->value(), CatalogueIndex("Spanish"));
  EXPECT_EQ(speaker->options(), FindSpeakerData("Spanish")->speakerNames);
  // Selecting a language can reset the voice to 0, so this shows that filling the dropdowns does
  // not lose the stored index 5.
  EXPECT_EQ(speaker->value(), 5);
  EXPECT_EQ(StoredSpeaker(), 5);
  EXPECT_EQ(SettingsKeys::Language, "Spanish");
  EXPECT_EQ(SettingsKeys::LanguageSpeaker, "es-CL-LorenzoNeural");
  EXPECT_EQ(h.localization().CurrentLanguageCode(), "es");
}

TEST_F(UILanguageSpeakerTest, StoredLanguageAtTheDropdownsCurrentValueIsStillTakenOver) {
  // Afrikaans is option 0, the dropdown's value already: no change notification comes.
  prefs().SetString(SettingsKeys::GAME_LANGUAGE, "Afrikaans");
  prefs().SetInt(SettingsKeys::GAME_SPEAKER, 1);
  MakePanel(true);
  EXPECT_EQ(language->value(), 0);
  // The dropdown stood at 0 before and after, so this voice list can only be there because the
  // panel applied the language itself.
  EXPECT_EQ(speaker->options(), (std::vector<std::string>{"ZA-Adri-Female", "ZA-Willem-Male"}));
  EXPECT_EQ(speaker->value(), 1);
  EXPECT_EQ(SettingsKeys::LanguageSpeaker, "af-ZA-WillemNeural");
  EXPECT_EQ(SettingsKeys::Language, "Afrikaans");
}

// A different language starts again at voice 0, since an index means nothing in another language's
// list. Selecting the current language again must leave the chosen voice alone.
TEST_F(UILanguageSpeakerTest, ChangingLanguageResetsTheVoiceAndTheSameLanguageKeepsIt) {
  prefs().SetString(SettingsKeys::GAME_LANGUAGE, "English");
  prefs().SetInt(SettingsKeys::GAME_SPEAKER, 28);
  auto& panel = MakePanel(true);
  EXPECT_EQ(SettingsKeys::LanguageSpeaker, "en-US-AnaNeural");

  const int french = CatalogueIndex("French");
  // SetValue notifies the panel, which updates the preferences, the voice list and the
  // localization code before the call returns; no frame is run in between.
  language->SetValue(french);
  EXPECT_EQ(StoredLanguage(), "French");
  EXPECT_EQ(StoredSpeaker(), 0);
  EXPECT_EQ(speaker->options(), FindSpeakerData("French")->speakerNames);
  EXPECT_EQ(speaker->value(), 0);
  EXPECT_EQ(SettingsKeys::Language, "French");
  EXPECT_EQ(SettingsKeys::LanguageSpeaker, "fr-BE-CharlineNeural");
  EXPECT_EQ(h.localization().CurrentLanguageCode(), "fr");

  speaker->SetValue(4);
  EXPECT_EQ(StoredSpeaker(), 4);
  EXPECT_EQ(SettingsKeys::LanguageSpeaker, "fr-CA-SylvieNeural");

  // Calls the handler directly because the dropdown sends no notification when its value stays the
  // same. Voice 4 would fall back to 0 if the handler reset it regardless.
  panel.OnLanguageChanged(french);  // the same language again
  EXPECT_EQ(StoredSpeaker(), 4);
  EXPECT_EQ(speaker->value(), 4);
  EXPECT_EQ(SettingsKeys::LanguageSpeaker, "fr-CA-SylvieNeural");

  // Hiding and showing the panel again restores the same choice.
  panelObject->SetActive(false);
  panelObject->SetActive(true);
  EXPECT_EQ(language->value(), french);
  EXPECT_EQ(speaker->value(), 4);
  EXPECT_EQ(StoredLanguage(), "French");
  EXPECT_EQ(StoredSpeaker(), 4);
}

TEST_F(UILanguageSpeakerTest, PanelWithAStoredLanguageOutsideTheCatalogueSelectsEnglish) {
  // Unchecked, the missing language would select whatever option the dropdown clamps
  // to and store that as the user's choice.
  prefs().SetString(SettingsKeys::GAME_LANGUAGE, "Klingon");
  prefs().SetInt(SettingsKeys::GAME_SPEAKER, 7);
  // Starts hidden so that the dropdown can be given old options and a value other than 0 before
  // the panel first reads the preferences.
  MakePanel(false);
  language->AddOption("placeholder");
  language->AddOption("placeholder");
  language->SetValueWithoutNotify(1);
  panelObject->SetActive(true);

  EXPECT_EQ(language->value(), CatalogueIndex("English"));
  EXPECT_EQ(StoredLanguage(), "English");
  // English does have a voice 7, but the stored 7 belonged to the missing language, so it is
  // dropped together with it.
  EXPECT_EQ(StoredSpeaker(), 0);
  EXPECT_EQ(speaker->options(), FindSpeakerData("English")->speakerNames);
  EXPECT_EQ(SettingsKeys::LanguageSpeaker, "en-AU-NatashaNeural");
  EXPECT_TRUE(h.log().Contains("Klingon"));
}

TEST_F(UILanguageSpeakerTest, OutOfRangeIndexesAreClampedAndLogged) {
  prefs().SetString(SettingsKeys::GAME_LANGUAGE, "Italian");
  prefs().SetInt(SettingsKeys::GAME_SPEAKER, 3);  // Italian has voices 0 to 2
  auto& panel = MakePanel(true);
  EXPECT_EQ(speaker->value(), 0);
  EXPECT_EQ(StoredSpeaker(), 0);
  EXPECT_EQ(SettingsKeys::LanguageSpeaker, "it-IT-DiegoNeural");
  EXPECT_TRUE(h.log().Contains("out of range"));

  h.log().Clear();
  // Index 17 lies beyond Italian's last voice, 2, so the choice ends up at voice 0 and the log
  // says why.
  panel.OnSpeakerChanged(17);
  EXPECT_EQ(StoredSpeaker(), 0);
  EXPECT_EQ(SettingsKeys::LanguageSpeaker, "it-IT-DiegoNeural");
  EXPECT_TRUE(h.log().Contains("out of range"));

  h.log().Clear();
  // The 74 entries have indexes 0 to 73, so 74 is the first one past the end and -1 the last one
  // before the start. Both calls leave Italian stored and write one log line apiece.
  panel.OnLanguageChanged(74);
  panel.OnLanguageChanged(-1);
  EXPECT_EQ(StoredLanguage(), "Italian");
  EXPECT_EQ(h.log().Lines().size(), 2u);
}

TEST_F(UILanguageSpeakerTest, DropdownsOutlivingThePanelNoLongerCallIt) {
  MakePanel(true);
  h.host().Destroy(*panelObject);
  h.Frame();
  // Nothing was stored before, so a call that still reached the destroyed panel would show up as a
  // stored German.
  language->SetValue(CatalogueIndex("German"));
  speaker->SetValue(1);
  EXPECT_FALSE(StoredLanguage().has_value());
  EXPECT_EQ(SettingsKeys::Language, "English");
}

}  // namespace
}  // namespace voice
