/*
 * Builds the selection screen from the app's own data files on a host whose HTTP client is a fake,
 * then switches characters and checks what reaches the chat, the repeat machine and the greeting
 * player. With sound on, a switch sends a speech request; the tests answer it by hand and run one
 * frame, so they decide what happens between request and reply. Preferences are written before the
 * screen's first frame, because the stored character is taken up there.
 */
#include "GameAsset/Scripts/UI/UICharacter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Data/CharacterCatalogue.h"
#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "GameAsset/Scripts/UI/ChangeCharacter.h"
#include "GameAsset/Scripts/UI/SpeechText.h"
#include "platform/audio/AudioPlayer.h"
#include "support/app/ChatScene.h"
#include "support/app/HostHarness.h"
#include "support/app/Mp3Fixture.h"

namespace voice {
namespace {

using qvtest::HostHarness;

// The fake client answers in its place, so this address matters only for the URL the greeting test
// expects.
constexpr const char* kBase = "http://127.0.0.1:9";

std::filesystem::path DataFolder() {
  return std::filesystem::path(QV_SOURCE_DIR) / "GameAsset" / "Data";
}

host::AppSettings Settings() {
  host::AppSettings s;
  s.backendBaseUrl = kBase;
  return s;
}

// The selection screen as the app's scene builds it, from the app's own data files.
struct Carousel {
  // Declared first so that it is destroyed last: the chat scene and the player below are built on
  // its host and clock.
  HostHarness h{qvtest::eHttpKind::Fake, Settings()};
  std::vector<CharacterEntry> entries = CharacterCatalogue::Load(DataFolder() / "characters.json");
  std::unique_ptr<qvtest::ChatScene> chatScene;
  std::unique_ptr<host::NullAudioPlayer> player;
  UICharacter* ui = nullptr;
  voice::RepeatStateMachine* repeat = nullptr;
  std::vector<host::GameObject*> characters, backgrounds;

  // A stored value of -1 leaves the preference missing, so -1 itself can't be tested as a stored
  // index.
  explicit Carousel(bool soundOn = false, int stored = -1) {
    h.localization().LoadFile(DataFolder() / "localization.json");
    // The value 1 means sound on and 0 means sound off, whatever the key's name suggests.
    if (soundOn) h.preferences().SetInt(SettingsKeys::GAME_MUTE, 1);
    if (stored != -1) h.preferences().SetInt(SettingsKeys::CHARACTER_INDEX, stored);
    chatScene = std::make_unique<qvtest::ChatScene>(h.host());
    player = std::make_unique<host::NullAudioPlayer>(h.clock());
    auto& select = h.host().CreateObject("Select");
    for (const auto& e : entries) {
      auto& c = h.host().CreateObject(e.name, &select);
      c.AddComponent<ChangeCharacter>();
      // The animator sits on a child object, not on the character itself; ExpectHandedOver looks
      // it up the same way.
      h.host().CreateObject("Model", &c).AddComponent<host::Animator>();
      // Everything starts hidden, so whatever is active after the first frame was shown by the
      // screen.
      c.SetActive(false);
      auto& bg = h.host().CreateObject(e.name + "BG", &select);
      bg.SetActive(false);
      characters.push_back(&c);
      backgrounds.push_back(&bg);
    }
    ui = &select.AddComponent<UICharacter>();
    ui->CharacterList = characters;
    ui->CharacterBG = backgrounds;
    for (const auto& e : entries) {
      // These pointers lead into entries, which must not grow or be reassigned once the screen
      // holds them.
      ui->CharacterData.push_back(&e.role);
      ui->CharacterTerm.push_back(e.greetingTerm);
      ui->CharacterAudioMixer.push_back(e.outputBus);
    }
    ui->ChatControl = chatScene->chat;
    ui->greetingPlayer = player.get();
    repeat = &h.host().CreateObject("AutoRecord").AddComponent<RepeatStateMachine>();
    ui->RepeatControl = repeat;
    // Runs the screen's start-up, so a test begins with a character already selected.
    h.Frame();
  }
  ~Carousel() {
    // The speaker is static and would otherwise carry a voice set by one test into the next.
    SettingsKeys::LanguageSpeaker = SettingsKeys::DEFAULT_LANGUAGE_SPEAKER;
  }
  int n() const { return static_cast<int>(entries.size()); }
  std::vector<bool> Active() const {
    std::vector<bool> a;
    for (auto* c : characters) a.push_back(c->activeSelf());
    return a;
  }
  // The expected pattern for Active(): with four characters, OnlyOn(2) gives false, false, true,
  // false.
  std::vector<bool> OnlyOn(int i) const {
    std::vector<bool> a(entries.size(), false);
    a[static_cast<size_t>(i)] = true;
    return a;
  }
  // Checks one complete switch to character i. It doesn't look at the other backgrounds, and its
  // ASSERT leaves this helper only, not the calling test.
  void ExpectHandedOver(int i) {
    EXPECT_EQ(ui->index, i);
    EXPECT_EQ(Active(), OnlyOn(i));
    EXPECT_TRUE(backgrounds[static_cast<size_t>(i)]->activeSelf());
    host::Animator* a = characters[static_cast<size_t>(i)]->children()[0]->GetComponent<host::Animator>();
    // Chat and repeat machine must hold the very same animator, the one of the visible model, so
    // pointers are compared.
    EXPECT_EQ(chatScene->chat->_Animator, a);
    EXPECT_EQ(repeat->_Animator, a);
    ASSERT_NE(chatScene->chat->RoleData, nullptr);
    EXPECT_EQ(chatScene->chat->RoleData->prompt, entries[static_cast<size_t>(i)].role.prompt);
    EXPECT_EQ(player->outputAudioMixerGroup, entries[static_cast<size_t>(i)].outputBus);
  }
};

TEST(CharacterData, TheAppShipsAtLeastThreeCharactersWithPromptsAndGreetings) {
  Carousel c;
  // Start-up without a stored choice selects index 2, which needs three entries.
  ASSERT_GE(c.n(), 3);
  for (const auto& e : c.entries) {
    EXPECT_FALSE(e.role.prompt.empty()) << e.name;
    EXPECT_FALSE(c.h.localization().GetTranslation(e.greetingTerm).empty()) << e.name;
  }
}

TEST(CharacterData, MalformedFilesAreRefusedWithTheirFault) {
  // The faults go from the top level down to a single field. Text that can't be parsed gives the
  // same message as a wrong top-level type.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "not a JSON object"},
      {"{\"characters\": {}}", "\"characters\" is not an array"},
      {"{\"characters\": []}", "no characters"},
      {"{\"characters\": [7]}", "character 0 is not an object"},
      {"{\"characters\": [{\"name\": \"A\", \"prompt\": 1}]}", "\"prompt\" is not a text"},
      {"{not json", "not a JSON object"},
  };
  for (const auto& [json, fault] : cases) {
    try {
      CharacterCatalogue::Parse(json);
      // Reached only when Parse accepts the text; the loop still goes on to the remaining cases.
      ADD_FAILURE() << json;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(fault), std::string::npos) << json << ": " << e.what();
    }
  }
}

