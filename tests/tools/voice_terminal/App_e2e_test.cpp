// The whole app headless against the local backend: the real scene and key actions of
// the terminal, the real HTTP client on loopback, a scripted microphone and the host's
// scripted clock. One conversation from a first start to a restart.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "GameAsset/Scripts/UI/MainScene.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/Microphone.h"
#include "support/app/HostHarness.h"
#include "tools/local_backend/LocalBackend.h"
#include "tools/tts_audio/TtsAudio.h"
#include "tools/voice_terminal/Controller.h"

namespace voiceterm {
namespace {

using localbackend::LocalBackend;
using voice::SettingsKeys;

const std::filesystem::path kAssets = std::filesystem::path(QV_SOURCE_DIR) / "GameAsset" / "Data";

// Silence, then a second and a half of voice from 1.5 s after the recording starts.
float Speech(double t) {
  if (t < 1.5 || t > 3.0) return 0;
  // A 220 Hz sine at half of full scale.
  return 0.5f * static_cast<float>(std::sin(2 * 3.14159265 * 220 * t));
}

// Push-to-talk has an address of its own. Both point at the one backend here, so the test tells
// the two kinds of upload apart by their path.
host::AppSettings Settings(const LocalBackend& b) {
  host::AppSettings s;
  s.backendBaseUrl = b.BaseUrl();
  s.pushToTalkBaseUrl = b.BaseUrl();
  return s;
}

// One run of the app: the scene, the key controller and two silent players on the harness clock.
// Building a second App on the same harness stands for starting the program again, so the first
// has to be gone by then.
class App {
 public:
  explicit App(qvtest::HostHarness& h) : h_(h) {
    // The terms are loaded before the scene is built, and the greeting check below reads its text
    // from the same table.
    h.localization().LoadFile(kAssets / voice::MainScene::kTermsFileName);
    voice::MainSceneOptions o;
    o.assetFolder = kAssets;
    o.speechPlayer = &speech;
    o.greetingPlayer = &greeting;
    scene = std::make_unique<voice::MainScene>(h.host(), o);
    // Fixes the system language, so that the language chosen on a first start does not depend on
    // the machine running the test.
    scene->speaker->systemLanguageName = [] { return std::string("English (United States)"); };
    keys = std::make_unique<Controller>(h.host(), *scene);
  }
  ~App() {
    // The controller was built on a reference to the scene, so it goes first.
    keys.reset();
    scene.reset();
  }
  bool Until(const std::function<bool()>& done, int frames = 3000) { return h_.RunUntil(done, frames); }
  // True when no turn, speech fetch, playback or greeting is going on. It can also hold before a
  // turn has begun, so after the first typed turn the waits for a reply check the dialogue size as
  // well.
  bool Quiet() const {
    return !scene->chat->IsTurnRunning() && !scene->chat->isSpeaking &&
           !scene->chat->IsSpeechFetchRunning() && !speech.isPlaying() &&
           !scene->character->IsGreetingRunning();
  }
  const voice::DialogueMessageExpand& Last() const { return scene->chat->dialogueList.back(); }

