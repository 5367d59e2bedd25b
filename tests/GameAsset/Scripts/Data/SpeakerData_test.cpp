/*
 * Tests the speaker catalogue, the first-run choice of language, the resolving of a stored
 * language and voice index, and the settings defaults. Expected counts, positions and voice ids
 * are written out here, so a change to the catalogue's entries or their order needs matching
 * changes in these tests. Order matters beyond the first test: first-run matching takes the first
 * fitting key, and a stored index picks a voice by its position.
 */
#include "GameAsset/Scripts/Data/SpeakerData.h"

#include <gtest/gtest.h>

#include <set>

#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "platform/SystemLanguage.h"

namespace voice {
namespace {

// Compares keys exactly. An absent key gives SIZE_MAX, larger than any position, so the order
// checks below fail when their left-hand key is missing.
size_t IndexOf(const std::string& key) {
  const auto& c = SpeakerCatalogue();
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i].key == key) return i;
  return SIZE_MAX;
}

TEST(SpeakerData, CatalogueHoldsSeventyFourLanguagesAndThreeHundredOneVoicesInOrder) {
  const auto& c = SpeakerCatalogue();
  // Stops the test on a wrong size, so front(), c[1] and back() below have entries to read.
  ASSERT_EQ(c.size(), 74u);
  size_t voices = 0;
  std::set<std::string> keys, codes;
  for (const auto& lang : c) {
    voices += lang.data.speakerNames.size();
    // The two lists are parallel: entry i of postNames is the voice id for entry i of
    // speakerNames. The later tests index both with the same i.
    EXPECT_EQ(lang.data.postNames.size(), lang.data.speakerNames.size()) << lang.key;
    // insert reports false in second for a duplicate, so keys and language codes must each be
    // unique across the catalogue.
    EXPECT_TRUE(keys.insert(lang.key).second) << lang.key;
    EXPECT_TRUE(codes.insert(lang.data.languageName).second) << lang.key;
  }
  EXPECT_EQ(voices, 301u);
  EXPECT_EQ(c.front().key, "Afrikaans");
  EXPECT_EQ(c[1].key, " Amharic");  // the stored key keeps its leading blank
  EXPECT_EQ(c.back().key, "Zulu");
  EXPECT_LT(IndexOf("Vietnamese"), IndexOf("Chinese"));  // catalogue order, not alphabetical
  EXPECT_LT(IndexOf("Chinese"), IndexOf("Zulu"));
  EXPECT_EQ(IndexOf("Welsh"), 9u);
  // Lookup is exact: the key without its leading blank is not found, nor is one in the wrong case.
  EXPECT_EQ(FindSpeakerData("Amharic"), nullptr);
  EXPECT_EQ(FindSpeakerData("english"), nullptr);

  // Counts per language catch a voice moved into or out of a listed language, which the total of
  // 301 would not show.
  struct Count {
    const char* key;
    const char* code;
    size_t voices;
  } counts[] = {{"Arabic", "ar", 32},   {"English", "en", 39},  {"Spanish", "es", 44},
                {"French", "fr", 10},   {"Chinese", "zh", 14},  {"German", "de", 8},
                {"Filipino", "fil", 2}, {"Norwegian", "nb", 2}, {"Italian", "it", 3}};
  for (const auto& k : counts) {
    const SpeakerData* d = FindSpeakerData(k.key);
    ASSERT_NE(d, nullptr) << k.key;
    EXPECT_EQ(d->languageName, k.code);
    EXPECT_EQ(d->speakerNames.size(), k.voices) << k.key;
  }
}