TEST(CharacterStartup, StoredIndexDefaultsToTwoAndIsClampedWithoutGreeting) {
  struct Case {
    int stored;  // -1: missing
    int expected;
  };
  for (Case k : {Case{-1, 2}, Case{0, 0}, Case{99, -1}, Case{-7, 0}}) {
    SCOPED_TRACE(k.stored);
    // Sound is on, so a missing request below is due to start-up and not to the mute setting.
    Carousel c(/*soundOn=*/true, k.stored == -1 ? -1 : k.stored);
    // An expected -1 stands for the last character, whose index depends on the data file: a stored
    // 99 is clamped to n - 1, a stored -7 to 0.
    int expected = k.expected == -1 ? c.n() - 1 : k.expected;
    c.ExpectHandedOver(expected);
    EXPECT_TRUE(c.h.fakeHttp().Sent().empty()) << "no greeting at start-up";
  }
}

TEST(CharacterCarousel, PreviousAndNextWrapAndStoreTheChoice) {
  // From 0, Previous wraps to n - 1, Next wraps back to 0 and a further Next reaches 1.
  Carousel c(false, 0);
  c.ui->ClickPrevious();
  c.ExpectHandedOver(c.n() - 1);
  EXPECT_EQ(c.h.preferences().GetInt(SettingsKeys::CHARACTER_INDEX), c.n() - 1);
  c.ui->ClickNext();
  c.ExpectHandedOver(0);
  EXPECT_EQ(c.h.preferences().GetInt(SettingsKeys::CHARACTER_INDEX), 0);
  c.ui->ClickNext();
  c.ExpectHandedOver(1);
  EXPECT_TRUE(c.h.fakeHttp().Sent().empty()) << "sound is off";
}

TEST(CharacterCarousel, OnlyActiveOrSelectedCharactersAreTouched) {
  Carousel c(false, 0);
  c.characters[1]->SetActive(true);   // also shown, by a scene
  c.backgrounds[3]->SetActive(true);  // background of an inactive character
  // Setting the index directly bypasses the buttons, so ShowCharacter alone has to clean up.
  // Characters 0 and 1 are active and get hidden with their backgrounds; 3 is inactive, so its
  // background stays on.
  c.ui->index = 2;
  c.ui->ShowCharacter();
  EXPECT_EQ(c.Active(), c.OnlyOn(2));
  EXPECT_FALSE(c.backgrounds[0]->activeSelf());
  EXPECT_FALSE(c.backgrounds[1]->activeSelf());
  EXPECT_TRUE(c.backgrounds[2]->activeSelf());
  EXPECT_TRUE(c.backgrounds[3]->activeSelf()) << "not touched";
}

