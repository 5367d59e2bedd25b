/*
 * Checks the smaller platform services: preferences, damaged files set aside, translations,
 * widgets, settings from the environment and the host's real-time loop. The file tests use real
 * files and open a store a second time to see what reached the disk. What the user would be told
 * is read back from a memory log or a notice board. The widget tests need a host, because each
 * widget is a component of an object.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>

#include "platform/AtomicFile.h"
#include "platform/DamagedFile.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/Notices.h"
#include "platform/Preferences.h"
#include "platform/SteadyClock.h"
#include "platform/ui/Animator.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIDropdown.h"
#include "platform/ui/UIToggle.h"
#include "support/app/HostHarness.h"
#include "support/common/TempDir.h"

namespace host {
namespace {

TEST(Preferences, TypedReadsReturnTheDefaultForMissingOrOtherTypes) {
  MemoryPreferences p;
  EXPECT_EQ(p.GetInt("CharacterIndex", 2), 2);
  EXPECT_EQ(p.GetString("Game_Language", "English"), "English");
  p.SetInt("n", 7);
  p.SetString("s", "x");
  p.SetFloat("f", 0.5f);
  EXPECT_EQ(p.GetInt("n"), 7);
  // Nothing is converted between types: the number 7 read as a string gives the default, and below
  // 0.5 read as an int gives 3, not 0.
  EXPECT_EQ(p.GetString("n", "d"), "d");
  EXPECT_EQ(p.GetInt("s", -1), -1);
  EXPECT_EQ(p.GetFloat("f"), 0.5f);
  EXPECT_EQ(p.GetInt("f", 3), 3);
  EXPECT_TRUE(p.HasKey("s"));
  p.DeleteKey("s");
  EXPECT_FALSE(p.HasKey("s"));
}

TEST(Preferences, FileStoreSurvivesReopenAndMovesACorruptFileAside) {
  qvtest::TempDir dir;
  MemoryLog log;
  auto path = dir.Path() / JsonFilePreferences::kFileName;
  {
    JsonFilePreferences p(path, log);
    p.SetString("Game_Language", " Amharic");
    p.SetInt("Game_Mute", 1);
  }
  {
    JsonFilePreferences p(path, log);
    EXPECT_EQ(p.GetString("Game_Language"), " Amharic");
    EXPECT_EQ(p.GetInt("Game_Mute"), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "preferences.json.tmp"));
  // The stream is a temporary that closes at the end of this statement, so the text is in the file
  // before the store opens it. The one complete entry is not rescued, as the missing key below
  // shows.
  std::ofstream(path) << "{\"Game_Mute\": 1,";  // cut short
  JsonFilePreferences p(path, log);
  EXPECT_FALSE(p.HasKey("Game_Mute"));
  EXPECT_TRUE(log.Contains("Your settings file was damaged"));
  EXPECT_TRUE(log.Contains("a copy is kept at " + path.string() + ".corrupt-"));
  p.SetInt("Game_Mute", 0);  // the store saves afresh beside the copy
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(Preferences, ADamagedFileThatCannotBeMovedAsideIsNeverOverwritten) {
  // Nothing, not even root, can rename or replace a file of /proc.
  const std::filesystem::path path = "/proc/self/status";
  std::string before = ReadWholeFile(path).value_or("");
  ASSERT_FALSE(before.empty());
  MemoryLog log;
  NoticeBoard notices;
  JsonFilePreferences p(path, log, &notices);
  // Saving would replace the only copy of the damaged file, so the store stops writing and the
  // notice says so.
  EXPECT_FALSE(p.Saving());
  p.SetInt("Game_Mute", 1);
  EXPECT_EQ(p.GetInt("Game_Mute"), 1);  // the run goes on with it in memory
  ASSERT_EQ(notices.All().size(), 1u);
  EXPECT_EQ(notices.All()[0].kind, eNoticeKind::NotKept);
  EXPECT_NE(notices.All()[0].text.find("could not be moved aside"), std::string::npos);
  EXPECT_NE(notices.All()[0].text.find("not saved"), std::string::npos);
}

TEST(DamagedFile, CopiesNeverReplaceEachOtherNorAnExistingFile) {
  qvtest::TempDir dir;
  std::filesystem::path path = dir.File("x.json");
  // One fixed time gives the three copies the same stamp, which forces their names to clash. The
  // stamp is worked out in local time, so the expected name fits any time zone.
  const std::time_t when = 1700000000;
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = path.string() + ".corrupt-" + stamp;
  // Takes the second name in advance. "one" gets the plain name, "two" finds it and "-2" in use
  // and gets "-3", and "three" gets "-4".
  std::ofstream(base + "-2") << "someone else's";
  std::vector<std::string> copies;
  for (const char* text : {"one", "two", "three"}) {
    std::ofstream(path) << text;
    SetAsideResult r = SetAsideDamagedFile(path, when);
    ASSERT_TRUE(r.moved) << r.error;
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(ReadWholeFile(r.copy).value_or(""), text);
    copies.push_back(r.copy.string());
  }
  EXPECT_EQ(copies, (std::vector<std::string>{base, base + "-3", base + "-4"}));
  EXPECT_EQ(ReadWholeFile(base + "-2").value_or(""), "someone else's");
  // The last round moved the file away, so there is nothing left to set aside. This is reported in
  // the result and not thrown.
  SetAsideResult missing = SetAsideDamagedFile(path, when);
  EXPECT_FALSE(missing.moved);
  EXPECT_FALSE(missing.error.empty());
}

TEST(Preferences, StoredNumbersOutsideTheirTypesRangeReadAsTheDefault) {
  qvtest::TempDir dir;
  MemoryLog log;
  auto path = dir.Path() / JsonFilePreferences::kFileName;
  std::ofstream(path) << R"({"max": 2147483647, "min": -2147483648, "above": 2147483648,
      "below": -2147483649, "u32": 4294967295, "u64": 18446744073709551615,
      "i64": -9223372036854775808, "f": 0.25, "huge": 1e300, "tiny": -1e300})";
  JsonFilePreferences p(path, log);
  struct Case {
    const char* key;
    int value;
  };
  // The default -7 differs from what cutting a number down to 32 bits would give: 2147483648 would
  // turn into -2147483648, and 4294967295 into -1. The smallest int is written as a difference
  // because 2147483648 does not fit an int.
  const Case ints[] = {{"max", 2147483647}, {"min", -2147483647 - 1},
                       {"above", -7},       {"below", -7},
                       {"u32", -7},         {"u64", -7},
                       {"i64", -7}};
  for (const auto& c : ints) EXPECT_EQ(p.GetInt(c.key, -7), c.value) << c.key;
  EXPECT_EQ(p.GetFloat("f", 9), 0.25f);
  // 1e300 lies far beyond the largest float, about 3.4e38, so the default is returned and not
  // infinity.
  EXPECT_EQ(p.GetFloat("huge", 9), 9.0f);
  EXPECT_EQ(p.GetFloat("tiny", 9), 9.0f);
}

TEST(Preferences, NaNAndInfinityAreNotStoredAndTheFileStaysReadable) {
  qvtest::TempDir dir;
  MemoryLog log;
  auto path = dir.Path() / JsonFilePreferences::kFileName;
  {
    JsonFilePreferences p(path, log);
    p.SetFloat("Volume", 0.5f);
    // JSON has no way to write these values. "Volume" already has a value, which a refused write
    // must keep, while "Other" has none, and a refused write must not create it.
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
      p.SetFloat("Volume", bad);
      p.SetFloat("Other", bad);
      EXPECT_EQ(p.GetFloat("Volume"), 0.5f) << bad;
      EXPECT_FALSE(p.HasKey("Other")) << bad;
    }
  }
  JsonFilePreferences reopened(path, log);
  EXPECT_EQ(reopened.GetFloat("Volume"), 0.5f);
  EXPECT_FALSE(reopened.HasKey("Other"));
  EXPECT_FALSE(log.Contains("unreadable"));
}

TEST(Localization, TermsFallBackToEnglishThenToEmpty) {
  Localization l;
  // "Only" has neither English nor any language chosen below, so it shows the end of the fallback,
  // an empty text.
  l.LoadJson(R"({"Hi": {"en": "Hello", "fr": "Bonjour"}, "Only": {"de": "Nur"}})");
  EXPECT_EQ(l.GetTranslation("Hi"), "Hello");
  l.SetCurrentLanguageCode("fr");
  EXPECT_EQ(l.GetTranslation("Hi"), "Bonjour");
  l.SetCurrentLanguageCode("zu");
  EXPECT_EQ(l.GetTranslation("Hi"), "Hello");
  EXPECT_EQ(l.GetTranslation("Only"), "");
  EXPECT_EQ(l.GetTranslation("Missing"), "");
  // The first text is valid JSON but not an object, the second is not valid JSON. Both must raise
  // the same kind of exception.
  EXPECT_THROW(l.LoadJson("[1]"), std::runtime_error);
  EXPECT_THROW(l.LoadJson("{"), std::runtime_error);
}

TEST(Widgets, DropdownsAndTogglesNotifyOnlyOnChange) {
  qvtest::HostHarness h;
  auto& o = h.host().CreateObject("ui");
  auto& d = o.AddComponent<UIDropdown>();
  auto& t = o.AddComponent<UIToggle>();
  auto& b = o.AddComponent<UIButton>();
  std::vector<int> heard;
  d.AddListener([&](int v) { heard.push_back(v); });
  // The values 100 and 200 cannot be mistaken for a dropdown index, so one list records both
  // widgets in order.
  t.AddListener([&](bool v) { heard.push_back(v ? 100 : 200); });
  int clicks = 0;
  b.AddListener([&] { ++clicks; });
  d.AddOptions({"a", "b", "c"});
  d.SetValue(0);  // unchanged
  d.SetValue(2);
  d.SetValue(9);  // clamped to 2: unchanged
  // The value does change here, only silently, so the next line sets what is already there and is
  // not heard either.
  d.SetValueWithoutNotify(1);
  d.SetValue(1);
  t.SetIsOn(false);
  t.SetIsOn(true);
  EXPECT_EQ(heard, (std::vector<int>{2, 100}));
  EXPECT_TRUE(b.Click());
  b.SetInteractable(false);
  EXPECT_FALSE(b.Click());
  b.SetInteractable(true);
  // The button is interactable again, so the refused click below can only come from its inactive
  // object.
  o.SetActive(false);
  EXPECT_FALSE(b.Click());
  EXPECT_EQ(clicks, 1);
}

TEST(Widgets, AnimatorTriggersMoveToTheirTaggedState) {
  qvtest::HostHarness h;
  auto& a = h.host().CreateObject("a").AddComponent<Animator>();
  a.SetTriggerStateTag("ShowVolumeSetting", "ShowVolumeSetting");
  // An empty tag still moves the animator, into a state without a tag, and so ends the one before.
  a.SetTriggerStateTag("HideVolumeSetting", "");
  a.SetBool("Thinking", true);
  EXPECT_TRUE(a.GetBool("Thinking"));
  EXPECT_FALSE(a.GetBool("Speak"));
  a.SetTrigger("ShowVolumeSetting");
  EXPECT_TRUE(a.IsCurrentStateTag("ShowVolumeSetting"));
  a.SetTrigger("ShowVolume");  // no tagged state: stays
  EXPECT_TRUE(a.IsCurrentStateTag("ShowVolumeSetting"));
  a.SetTrigger("HideVolumeSetting");
  EXPECT_FALSE(a.IsCurrentStateTag("ShowVolumeSetting"));
  // A trigger is recorded even when it leads to no state, so the unknown one counts too.
  EXPECT_EQ(a.FiredTriggers().size(), 3u);
}

}  // namespace
}  // namespace host

namespace host {
namespace {

TEST(AppSettingsTest, DataFolderFollowsXdgThenHomeAndEnvironmentOverrides) {
  struct SavedEnv {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void Set(const char* name, const char* value) {
      const char* old = std::getenv(name);
      // The old value is copied because setenv may make the pointer from getenv invalid. An empty
      // optional marks a variable that was not set, which differs from one set to an empty text.
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    ~SavedEnv() {
      // Restored from last to first, because a variable can be set twice. XDG_DATA_HOME is saved
      // with its real value and then with "/xdg"; going backwards puts the real one back last.
      for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second) {
          setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
          unsetenv(it->first.c_str());
        }
      }
    }
  } env;
  env.Set("XDG_DATA_HOME", "/xdg");
  env.Set("HOME", "/home/u");
  // Cleared so that a value from the shell running the tests cannot decide the result.
  env.Set("QV_DATA_DIR", nullptr);
  env.Set("QV_BACKEND_URL", "http://127.0.0.1:9/");
  env.Set("QV_ALLOW_PLAIN_HTTP", nullptr);
  EXPECT_EQ(AppSettings::DefaultDataFolder(), "/xdg/QuarnelVoice");
  env.Set("XDG_DATA_HOME", "relative");  // not absolute: ignored
  EXPECT_EQ(AppSettings::DefaultDataFolder(), "/home/u/.local/share/QuarnelVoice");
  AppSettings s = AppSettings::FromEnvironment();
  EXPECT_EQ(s.dataFolder, "/home/u/.local/share/QuarnelVoice");
  EXPECT_EQ(s.backendBaseUrl, "http://127.0.0.1:9/");
  EXPECT_FALSE(s.allowPlainHttp);
  // An explicit folder is used exactly as given, without the application's name added to it.
  env.Set("QV_DATA_DIR", "/data");
  env.Set("QV_ALLOW_PLAIN_HTTP", "1");
  s = AppSettings::FromEnvironment();
  EXPECT_EQ(s.dataFolder, "/data");
  EXPECT_TRUE(s.allowPlainHttp);
}

TEST(HostRun, TheRealLoopRunsFramesUntilToldToStop) {
  SteadyClock clock;
  MemoryLog log;
  Services s;
  s.clock = &clock;
  s.log = &log;
  Host host(s);
  struct Counter : Component {
    int updates = 0;
    void Update() override { ++updates; }
  };
  auto& c = host.CreateObject("o").AddComponent<Counter>();
  // The condition is asked between frames, so the loop ends after the frame that makes the third
  // update, and both counts come to 3.
  host.Run([&] { return c.updates < 3; });
  EXPECT_EQ(c.updates, 3);
  EXPECT_EQ(host.FrameCount(), 3u);
  EXPECT_GE(host.Time(), 0.0);
}

}  // namespace
}  // namespace host
