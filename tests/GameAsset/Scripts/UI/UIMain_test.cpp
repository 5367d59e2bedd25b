/*
 * Builds the main scene on a fake HTTP layer, a silent microphone and null audio players, then
 * calls UIMain's methods and reads the widgets, preferences and fades that result. Screen does the
 * wiring: microphone and stored settings go in before the scene is made, and one frame runs before
 * a test looks at it. Fades are checked against the harness clock, with Mark setting the origin
 * and RunTo stepping frames to an offset from it. Where speech is needed, the test answers the
 * chat request first and the audio request after it.
 */
#include "GameAsset/Scripts/UI/UIMain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "GameAsset/Scripts/UI/MainScene.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/Microphone.h"
#include "support/app/HostHarness.h"
#include "support/app/Mp3Fixture.h"

namespace voice {
namespace {

const std::filesystem::path kAssets = std::filesystem::path(QV_SOURCE_DIR) / "GameAsset" / "Data";

// Screen uses the fake HTTP layer, so nothing has to listen at this loopback address. An empty
// store link stands for one that is not configured.
host::AppSettings Settings(std::string storeLink = "") {
  host::AppSettings s;
  s.backendBaseUrl = "http://127.0.0.1:9";
  s.storeLink = std::move(storeLink);
  return s;
}

// Member order matters here: the microphone is declared before the harness that keeps its address,
// and the players after the harness whose clock they take.
struct Screen {
  // A `storedMute` of -1 leaves the key unwritten, as on a first start. The stored value runs
  // opposite to isMute: 1 means speech is on and 0 means it is off.
  explicit Screen(int storedMute = -1, host::AppSettings settings = Settings(),
                  host::RingMicrophone::Options micOptions = {})
      : mic([](double) { return 0.0f; }, micOptions),
        h(qvtest::eHttpKind::Fake, std::move(settings)) {
    // The microphone and the preference must be set before the scene is built, because it takes up
    // the stored speech setting as it starts.
    h.SetMicrophone(&mic);
    if (storedMute != -1) h.preferences().SetInt(SettingsKeys::GAME_MUTE, storedMute);
    MainSceneOptions o;
    o.assetFolder = kAssets;
    o.speechPlayer = &speech;
    o.greetingPlayer = &greeting;
    o.memoryOpener = voice::OpenNoMemoryStore;  // no embedding requests among the answered ones
    scene = std::make_unique<MainScene>(h.host(), o);
    // Lets the scene start up, so that tests can read its state right after construction.
    h.Frame();
  }
  // The scene uses the host and both players through borrowed references, so it is torn down
  // before them.
  ~Screen() { scene.reset(); }
  // The 1e-9 absorbs rounding in the summed frame times, which could otherwise cost an extra
  // frame. The clock may still end up to a frame beyond the target.
  void RunTo(double seconds) {  // runs frames until the clock reads `seconds` since `mark`
    while (h.clock().Now() + 1e-9 < mark + seconds) h.Frame();
  }
  void Mark() { mark = h.clock().Now(); }
  // The main view accepts input once its fade-in is complete, so that flag marks the end of the
  // intro. A failed ASSERT leaves this helper but not the calling test.
  void SkipIntro() {
    ASSERT_TRUE(h.RunUntil([&] { return scene->groupMain->blocksRaycasts; }));
  }