  // Member order matters: the players' initialisers read h_, and the scene keeps pointers to the
  // players, so they are declared before it and destroyed after it.
  qvtest::HostHarness& h_;
  host::NullAudioPlayer speech{h_.clock()};
  host::NullAudioPlayer greeting{h_.clock()};
  std::unique_ptr<voice::MainScene> scene;
  std::unique_ptr<Controller> keys;
};

// The newest chat request's body, an array of messages, or a null value when no chat request was
// made.
nlohmann::json LastChat(const LocalBackend& b) {
  auto chats = b.RequestsTo("/chat");
  return chats.empty() ? nlohmann::json() : nlohmann::json::parse(chats.back().body);
}

// Message 0 is the system message. At least one chat request must have been made.
std::string SystemText(const LocalBackend& b) { return LastChat(b)[0]["content"]; }

TEST(AppEndToEnd, FromFirstStartThroughEveryInputToARestart) {
  LocalBackend backend;
  // Replies with a real MPEG tone so that the app's decoder has something to decode. The voice is
  // ignored here; the test reads it from the recorded requests instead.
  backend.SetTtsHandler([](const std::string& text, const std::string&) {
    auto mpeg = voice::tts::MakeToneMpeg(text).mpeg;
    return std::optional<std::string>(std::string(mpeg.begin(), mpeg.end()));
  });
  // The backend runs before Settings asks for its address two lines on.
  backend.Start();
  host::ScriptedMicrophone mic(Speech);  // outlives the harness, whose host polls it
  qvtest::HostHarness h(qvtest::eHttpKind::Real, Settings(backend));
  h.SetMicrophone(&mic);
  // Declared outside the block because it has to outlive the first App for the comparison after
  // the restart.
  std::vector<voice::DialogueMessageExpand> before;
  {
    App app(h);
    auto& s = *app.scene;

    // ---- start-up: sound off, the stored (default) character handed over, language
    // resolved from the system language, then the intro ends in the chat view.
    h.Frame();
    EXPECT_TRUE(s.main->isMute);
    EXPECT_EQ(s.textAudio->text(), "Off");
    EXPECT_EQ(s.character->index, 2);
    EXPECT_EQ(s.chat->RoleData, &s.characters[2].role);
    EXPECT_EQ(s.chat->_Animator, s.character->AnimatorOf(2));
    EXPECT_EQ(SettingsKeys::Language, "English");
    EXPECT_EQ(h.preferences().GetString(SettingsKeys::GAME_LANGUAGE), "English");
    EXPECT_EQ(app.keys->Mode(), eMode::Intro);
    ASSERT_TRUE(app.Until([&] { return app.keys->Mode() == eMode::Chat; }));
    EXPECT_FLOAT_EQ(s.groupMain->alpha, 1);

    // ---- a typed turn: persona and language rule, reply shown, nothing spoken.
    app.keys->Type("Hi ");
    // Typing appends to the input field, so the two parts are sent as one message, "Hi there".
    app.keys->Type("there");
    app.keys->Press(eKey::Enter);
    ASSERT_TRUE(app.Until([&] { return app.Quiet(); }));
    EXPECT_EQ(s.aiText->text(), "You said: Hi there");
    std::string system = SystemText(backend);
    // rfind with position 0 can match only at the start, so this checks that the system text
    // begins with the persona.
    EXPECT_EQ(system.rfind(s.characters[2].role.prompt, 0), 0u) << system;
    EXPECT_NE(system.find("communicate in English.\r\n"), std::string::npos);
    EXPECT_TRUE(backend.RequestsTo("/tts").empty());

    // ---- sound on, then a hands-free turn from the microphone, spoken in the voice.
    app.keys->Press(eKey::Sound);
    EXPECT_FALSE(s.main->isMute);
    // The stored number runs against its key's name: 1 is saved while isMute is false, and 0
    // further down while it is true.
    EXPECT_EQ(h.preferences().GetInt(SettingsKeys::GAME_MUTE), 1);
    // Set before the recording starts, so the answer is in place whenever the upload arrives.
    backend.SetRecognisedText("spoken hands-free");
    app.keys->Press(eKey::HandsFree);
    EXPECT_TRUE(s.main->isAutoRecord);
    ASSERT_TRUE(app.Until([&] {
      // Each turn adds two entries, the user's and the reply. The typed turn left 0 and 1, so this
      // one fills 2 and 3. Waiting for Idle as well lets the recorder finish its cycle before the
      // next key.
      return s.chat->dialogueList.size() == 4 && app.Quiet() &&
             s.repeat->currentState() == voice::RepeatStates::Idle;
    }));
    EXPECT_EQ(s.chat->dialogueList[2].content, "spoken hands-free");
    EXPECT_EQ(s.chat->dialogueList[3].content, "You said: spoken hands-free");
    ASSERT_EQ(backend.RequestsTo("/recog").size(), 1u);
    EXPECT_EQ(backend.RequestsTo("/recog")[0].Header("Content-Type"), "audio/wav");
    auto tts = backend.RequestsTo("/tts");
    ASSERT_FALSE(tts.empty());
    // However many speech requests the reply took, each has to name the current voice.
    for (const auto& r : tts) EXPECT_EQ(r.query.at("speaker"), SettingsKeys::LanguageSpeaker);
    EXPECT_FALSE(app.speech.played().empty());

    // ---- push-to-talk (hands-free off first: one capture device).
    app.keys->Press(eKey::HandsFree);
    EXPECT_EQ(s.repeat->currentState(), voice::RepeatStates::Stop);
    backend.SetRecognisedText("pushed to talk");
    app.keys->Press(eKey::PushToTalk);
    EXPECT_TRUE(s.record->isRecording);
    // The scripted voice lasts from 1.5 to 3.0 s, so 3.2 s of recording holds all of it and 0.2 s
    // of silence.
    h.RunFor(3.2);
    app.keys->Press(eKey::PushToTalk);
    ASSERT_TRUE(app.Until([&] { return s.chat->dialogueList.size() == 6 && app.Quiet(); }));
    // Push-to-talk uploads to /api/recog, so the earlier hands-free upload to /recog does not
    // count here.
    EXPECT_EQ(backend.RequestsTo("/api/recog").size(), 1u);
    EXPECT_EQ(s.chat->dialogueList[4].content, "pushed to talk");

    // ---- language and voice: German, its second voice; the next turn uses both.
    app.keys->Press(eKey::Settings);
    ASSERT_TRUE(app.Until([&] { return app.keys->Mode() == eMode::Speaker; }));
    EXPECT_EQ(s.dropLanguage->options()[static_cast<size_t>(s.dropLanguage->value())], "English");
    app.keys->Press(eKey::Up);
    app.keys->Press(eKey::Up);
    EXPECT_EQ(s.dropLanguage->options()[static_cast<size_t>(s.dropLanguage->value())], "German");
    app.keys->Press(eKey::Right);
    // The voice takes effect with the key itself, before Enter closes the view.
    EXPECT_EQ(SettingsKeys::LanguageSpeaker, "de-AT-JonasNeural");
    app.keys->Press(eKey::Enter);
    ASSERT_TRUE(app.Until([&] { return app.keys->Mode() == eMode::Chat; }));
    // Taken before the turn, so that the larger count below proves the last request belongs to
    // this turn and not to an earlier one.
    size_t ttsBefore = backend.RequestsTo("/tts").size();
    app.keys->Say("Wie geht es dir?");
    ASSERT_TRUE(app.Until([&] { return app.Quiet() && s.chat->dialogueList.size() == 8; }));
    EXPECT_NE(SystemText(backend).find("communicate in German.\r\n"), std::string::npos);
    tts = backend.RequestsTo("/tts");
    ASSERT_GT(tts.size(), ttsBefore);
    EXPECT_EQ(tts.back().query.at("speaker"), "de-AT-JonasNeural");

    // ---- another character: greets in the voice, and its persona opens the next request.
    app.keys->Press(eKey::Characters);
    ASSERT_TRUE(app.Until([&] { return app.keys->Mode() == eMode::Select; }));
    size_t greetingsBefore = backend.RequestsTo("/tts").size();
    app.keys->Press(eKey::Right);
    // The first start had character 2, and one step to the right selects 3 at once; the greeting
    // follows over later frames.
    EXPECT_EQ(s.character->index, 3);
    ASSERT_TRUE(app.Until([&] { return !s.character->IsGreetingRunning(); }));
    auto greetingRequest = backend.RequestsTo("/tts");
    // A greeting is exactly one speech request, unlike a reply, for which only a larger count is
    // asked.
    ASSERT_EQ(greetingRequest.size(), greetingsBefore + 1);
    EXPECT_EQ(greetingRequest.back().query.at("speaker"), "de-AT-JonasNeural");
    EXPECT_EQ(greetingRequest.back().query.at("text"),
              h.localization().GetTranslation(s.characters[3].greetingTerm));
    // Greetings have their own player, so the replies spoken earlier do not appear in this list.
    EXPECT_EQ(app.greeting.played().size(), 1u);
    EXPECT_EQ(app.greeting.outputAudioMixerGroup, s.characters[3].outputBus);
    app.keys->Press(eKey::Escape);
    ASSERT_TRUE(app.Until([&] { return app.keys->Mode() == eMode::Chat; }));
    app.keys->Say("Who are you?");
    ASSERT_TRUE(app.Until([&] { return app.Quiet() && s.chat->dialogueList.size() == 10; }));
    EXPECT_EQ(SystemText(backend).rfind(s.characters[3].role.prompt, 0), 0u);

    // ---- sound off: replies are only shown.
    app.keys->Press(eKey::Sound);
    EXPECT_TRUE(s.main->isMute);
    EXPECT_EQ(h.preferences().GetInt(SettingsKeys::GAME_MUTE), 0);
    size_t ttsMuted = backend.RequestsTo("/tts").size();
    app.keys->Say("Quiet now");
    ASSERT_TRUE(app.Until([&] { return app.Quiet() && s.chat->dialogueList.size() == 12; }));
    EXPECT_EQ(s.aiText->text(), "You said: Quiet now");
    // An unchanged count shows that nothing was fetched at all, not merely that nothing was
    // played.
    EXPECT_EQ(backend.RequestsTo("/tts").size(), ttsMuted);

    // ---- quit: the dialogue is saved as on focus loss.
    app.keys->Quit();
    EXPECT_TRUE(app.keys->QuitRequested());
    // A copy, since the scene and its dialogue list end with this block.
    before = s.chat->dialogueList;
  }

  // ---- restart: history, character, language, voice and sound come back.
  SettingsKeys::Language = SettingsKeys::DEFAULT_LANGUAGE;
  // These are static values that outlive the App. Without the reset they would still hold German
  // and its voice, and the checks below would pass even if nothing had been stored.
  SettingsKeys::LanguageSpeaker = SettingsKeys::DEFAULT_LANGUAGE_SPEAKER;
  h.Restart();
  App again(h);
  h.Frame();
  // Compares the whole list, so order and every compared field of the 12 entries must survive the
  // save and load.
  EXPECT_EQ(again.scene->chat->dialogueList, before);
  EXPECT_EQ(again.scene->character->index, 3);
  EXPECT_EQ(SettingsKeys::Language, "German");
  EXPECT_EQ(SettingsKeys::LanguageSpeaker, "de-AT-JonasNeural");
  EXPECT_TRUE(again.scene->main->isMute);
  ASSERT_TRUE(again.Until([&] { return again.keys->Mode() == eMode::Chat; }));
  again.keys->Say("Still there?");
  ASSERT_TRUE(again.Until([&] { return again.Quiet() && again.scene->chat->dialogueList.size() == 14; }));
  auto window = LastChat(backend);
  // One system message, the 12 restored entries and the new question. The reply is the dialogue's
  // 14th entry and did not exist when the request was sent.
  EXPECT_EQ(window.size(), 1u + 13u);  // the reloaded entries are part of the window
  // Entry 0 is the system message, so entry 1 is the oldest message of the first run.
  EXPECT_EQ(window[1]["content"], "Hi there");
}

}  // namespace
}  // namespace voiceterm
