// Real speech through the hands-free machine: espeak-ng speaks a sentence, sox pads it
// with silence, and the WAV-file microphone plays it on the scripted clock.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "GameAsset/Scripts/Manager/RepeatStateMachine.h"
#include "platform/audio/Microphone.h"
#include "platform/audio/WavFile.h"
#include "support/app/AudioPeers.h"
#include "support/app/CaptureScene.h"
#include "support/app/HostHarness.h"
#include "tools/local_backend/LocalBackend.h"

namespace voice {
namespace {

using qvtest::HostHarness;
using S = RepeatStates;
constexpr double kFrame = HostHarness::kFrame;

// Both times stay -1 when no sample qualifies or the file cannot be read, and the test's first
// assertions then fail.
struct Speech {
  std::string path;
  double onset = -1;  // first sample above the calibrated threshold, in seconds
  double end = -1;    // last sample at or above the end threshold
};

Speech MakeSpeech(const qvtest::TempFolder& dir) {
  Speech s;
  std::string raw = (dir / "raw.wav").string();
  s.path = (dir / "speech.wav").string();
  auto spoken = qvtest::RunProgram(
      {"espeak-ng", "-w", raw, "Hello there. Could you tell me what the weather is like today?"});
  EXPECT_EQ(spoken.exitCode, 0) << spoken.output;
  // Normalises the peak to -1 dB, then adds 2 s of silence before the speech and 3 s after it. The
  // machine needs the first for calibration and the second to notice that the speech has ended.
  auto padded = qvtest::RunProgram({"sox", raw, s.path, "norm", "-1", "pad", "2", "3"});
  EXPECT_EQ(padded.exitCode, 0) << padded.output;
  auto read = host::Wav::ReadFile(s.path);
  if (!read.clip) return s;
  auto samples = read.clip->data();
  const double rate = read.clip->frequency();
  // The index divided by the rate gives seconds because espeak-ng writes a single channel.
  for (size_t i = 0; i < samples.size(); ++i) {
    float a = std::fabs(samples[i]);
    if (s.onset < 0 && a > RepeatStateMachine::kMinThreshold)
      s.onset = static_cast<double>(i) / rate;
    // Overwritten by every loud enough sample, so the last one remains, whereas onset is set once.
    if (a >= 0.1f) s.end = static_cast<double>(i) / rate;
  }
  return s;
}

TEST(HandsFreeSpeech, ASpokenSentenceIsDetectedAsOneUtterance) {
  if (!qvtest::HaveProgram("espeak-ng") || !qvtest::HaveProgram("sox"))
    GTEST_SKIP() << "espeak-ng and sox are needed";
  qvtest::TempFolder dir;
  Speech speech = MakeSpeech(dir);
  ASSERT_GT(speech.onset, 1.5);  // after the calibration second
  ASSERT_GT(speech.end, speech.onset + 1);

  localbackend::LocalBackend backend;
  backend.Start();
  backend.SetRecognisedText("what is the weather like");
  host::AppSettings settings;
  settings.backendBaseUrl = backend.BaseUrl();
  {
    // Declared before h but filled after it, because it needs h's clock. Locals are destroyed in
    // reverse order, so h goes first.
    std::unique_ptr<host::WavFileMicrophone> mic;  // outlives the host that polls it
    HostHarness h(qvtest::eHttpKind::Real, settings);
    mic = std::make_unique<host::WavFileMicrophone>(h.clock(), speech.path);
    ASSERT_TRUE(mic->ok()) << mic->error();
    h.SetMicrophone(mic.get());
    qvtest::CaptureScene scene(h.host());
    RepeatStateMachine& m = *scene.machine;
    m.SetCurrentState(S::Restart);  // the file starts playing now, at clock 0

    double listenAt = -1, speakAt = -1;
    // The frame limit ends the loop if Speak is never reached.
    for (int frame = 0; frame < 400 && speakAt < 0; ++frame) {
      h.Frame();
      if (listenAt < 0 && m.state == S::Listen) listenAt = h.clock().Now();
      // Searches the history of written states, because Pause follows Speak within the same frame
      // and m.state would no longer show Speak.
      for (S s : scene.machine->written)
        if (s == S::Speak && speakAt < 0) speakAt = h.clock().Now();
    }
    ASSERT_GE(listenAt, 0);
    ASSERT_GE(speakAt, 0);
    EXPECT_LE(std::fabs(listenAt - speech.onset), 2 * kFrame) << listenAt << " vs " << speech.onset;
    // Speak is due once _AvgVol_DurationStart seconds have passed since the last loud sample, give
    // or take two frames.
    EXPECT_LE(std::fabs(speakAt - (speech.end + m._AvgVol_DurationStart)), 2 * kFrame)
        << speakAt << " vs " << speech.end;
    EXPECT_EQ(scene.machine->written,
              (std::vector<S>{S::Restart, S::Idle, S::Listen, S::Speak, S::Pause}));

    // The request goes over real HTTP, so the answer arrives some frames later.
    ASSERT_TRUE(h.RunUntil([&] { return !scene.Heard().empty(); }));
    EXPECT_EQ(scene.Heard(), std::vector<std::string>{"what is the weather like"});
    ASSERT_EQ(backend.RequestsTo("/recog").size(), 1u);
    // The posted file holds the whole sentence: from the pre-roll to past its end.
    auto posted = host::Wav::Decode(
        std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(backend.RequestsTo("/recog")[0].body.data()),
            backend.RequestsTo("/recog")[0].body.size()),
        "posted");
    ASSERT_NE(posted.clip, nullptr) << posted.error;
    EXPECT_EQ(posted.clip->frequency(), 10000);
    // The clip is longer than the sentence by 0.5 + 1 - 1/3, about 1.17 s: a 3 s sentence gives
    // about 4.17 s.
    EXPECT_NEAR(posted.clip->length(), (speech.end - speech.onset) + 0.5 + 1 - 1.0 / 3, 3 * kFrame);
  }
  // Stopped after the block above, when the host that sends requests to it is already gone.
  backend.Stop();
}

}  // namespace
}  // namespace voice