  host::ScriptedMicrophone mic;
  qvtest::HostHarness h;
  host::NullAudioPlayer speech{h.clock()};
  host::NullAudioPlayer greeting{h.clock()};
  std::unique_ptr<MainScene> scene;
  double mark = 0;
};

TEST(MainScreenStartup, FirstStartHasSpeechOffAndTheSwitchShowsOff) {
  Screen s;
  EXPECT_TRUE(s.scene->main->isMute);
  EXPECT_TRUE(s.scene->chat->isMute);
  EXPECT_EQ(s.scene->textAudio->text(), "Off");
  EXPECT_EQ(s.scene->imageAudio->sprite(), s.scene->main->SpritesAudio[0]);
  // Off is the state the switch already rests in, so no animation is triggered; a stored On fires
  // ShowVolume instead.
  EXPECT_TRUE(s.scene->audioAni->FiredTriggers().empty());
  EXPECT_FALSE(s.scene->main->isAutoRecord);
  EXPECT_EQ(s.h.host().TargetFrameRate(), 30);
  EXPECT_EQ(UIMain::Instance, s.scene->main);
}

TEST(MainScreenStartup, StoredSpeechOnIsShownAndHandedToTheChat) {
  Screen s(1);
  EXPECT_FALSE(s.scene->main->isMute);
  EXPECT_FALSE(s.scene->chat->isMute);
  EXPECT_EQ(s.scene->textAudio->text(), "On");
  EXPECT_EQ(s.scene->audioAni->FiredTriggers(), (std::vector<std::string>{"ShowVolume"}));
}

TEST(MainScreenIntro, TheIntrosEndFadesTheMainViewIn) {
  Screen s;
  EXPECT_TRUE(s.scene->intro->gameObject().activeSelf());
  EXPECT_FLOAT_EQ(s.scene->groupMain->alpha, 0);
  s.SkipIntro();
  EXPECT_FALSE(s.scene->intro->gameObject().activeSelf());
  EXPECT_FLOAT_EQ(s.scene->groupMain->alpha, 1);
  // The fade starts after the intro, so at least both durations must have passed. The small margin
  // allows for rounding in the clock.
  EXPECT_GE(s.h.clock().Now(), s.scene->intro->animationSeconds + UIMain::kFadeSeconds - 1e-6);
}

// While the settings view is closed, SetVolumeState is not a toggle: a second call leaves speech
// off, and ShowVolume turns it on again. The chat's own mute flag and the stored value must follow
// each change.
TEST(MainScreenSound, OutsideTheSettingsViewTheSwitchAlwaysTurnsSpeechOff) {
  Screen s(1);
  auto& m = *s.scene->main;
  m.SetVolumeState();
  EXPECT_TRUE(m.isMute);
  EXPECT_TRUE(s.scene->chat->isMute);
  EXPECT_EQ(s.h.preferences().GetInt(SettingsKeys::GAME_MUTE), 0);
  EXPECT_EQ(s.scene->audioAni->FiredTriggers().back(), "ShowMute");
  m.SetVolumeState();  // still off
  EXPECT_TRUE(m.isMute);
  m.ShowVolume();
  EXPECT_FALSE(m.isMute);
  EXPECT_FALSE(s.scene->chat->isMute);
  EXPECT_EQ(s.h.preferences().GetInt(SettingsKeys::GAME_MUTE), 1);
  EXPECT_EQ(s.scene->textAudio->text(), "On");
}

TEST(MainScreenSound, InsideTheSettingsViewTheSwitchTogglesAndTheStoreAgrees) {
  Screen s;
  auto& m = *s.scene->main;
  m.SetVolumeSettingState();
  EXPECT_TRUE(m.IsSettingOpen());
  EXPECT_FALSE(s.scene->panelSpeaker->activeSelf());
  // Opening the settings delays the speaker panel by 0.1 s. The language list is filled when that
  // panel becomes active, so it is checked after the wait.
  s.h.RunFor(0.1);
  EXPECT_TRUE(s.scene->panelSpeaker->activeSelf()) << "the speaker panel follows 0.1 s later";
  EXPECT_FALSE(s.scene->dropLanguage->options().empty());
  // Speech starts off, so the first press turns it on. Three presses leave it on, which the hide
  // trigger below depends on.
  for (bool expectOn : {true, false, true}) {
    m.SetVolumeState();
    EXPECT_EQ(m.isMute, !expectOn);
    EXPECT_EQ(s.scene->chat->isMute, !expectOn);
    EXPECT_EQ(s.h.preferences().GetInt(SettingsKeys::GAME_MUTE), expectOn ? 1 : 0);
    EXPECT_EQ(s.scene->textAudio->text(), expectOn ? "On" : "Off");
  }
  m.HideSpeaker();  // speech is on: the plain hide trigger
  EXPECT_FALSE(s.scene->panelSpeaker->activeSelf());
  EXPECT_FALSE(m.IsSettingOpen());
  EXPECT_EQ(s.scene->audioAni->FiredTriggers().back(), "HideVolumeSetting");
  m.SetVolumeSettingState();
  // The settings view is open again, so this press toggles from on to off. Closing with speech off
  // uses the second hide trigger instead of the plain one.
  m.SetVolumeState();  // off again
  m.CloseSetting();
  EXPECT_EQ(s.scene->audioAni->FiredTriggers().back(), "HideVolumeSetting2");
  m.CloseSetting();  // closed: nothing more
  EXPECT_EQ(s.scene->audioAni->FiredTriggers().back(), "HideVolumeSetting2");
}

TEST(MainScreenSelection, OpeningWhileSpeakingStopsAtOnceAndFadesOnTheClock) {
  // An empty result means the tone could not be made with the external tools, and the test is
  // skipped. Three seconds of tone are long enough that playback does not end by itself before it
  // is stopped.
  std::string mp3 = qvtest::ToneMp3(3.0);
  if (mp3.empty()) GTEST_SKIP() << "sox/lame";
  Screen s(1);
  s.SkipIntro();
  auto& chat = *s.scene->chat;
  // Turns hands-free mode on, so that opening the selection has something to switch off.
  s.scene->main->ChangeTalkingState();
  ASSERT_TRUE(s.scene->main->isAutoRecord);
  chat.SendUserInput("tell me something long");
  // One user input leads to two requests in turn, the chat reply and then its speech. Waiting for
  // exactly one in flight makes sure each answer goes to the request it is meant for.
  ASSERT_TRUE(s.h.RunUntil([&] { return s.h.fakeHttp().InFlightCount() == 1; }));
  ASSERT_TRUE(
      s.h.fakeHttp().Answer({host::eHttpResult::Success, 200, R"({"reply":"Once upon a time"})"}));
  ASSERT_TRUE(s.h.RunUntil([&] { return s.h.fakeHttp().InFlightCount() == 1; }));
  ASSERT_TRUE(s.h.fakeHttp().Answer({host::eHttpResult::Success, 200, mp3}));
  ASSERT_TRUE(s.h.RunUntil([&] { return s.speech.isPlaying(); }));
  // Moves the camera away from its front pose of 0 and 0.5, so that its return can be seen.
  s.scene->camera->m_XAxis.Value = 90;
  s.scene->camera->m_YAxis.Value = 0.9f;

  s.Mark();
  s.scene->main->ShowSelectPanel();
  // No frame has run since the call, so speech, animation and hands-free mode must have stopped
  // within it.
  EXPECT_FALSE(s.speech.isPlaying());
  EXPECT_FALSE(chat._Animator->GetBool("Speak"));
  EXPECT_FALSE(s.scene->main->isAutoRecord);
  // The -1 default separates a stored 0 from a key that was never written.
  EXPECT_EQ(s.h.preferences().GetInt(SettingsKeys::GAME_AUTORECORD, -1), 0);
  EXPECT_EQ(s.scene->repeat->currentState(), RepeatStates::Stop);
  EXPECT_TRUE(s.scene->iconCall->activeSelf());
  EXPECT_FALSE(s.scene->iconStopCall->activeSelf());
  // The times fit half-second fades: the main view starts at once and the selection after 0.8 s.
  // At 0.25 s the main view is about half gone, and at 1.05 s the selection, 0.25 s into its own
  // fade, is about half visible. The wide bounds leave room for frame steps.
  s.RunTo(0.25);
  EXPECT_GT(s.scene->groupMain->alpha, 0.3f) << "the main view fades out at once";
  EXPECT_LT(s.scene->groupMain->alpha, 0.7f);
  s.RunTo(0.6);
  EXPECT_FLOAT_EQ(s.scene->groupMain->alpha, 0);
  EXPECT_FALSE(s.scene->groupMain->blocksRaycasts);
  s.RunTo(0.79);
  EXPECT_FLOAT_EQ(s.scene->groupSelect->alpha, 0);
  s.RunTo(1.05);
  EXPECT_GT(s.scene->groupSelect->alpha, 0.3f);
  EXPECT_LT(s.scene->groupSelect->alpha, 0.7f);
  EXPECT_LT(s.scene->camera->m_XAxis.Value, 90);
  EXPECT_GT(s.scene->camera->m_XAxis.Value, 0);
  // A view that is still fading in must not take input yet.
  EXPECT_FALSE(s.scene->groupSelect->blocksRaycasts);
  s.RunTo(1.4);
  EXPECT_FLOAT_EQ(s.scene->groupSelect->alpha, 1);
  EXPECT_TRUE(s.scene->groupSelect->blocksRaycasts);
  EXPECT_FLOAT_EQ(s.scene->camera->m_XAxis.Value, 0);
  EXPECT_FLOAT_EQ(s.scene->camera->m_YAxis.Value, 0.5f);

  // Closing keeps the pose the user gave the camera during selection.
  s.scene->camera->m_XAxis.Value = 30;
  s.Mark();
  // The same timing in reverse: the selection fades first, and the main view is still invisible
  // just before 0.8 s.
  s.scene->main->HideSelectPanel();
  s.RunTo(0.79);
  EXPECT_FLOAT_EQ(s.scene->groupMain->alpha, 0);
  EXPECT_FLOAT_EQ(s.scene->groupSelect->alpha, 0);
  s.RunTo(1.4);
  EXPECT_FLOAT_EQ(s.scene->groupMain->alpha, 1);
  EXPECT_TRUE(s.scene->groupMain->blocksRaycasts);
  EXPECT_FLOAT_EQ(s.scene->camera->m_XAxis.Value, 30);
}

TEST(MainScreenSelection, ANewFadeCancelsThePendingFadeOfTheSameGroup) {
  Screen s;
  s.SkipIntro();
  s.scene->main->ShowSelectPanel();
  s.h.RunFor(0.3);
  // At 0.3 s the selection's fade-in is still waiting for its 0.8 s delay. Left pending, it would
  // run during the next two seconds and show the selection together with the main view.
  s.scene->main->HideSelectPanel();  // before the selection's delayed fade-in began
  s.h.RunFor(2);
  EXPECT_FLOAT_EQ(s.scene->groupSelect->alpha, 0);
  EXPECT_FALSE(s.scene->groupSelect->blocksRaycasts);
  EXPECT_FLOAT_EQ(s.scene->groupMain->alpha, 1);
  EXPECT_TRUE(s.scene->groupMain->blocksRaycasts);
}

TEST(MainScreenHandsFree, WithoutPermissionTheSwitchOnlyAsks) {
  host::RingMicrophone::Options mic;
  mic.permissionGranted = false;
  mic.grantOnRequest = true;
  Screen s(-1, Settings(), mic);
  // Without permission this call asks for it and leaves hands-free mode off, even though the
  // request is granted at once. It takes a second call to switch the mode on, and a third switches
  // it off.
  s.scene->main->ChangeTalkingState();
  EXPECT_FALSE(s.scene->main->isAutoRecord);
  EXPECT_TRUE(s.mic.HasPermission()) << "asked, and the user granted it";
  s.scene->main->ChangeTalkingState();
  EXPECT_TRUE(s.scene->main->isAutoRecord);
  EXPECT_FALSE(s.scene->iconCall->activeSelf());
  EXPECT_TRUE(s.scene->iconStopCall->activeSelf());
  EXPECT_EQ(s.scene->repeat->currentState(), RepeatStates::Calibrating);
  s.scene->main->ChangeTalkingState();
  EXPECT_EQ(s.scene->repeat->currentState(), RepeatStates::Stop);
  EXPECT_FALSE(s.scene->autoRecord->FindChild("Spinner")->activeSelf());
}

TEST(MainScreenSharing, ShareTextCarriesTheConfiguredLinkWhichOpensOnlyWhenSet) {
  {
    // UIMain::Instance is shared by all screens, so this one lives in its own block and is gone
    // before the next is built.
    Screen s(-1, Settings("https://store.example/details?id=org.quarnel.voice"));
    s.scene->main->Share();
    ASSERT_EQ(s.h.share().shared.size(), 1u);
    EXPECT_EQ(s.h.share().shared[0].subject, "Chat");
    EXPECT_EQ(s.h.share().shared[0].text,
              "The most efficient chat tool, come and use it with me! "
              "https://store.example/details?id=org.quarnel.voice");
    s.scene->main->FeedBack();
    EXPECT_EQ(s.h.share().opened,
              (std::vector<std::string>{"https://store.example/details?id=org.quarnel.voice"}));
  }
  Screen none;
  // Without a link, nothing is opened and the log gives the reason.
  none.scene->main->FeedBack();
  EXPECT_TRUE(none.h.share().opened.empty());
  EXPECT_TRUE(none.h.log().Contains("No store link configured"));
}

TEST(MainScreenMenu, MenuShowsAndHides) {
  Screen s;
  s.scene->main->ShowMenu();
  EXPECT_TRUE(s.scene->panelMenu->activeSelf());
  s.scene->main->HideMenu();
  EXPECT_FALSE(s.scene->panelMenu->activeSelf());
}

}  // namespace
}  // namespace voice