// The rule puts the language code before the name, drops the gender after the last dash and
// appends "Neural": "en" with "US-Ana-Female" gives "en-US-AnaNeural". Two exceptions carry a
// letter that their id lacks, as "Pradeepk" against "Pradeep"; the other two have no dash before
// the gender.
TEST(SpeakerData, VoiceIdsFollowTheRuleWithFourExceptions) {
  const std::set<std::string> exceptions{"BD-Pradeepk-Male", "IN-Bashkark-Male", "ZA-ThandoFemale",
                                         "ZA-ThembaMale"};
  int seenExceptions = 0;
  for (const auto& lang : SpeakerCatalogue()) {
    std::set<std::string> ids;
    for (size_t i = 0; i < lang.data.speakerNames.size(); ++i) {
      const std::string& name = lang.data.speakerNames[i];
      const std::string& id = lang.data.postNames[i];
      // Exceptions are held to uniqueness too, as this comes before they are skipped. The set is
      // new for each language, so ids are compared within one language only.
      EXPECT_TRUE(ids.insert(id).second) << id;
      if (exceptions.count(name)) {
        ++seenExceptions;
        continue;
      }
      // code "-" name-without-gender "Neural"
      size_t dash = name.rfind('-');
      ASSERT_NE(dash, std::string::npos) << name;
      // The cut is at the last dash because names may hold several: "CN-liaoning-Xiaobei-Female"
      // splits into "CN-liaoning-Xiaobei" and "Female".
      std::string gender = name.substr(dash + 1);
      EXPECT_TRUE(gender == "Female" || gender == "Male") << name;
      EXPECT_EQ(id, lang.data.languageName + "-" + name.substr(0, dash) + "Neural") << name;
    }
  }
  // Fails when an exception is corrected or removed in the catalogue, so the list above cannot go
  // stale.
  EXPECT_EQ(seenExceptions, 4);
  struct Case {
    const char* key;
    const char* name;
    const char* id;
  } cases[] = {
      {"English", "US-Ana-Female", "en-US-AnaNeural"},
      {"English", "IN-NeerjaExpressive-Female", "en-IN-NeerjaExpressiveNeural"},
      {"Chinese", "CN-liaoning-Xiaobei-Female", "zh-CN-liaoning-XiaobeiNeural"},
      {"Filipino", "PH-Angelo-Male", "fil-PH-AngeloNeural"},
      {"Bengali", "BD-Pradeepk-Male", "bn-BD-PradeepNeural"},
      {"Bengali", "IN-Bashkark-Male", "bn-IN-BashkarNeural"},
      {"Bengali", "BD-Nabanita-Female", "bn-BD-NabanitaNeural"},
      {"Zulu", "ZA-ThandoFemale", "zu-ZA-ThandoNeural"},
      {"Zulu", "ZA-ThembaMale", "zu-ZA-ThembaNeural"},
  };
  for (const auto& c : cases) {
    const SpeakerData* d = FindSpeakerData(c.key);
    ASSERT_NE(d, nullptr);
    bool found = false;
    for (size_t i = 0; i < d->speakerNames.size(); ++i) {
      if (d->speakerNames[i] == c.name) {
        EXPECT_EQ(d->postNames[i], c.id);
        found = true;
      }
    }
    // Without this check a name missing from the catalogue would pass, since the loop would
    // compare nothing.
    EXPECT_TRUE(found) << c.name;
  }
}

// The key must occur inside the system name, not the other way round: "ChineseSimplified" contains
// "Chinese". "Malayalam" also contains "Malay", so there catalogue order decides. No match gives
// nullopt.
TEST(SpeakerData, FirstRunTakesTheFirstKeyContainedInTheSystemLanguageName) {
  struct Case {
    const char* systemName;
    std::optional<std::string> chosen;
  } cases[] = {
      {"English", "English"},
      {"ChineseSimplified", "Chinese"},
      {"Chinese (Traditional)", "Chinese"},
      {"Norwegian Bokmål", "Norwegian"},
      {"Malayalam", "Malayalam"},  // before "Malay" in the catalogue
      {"Malay", "Malay"},
      {"Amharic", std::nullopt},  // the key " Amharic" begins with a blank
      {"german", std::nullopt},   // case-sensitive
      {"Basque", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstRunLanguage(c.systemName), c.chosen) << c.systemName;
}

// Runs the whole chain: MessagesLocale picks one of the three settings, LanguageNameOfLocale turns
// it into a language name, and FirstRunLanguage looks for a catalogue key in that name. LC_ALL
// outranks LC_MESSAGES, which outranks LANG, so zh_CN, fr_FR and de_DE together give Chinese.
// Codeset and modifier do not affect the result, nor does the case of the language code.
TEST(SpeakerData, FirstRunLanguageFromLinuxLocaleSettings) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::optional<std::string> chosen;
  } cases[] = {
      {"", "", "de_DE.UTF-8", "German"},
      {"", "fr_CA.UTF-8", "de_DE.UTF-8", "French"},
      {"zh_CN.UTF-8", "fr_FR", "de_DE", "Chinese"},
      {"", "", "pt_BR.ISO-8859-1@euro", "Portuguese"},
      {"", "", "nb_NO.UTF-8", "Norwegian"},
      {"", "", "fil_PH", "Filipino"},
      {"", "", "am_ET.UTF-8", std::nullopt},
      {"", "", "eu_ES.UTF-8", std::nullopt},  // Basque is not in the catalogue
      {"", "", "C.UTF-8", std::nullopt},
      {"POSIX", "", "de_DE", std::nullopt},  // LC_ALL decides even when it names no language
      {"", "", "", std::nullopt},
      {"", "", "EN_us", "English"},
  };
  for (const auto& c : cases) {
    std::string name =
        host::LanguageNameOfLocale(host::MessagesLocale(c.lcAll, c.lcMessages, c.lang));
    EXPECT_EQ(FirstRunLanguage(name), c.chosen) << c.lcAll << "|" << c.lcMessages << "|" << c.lang;
  }
}

