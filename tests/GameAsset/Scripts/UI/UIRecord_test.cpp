/*
 * Exercises push-to-talk from button press to recognised text, with a scripted microphone, a real
 * HTTP client and a local backend. StartRecoed begins a capture; EndRecord stops it, writes the
 * clip to a WAV file, posts it to /api/recog and passes the reply to the chat. Holds that are too
 * short are dropped, and long ones are ended by a timer. The hands-free machine uses the same
 * microphone, so it has to pause during a recording and calibrate again afterwards.
 */
#include "GameAsset/Scripts/UI/UIRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/Microphone.h"
#include "platform/ui/Animator.h"
#include "support/app/AudioPeers.h"
#include "support/app/CaptureScene.h"
#include "support/app/HostHarness.h"
#include "tools/local_backend/LocalBackend.h"

namespace voice {
namespace {

using qvtest::HostHarness;
using S = RepeatStates;

// Drops the line ending a program puts after its output, so that the text can be compared
// directly.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

class PushToTalk : public ::testing::Test {
 protected:
  // The signal swings between 0.1 and 0.5 and never reaches zero, so recorded samples can be told
  // from the silence in the unused part of a clip.
  explicit PushToTalk(host::RingMicrophone::Options options = {})
      : mic([](double t) { return 0.3f + 0.2f * static_cast<float>(std::sin(t * 700)); }, options) {
    // The backend has to run before its base URL is put into the settings.
    backend.Start();
    backend.SetRecognisedText("good morning");
    host::AppSettings settings;
    settings.backendBaseUrl = backend.BaseUrl();
    // Both services share one server, so the tests tell them apart by path: /api/recog for
    // push-to-talk and /recog for the other.
    settings.pushToTalkBaseUrl = backend.BaseUrl();
    h = std::make_unique<HostHarness>(qvtest::eHttpKind::Real, settings);
    h->SetMicrophone(&mic);
    scene = std::make_unique<qvtest::CaptureScene>(h->host());
    auto& panel = h->host().CreateObject("Record");
    talkingVis = &h->host().CreateObject("TalkingVis", &panel);
    // The visualiser and the waiting circle start hidden and the button shown, the state a
    // finished or dropped recording must come back to.
    talkingVis->SetActive(false);
    button = &h->host().CreateObject("TalkButton", &panel);
    waiting = &h->host().CreateObject("Waiting", &panel);
    waiting->SetActive(false);
    animator = &h->host().CreateObject("Character").AddComponent<host::Animator>();
    rec = &panel.AddComponent<UIRecord>();
    rec->ChatControl = scene->chat;
    rec->Spectrum = scene->meter;
    rec->_Animator = animator;
    rec->TalkingVis = talkingVis;
    rec->TalkingButton = button;
    rec->WaitingCircle = waiting;
    rec->Repeat = scene->machine;
    // The first frame runs after all of the component's references are set.
    h->Frame();
  }
  // The host and its HTTP client go first, while the server they talk to is still running.
  ~PushToTalk() override {
    h.reset();
    backend.Stop();
  }

  // Holds the talk button for `seconds` of host time.
  void Hold(double seconds) {
    rec->StartRecoed();
    h->RunFor(seconds);
    rec->EndRecord();
  }
  // A dropped hold writes no file here, so its existence also tells whether a recording was sent.
  std::filesystem::path WavPath() const { return h->dataPath() / "Audio" / "test.wav"; }

