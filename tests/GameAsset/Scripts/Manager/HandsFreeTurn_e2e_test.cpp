// One spoken turn from end to end against the local backend on loopback: the machine
// hears an utterance, posts it for recognition, the chat pipeline sends the text to the
// chat endpoint, speaks the reply chunk by chunk (MPEG from the backend, decoded, played
// on the null player over the scripted clock), and only then hands the machine back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Manager/RepeatStateMachine.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/Microphone.h"
#include "support/app/CaptureScene.h"
#include "support/app/HostHarness.h"
#include "tools/local_backend/LocalBackend.h"

namespace voice {
namespace {

using qvtest::HostHarness;
using S = RepeatStates;

TEST(HandsFreeTurn, TheMachineListensAgainOnlyAfterTheSpokenReplyHasPlayed) {
  localbackend::LocalBackend backend;
  backend.Start();
  backend.SetRecognisedText("How are you today? Tell me something nice.");
  backend.SetTtsHandler(localbackend::LocalBackend::DefaultTtsHandler());
  host::AppSettings settings;
  settings.backendBaseUrl = backend.BaseUrl();
  host::ScriptedMicrophone mic(
      qvtest::MarkedSignal(10000, [](double t) { return t >= 2.0 && t < 3.0 ? 0.8f : 0.04f; }));
  {
    std::unique_ptr<host::NullAudioPlayer> speaker;  // outlives the host that uses it
    HostHarness h(qvtest::eHttpKind::Real, settings);
    speaker = std::make_unique<host::NullAudioPlayer>(h.clock());
    h.SetMicrophone(&mic);
    qvtest::CaptureScene scene(h.host());
    scene.chat->SpeechPlayer = speaker.get();
    scene.chat->UpdateSpeakAttributes(false);  // speech output on
    auto& m = *scene.machine;
    m.SetCurrentState(S::Restart);

    ASSERT_TRUE(h.RunUntil([&] { return !scene.Heard().empty(); }, 300));
    const size_t paused = m.written.size();
    ASSERT_EQ(m.written.back(), S::Pause);
    double lastPlaying = -1;
    bool pausedWhilePlaying = true;
    ASSERT_TRUE(h.RunUntil(
        [&] {
          if (speaker->isPlaying()) {
            lastPlaying = h.clock().Now();
            pausedWhilePlaying = pausedWhilePlaying && m.state == S::Pause;
          }
          return m.WrittenSince(paused, S::Calibrating);
        },
        3000));
    EXPECT_GE(speaker->played().size(), 1u);
    EXPECT_GT(lastPlaying, 0);
    EXPECT_TRUE(pausedWhilePlaying);
    EXPECT_FALSE(speaker->isPlaying());
    EXPECT_EQ(backend.RequestsTo("/chat").size(), 1u);
    EXPECT_EQ(backend.RequestsTo("/tts").size(), speaker->played().size());
    EXPECT_EQ(scene.Heard(),
              std::vector<std::string>{"How are you today? Tell me something nice."});

    // Calibrated afresh, it waits for the next utterance; the turn ended once.
    h.Frames(30);
    EXPECT_EQ(m.state, S::Idle);
    EXPECT_EQ(std::count(m.written.begin() + static_cast<std::ptrdiff_t>(paused), m.written.end(),
                         S::Calibrating),
              1);
    h.Frames(60);
    EXPECT_EQ(backend.RequestsTo("/recog").size(), 1u);
  }
  backend.Stop();
}

}  // namespace
}  // namespace voice