// Language and index are checked separately, each with its own replaced flag.
TEST(SpeakerData, StoredChoiceOutsideTheCatalogueFallsBackToTheDefaults) {
  auto ok = ResolveSpeaker("English", 28);
  EXPECT_EQ(ok.voiceId, "en-US-AnaNeural");
  EXPECT_EQ(ok.languageCode, "en");
  EXPECT_FALSE(ok.languageReplaced || ok.indexReplaced);

  auto first = ResolveSpeaker("English", 0);  // the stored default voice
  EXPECT_EQ(first.voiceId, "en-AU-NatashaNeural");

  auto amharic = ResolveSpeaker(" Amharic", 1);
  EXPECT_EQ(amharic.voiceId, "am-ET-MekdesNeural");
  EXPECT_EQ(amharic.language, " Amharic");

  // Only the language is replaced; index 3 is kept and now picks from the English voices.
  auto missing = ResolveSpeaker("Klingon", 3);
  EXPECT_TRUE(missing.languageReplaced);
  EXPECT_EQ(missing.language, "English");
  EXPECT_EQ(missing.speakerIndex, 3);
  EXPECT_EQ(missing.voiceId, "en-CA-LiamNeural");

  // An index out of range goes to 0, not to the nearest valid one: 1000 becomes 0, just as -1
  // does.
  for (int index : {2, -1, 1000}) {
    auto clamped = ResolveSpeaker("Afrikaans", index);
    EXPECT_TRUE(clamped.indexReplaced) << index;
    EXPECT_EQ(clamped.speakerIndex, 0);
    EXPECT_EQ(clamped.voiceId, "af-ZA-AdriNeural");
  }
  // The index is judged against the replacement language: 99 is beyond the 39 English voices, so
  // it becomes 0 as well.
  auto both = ResolveSpeaker("", 99);
  EXPECT_TRUE(both.languageReplaced && both.indexReplaced);
  EXPECT_EQ(both.voiceId, "en-AU-NatashaNeural");
}

TEST(SettingsKeys, DefaultsAndKeyNames) {
  EXPECT_EQ(SettingsKeys::Language, "English");
  // This is the voice at English index 28, while DEFAULT_SPEAKER_INDEX 0 resolves to
  // en-AU-NatashaNeural; the two defaults name different voices.
  EXPECT_EQ(SettingsKeys::LanguageSpeaker, "en-US-AnaNeural");
  // STREQ compares the characters; EXPECT_EQ on two C strings would compare pointers.
  EXPECT_STREQ(SettingsKeys::GAME_LANGUAGE, "Game_Language");
  EXPECT_STREQ(SettingsKeys::DEFAULT_LANGUAGE, "English");
  EXPECT_STREQ(SettingsKeys::GAME_SPEAKER, "Game_Speaker");
  EXPECT_EQ(SettingsKeys::DEFAULT_SPEAKER_INDEX, 0);
  EXPECT_STREQ(SettingsKeys::GAME_MUTE, "Game_Mute");
  EXPECT_EQ(SettingsKeys::DEFAULT_MUTE, 0);
  EXPECT_STREQ(SettingsKeys::CHARACTER_INDEX, "CharacterIndex");
  EXPECT_EQ(SettingsKeys::DEFAULT_CHARACTER_INDEX, 2);
  EXPECT_STREQ(SettingsKeys::GAME_AUTORECORD, "Game_AutoRecord");
}

}  // namespace
}  // namespace voice