  localbackend::LocalBackend backend;
  host::ScriptedMicrophone mic;
  std::unique_ptr<HostHarness> h;
  std::unique_ptr<qvtest::CaptureScene> scene;
  host::GameObject* talkingVis;
  host::GameObject* button;
  host::GameObject* waiting;
  host::Animator* animator;
  UIRecord* rec;
};

TEST_F(PushToTalk, ATwoSecondHoldPostsTheWholeClipForRecognition) {
  rec->StartRecoed();
  EXPECT_TRUE(rec->isRecording);
  EXPECT_TRUE(animator->GetBool("Listen"));
  EXPECT_TRUE(talkingVis->activeSelf());
  EXPECT_TRUE(h->log().Contains("Start recording..."));
  h->RunFor(2.0);
  rec->EndRecord();
  // No frame has run since the release: the controls must already show waiting, and the microphone
  // must be free, before any reply arrives.
  EXPECT_FALSE(animator->GetBool("Listen"));
  EXPECT_FALSE(talkingVis->activeSelf());
  EXPECT_FALSE(button->activeSelf());
  EXPECT_TRUE(waiting->activeSelf());
  EXPECT_FALSE(mic.IsRecording(""));
  EXPECT_TRUE(h->log().Contains("Stop recording."));

  // The request runs over a real connection, so the test steps frames until the reply reaches the
  // chat rather than for a fixed time.
  ASSERT_TRUE(h->RunUntil([&] { return !scene->Heard().empty(); }));
  EXPECT_EQ(scene->Heard(), std::vector<std::string>{"good morning"});
  EXPECT_TRUE(button->activeSelf());
  EXPECT_FALSE(waiting->activeSelf());
  EXPECT_TRUE(h->log().Contains(R"("text":"good morning")"));  // the reply body is logged
  EXPECT_TRUE(backend.RequestsTo("/recog").empty());

  auto requests = backend.RequestsTo("/api/recog");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Content-Type"), "audio/wav");
  std::vector<uint8_t> file = qvtest::ReadAll(WavPath());
  // 20 seconds of 16000 samples at 2 bytes make 640000 bytes, and the WAV header adds 44. The clip
  // is sent at full length however short the hold was.
  EXPECT_EQ(file.size(), 640044u);  // all 20 seconds at 16 kHz
  EXPECT_EQ(requests[0].body, std::string(file.begin(), file.end()));
  std::vector<int16_t> samples = qvtest::WavSamples(file);
  ASSERT_EQ(samples.size(), 320000u);
  // Sample 16000 lies one second in, within the two-second hold. Sample 48000 lies three seconds
  // in, which the recording never reached.
  EXPECT_NE(samples[16000], 0);      // the hold
  EXPECT_EQ(samples[16000 * 3], 0);  // after the release: silence
  // Where the program is installed, an independent reader confirms the sample rate and count in
  // the header.
  if (qvtest::HaveProgram("soxi")) {
    EXPECT_EQ(Trimmed(qvtest::RunProgram({"soxi", "-r", WavPath().string()}).output), "16000");
    EXPECT_EQ(Trimmed(qvtest::RunProgram({"soxi", "-s", WavPath().string()}).output), "320000");
  }
}

TEST_F(PushToTalk, HoldsUnderASecondSendNothing) {
  for (double seconds : {0.5, 0.8}) {
    SCOPED_TRACE(seconds);
    Hold(seconds);
    EXPECT_FALSE(rec->isRecording);
    EXPECT_FALSE(animator->GetBool("Listen"));
    EXPECT_TRUE(button->activeSelf());
    EXPECT_FALSE(waiting->activeSelf());
    EXPECT_FALSE(mic.IsRecording(""));
  }
  // Gives a request sent by mistake time to arrive before the backend is checked.
  h->RunFor(2);
  EXPECT_FALSE(std::filesystem::exists(WavPath()));
  EXPECT_TRUE(backend.Requests().empty());
}

TEST_F(PushToTalk, ALongHoldIsSentAtNineteenSecondsAndTheLateReleaseFindsNothing) {
  rec->StartRecoed();
  // The automatic end falls at 19 seconds, before the 20-second clip is full: at 18.9 s the
  // recording still runs, and at 19.1 s it has been sent.
  h->RunFor(18.9);
  EXPECT_TRUE(rec->isRecording);
  h->RunFor(0.2);
  EXPECT_FALSE(rec->isRecording);
  ASSERT_TRUE(h->RunUntil([&] { return !scene->Heard().empty(); }));
  h->RunFor(5.9);
  // By now the recording has long been sent, so this release must not post it again, but it still
  // has to leave Listen cleared.
  rec->EndRecord();
  EXPECT_FALSE(animator->GetBool("Listen"));
  h->RunFor(1);
  EXPECT_EQ(backend.RequestsTo("/api/recog").size(), 1u);
  EXPECT_EQ(qvtest::ReadAll(WavPath()).size(), 640044u);
}

TEST_F(PushToTalk, APressDuringARecordingSchedulesNoSecondEnd) {
  rec->StartRecoed();
  h->RunFor(5);
  rec->StartRecoed();  // ignored: its end would fall at 24 seconds
  h->RunFor(1);
  rec->EndRecord();
  ASSERT_TRUE(h->RunUntil([&] { return scene->Heard().size() == 1; }));
  h->RunFor(4);
  // A stray end from the ignored press would fall at 24 seconds, and one left over from the first
  // press at 19. The next 15 seconds run to about 25, so either would cut this recording short.
  rec->StartRecoed();  // a new recording at about 10 seconds
  h->RunFor(15);
  EXPECT_TRUE(rec->isRecording);
  rec->EndRecord();
  ASSERT_TRUE(h->RunUntil([&] { return scene->Heard().size() == 2; }));
  EXPECT_EQ(backend.RequestsTo("/api/recog").size(), 2u);
}

TEST_F(PushToTalk, TheMeterFollowsTheNewestSamplesWhileRecording) {
  rec->StartRecoed();
  // A few frames put more than ten samples into the clip, so the offset below does not go
  // negative.
  h->Frames(5);
  std::vector<float> newest(10);
  ASSERT_TRUE(rec->audioClip->GetData(newest, mic.GetPosition("") - 10));
  EXPECT_EQ(scene->meter->Spects, newest);
  rec->EndRecord();
}

TEST_F(PushToTalk, ARunningHandsFreeMachineWaitsForTheRecordingAndComesBack) {
  // Restart leads through calibration to Idle, so the machine is really listening when the button
  // is pressed.
  scene->machine->SetCurrentState(S::Restart);
  ASSERT_TRUE(h->RunUntil([&] { return scene->machine->state == S::Idle; }, 40));

  // A dropped hold hands the machine straight back.
  rec->StartRecoed();
  EXPECT_EQ(scene->machine->state, S::Pause);
  ASSERT_NE(rec->audioClip, nullptr);
  EXPECT_EQ(rec->audioClip->frequency(), 16000);
  h->RunFor(0.5);
  rec->EndRecord();
  // Nothing was sent, so there is no turn to wait for and the machine calibrates within the
  // release itself.
  EXPECT_EQ(scene->machine->state, S::Calibrating);
  EXPECT_TRUE(mic.IsRecording(""));
  // The listening clip runs at 10000 Hz and the push-to-talk clip at 16000 Hz, so the rate shows
  // which of the two has the microphone.
  EXPECT_EQ(scene->machine->AudioSouceListen->clip()->frequency(), 10000);
  ASSERT_TRUE(h->RunUntil([&] { return scene->machine->state == S::Idle; }, 40));

  // A sent hold leaves it waiting for the turn's end.
  rec->StartRecoed();
  h->RunFor(2);
  rec->EndRecord();
  EXPECT_EQ(scene->machine->state, S::Pause);
  ASSERT_TRUE(h->RunUntil([&] { return !scene->Heard().empty(); }));
  EXPECT_EQ(scene->machine->state, S::Pause);  // the turn runs
  // The machine keeps the states it was given. Searching from this point skips the earlier
  // calibrations and still finds one that has passed by the time it is polled.
  const size_t before = scene->machine->written.size();
  ASSERT_TRUE(h->RunUntil([&] { return scene->machine->WrittenSince(before, S::Calibrating); }));
  EXPECT_TRUE(backend.RequestsTo("/recog").empty());
}

TEST_F(PushToTalk, HandsFreeSwitchedOnDuringARecordingWaitsForIt) {
  rec->StartRecoed();
  scene->machine->SetCurrentState(S::Restart);
  // The recording already holds the microphone, so the machine turns the restart into a pause
  // instead of opening its own capture.
  h->Frame();
  EXPECT_EQ(scene->machine->state, S::Pause);
  h->RunFor(1.5);
  EXPECT_TRUE(rec->isRecording);
  EXPECT_EQ(rec->audioClip->frequency(), 16000);
  rec->EndRecord();
  const size_t before = scene->machine->written.size();
  ASSERT_TRUE(h->RunUntil([&] { return scene->machine->WrittenSince(before, S::Calibrating); }));
  // The waiting machine neither repeated nor lost the recording: one request was made and one text
  // heard.
  EXPECT_EQ(backend.RequestsTo("/api/recog").size(), 1u);
  EXPECT_EQ(scene->Heard().size(), 1u);
}

TEST_F(PushToTalk, ARecordingEndedElsewhereDoesNotLeaveTheControlsStuck) {
  rec->StartRecoed();
  h->RunFor(1.5);
  mic.End("");  // e.g. the app was paused and the capture stopped
  // The release finds the capture already stopped. It must still reset the flag and the controls,
  // or the next press would be ignored as one made during a recording.
  rec->EndRecord();
  EXPECT_FALSE(rec->isRecording);
  EXPECT_FALSE(talkingVis->activeSelf());
  EXPECT_TRUE(button->activeSelf());
  rec->StartRecoed();
  EXPECT_TRUE(rec->isRecording);
  h->RunFor(1.5);
  rec->EndRecord();
  ASSERT_TRUE(h->RunUntil([&] { return !scene->Heard().empty(); }));
  // The interrupted recording was not posted; the single request belongs to the second one.
  EXPECT_EQ(backend.RequestsTo("/api/recog").size(), 1u);
}

TEST_F(PushToTalk, AFailedRecognitionReachesTheChatAsAnError) {
  backend.InjectFault("/api/recog", {0, 503, std::nullopt, false});
  Hold(1.5);
  // The backend counts the request before the page has handled the reply, so the wait also needs
  // the button to be back.
  ASSERT_TRUE(h->RunUntil(
      [&] { return backend.RequestsTo("/api/recog").size() == 1 && button->activeSelf(); }));
  EXPECT_TRUE(h->log().Contains("HTTP error 503"));
  // A failed recognition must not reach the chat as something the user said.
  EXPECT_TRUE(scene->Heard().empty());
  EXPECT_TRUE(button->activeSelf());
  EXPECT_FALSE(waiting->activeSelf());
}

class PushToTalkWithoutPermission : public PushToTalk {
 protected:
  PushToTalkWithoutPermission() : PushToTalk(Denying()) {}
  // Static because its result is needed as an argument for the base constructor, before this
  // object's own part exists.
  static host::RingMicrophone::Options Denying() {
    host::RingMicrophone::Options o;
    o.permissionGranted = false;
    o.grantOnRequest = false;
    return o;
  }
};

TEST_F(PushToTalkWithoutPermission, APressOnlyAsksAndAReleaseOnlyClearsListen) {
  rec->StartRecoed();
  EXPECT_TRUE(
      h->log().Contains("android.permission.RECORD_AUDIO PermissionCallbacks_PermissionDenied"));
  EXPECT_FALSE(rec->isRecording);
  EXPECT_FALSE(mic.IsRecording(""));
  // Two seconds is longer than the shortest hold that gets sent, so a missing request cannot be
  // put down to a short press.
  h->RunFor(2);
  // The refused press never set Listen, so it is set by hand to make the effect of the release
  // visible.
  animator->SetBool("Listen", true);
  rec->EndRecord();
  EXPECT_FALSE(animator->GetBool("Listen"));
  EXPECT_TRUE(button->activeSelf());
  EXPECT_TRUE(backend.Requests().empty());
}

}  // namespace
}  // namespace voice