TEST(CharacterGreeting, SpeaksTheLocalisedGreetingInTheChosenVoice) {
  std::string mp3 = qvtest::ToneMp3(0.5);
  // An empty fixture means the audio tools are not installed.
  if (mp3.empty()) GTEST_SKIP() << "sox/lame";
  Carousel c(true, 0);
  // Language and voice are set before the click, because the request is built during it.
  c.h.localization().SetCurrentLanguageCode("de");
  SettingsKeys::LanguageSpeaker = "de-DE-KatjaNeural";
  c.ui->ClickNext();
  ASSERT_EQ(c.h.fakeHttp().Sent().size(), 1u);
  const auto& get = c.h.fakeHttp().Sent()[0];
  std::string greeting = c.h.localization().GetTranslation(c.entries[1].greetingTerm);
  // Makes sure the URL check below compares a real translation and not the bare term.
  EXPECT_NE(greeting, c.entries[1].greetingTerm);
  EXPECT_EQ(get.method, host::eHttpMethod::Get);
  EXPECT_EQ(get.url, TtsAddress(kBase, greeting, "de-DE-KatjaNeural"));
  ASSERT_NE(get.Header("Accept"), nullptr);
  EXPECT_EQ(*get.Header("Accept"), "application/json");
  // The reply is played in the frame that follows, not inside Answer.
  ASSERT_TRUE(c.h.fakeHttp().Answer({host::eHttpResult::Success, 200, mp3}));
  c.h.Frame();
  ASSERT_EQ(c.player->played().size(), 1u);
  EXPECT_TRUE(c.player->isPlaying());
  EXPECT_EQ(c.player->outputAudioMixerGroup, c.entries[1].outputBus);
  // The greeting counts as running only until its clip is handed over; the player is still playing
  // here.
  EXPECT_FALSE(c.ui->IsGreetingRunning());
}

TEST(CharacterGreeting, QuickSwitchStopsThePreviousGreetingFirst) {
  std::string mp3 = qvtest::ToneMp3(0.5);
  if (mp3.empty()) GTEST_SKIP() << "sox/lame";
  Carousel c(true, 0);
  c.ui->ClickNext();
  c.ui->ClickNext();
  auto& http = c.h.fakeHttp();
  ASSERT_EQ(http.Sent().size(), 2u);
  // Two requests were sent but one is left, so the answer below belongs to the second character.
  EXPECT_EQ(http.InFlightCount(), 1u) << "the first greeting request was dropped";
  ASSERT_TRUE(http.Answer({host::eHttpResult::Success, 200, mp3}));
  c.h.Frame();
  EXPECT_EQ(c.player->played().size(), 1u);

  // A switch while the greeting plays stops the player before the next request.
  c.ui->ClickNext();
  EXPECT_FALSE(c.player->isPlaying());
  EXPECT_EQ(http.Sent().size(), 3u);
}

TEST(CharacterGreeting, GreetingArrivingAfterSoundOffIsNotPlayed) {
  std::string mp3 = qvtest::ToneMp3(0.5);
  if (mp3.empty()) GTEST_SKIP() << "sox/lame";
  Carousel c(true, 0);
  c.ui->ClickNext();
  // Sound was on when the request went out, so the setting has to be looked at again when the
  // reply arrives.
  c.h.preferences().SetInt(SettingsKeys::GAME_MUTE, 0);
  ASSERT_TRUE(c.h.fakeHttp().Answer({host::eHttpResult::Success, 200, mp3}));
  c.h.Frame();
  EXPECT_TRUE(c.player->played().empty());
}

TEST(CharacterGreeting, FailuresAreOnlyLogged) {
  Carousel c(true, 0);
  c.ui->ClickNext();
  // First a failed request, then a successful one whose body is no audio. The second click also
  // shows that a failure leaves the next greeting possible.
  ASSERT_TRUE(c.h.fakeHttp().Answer({host::eHttpResult::HttpError, 500, "x"}));
  c.h.Frame();
  EXPECT_TRUE(c.h.log().Contains("HTTP error 500"));
  c.ui->ClickNext();
  ASSERT_TRUE(c.h.fakeHttp().Answer({host::eHttpResult::Success, 200, "not audio"}));
  c.h.Frame();
  EXPECT_TRUE(c.h.log().Contains("Greeting not decoded"));
  EXPECT_TRUE(c.player->played().empty());
}

TEST(CharacterGreeting, BackStopsTheGreeting) {
  Carousel c(true, 0);
  c.ui->ClickNext();
  // The request is deliberately left unanswered, so Back has a running fetch to cancel.
  EXPECT_TRUE(c.ui->IsGreetingRunning());
  c.ui->Back();
  EXPECT_FALSE(c.ui->IsGreetingRunning());
  EXPECT_EQ(c.h.fakeHttp().InFlightCount(), 0u);
}

}  // namespace
}  // namespace voice
