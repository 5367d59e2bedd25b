/*
 * Drives the hands-free listening state machine over a scripted microphone and a scripted clock,
 * while recognition and chat requests go over real HTTP to a local backend. Input samples enter
 * the microphone's ring, the machine calibrates a threshold, waits in Idle, records in Listen,
 * cuts and saves the utterance in Speak, and stays in Pause until a reply or an error returns it
 * to calibration. The tests step frames and then compare states, log lines, posted requests and
 * the saved WAV file. Because each input sample is a function of its index, a recording can be
 * checked sample by sample against what was heard.
 */
#include "GameAsset/Scripts/Manager/RepeatStateMachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

constexpr int kRate = 10000;
constexpr double kFrame = HostHarness::kFrame;

// Strips trailing line ends and spaces, so that a command's printed number can be compared as
// plain text.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Loud between [from, to) seconds of recording, quiet (below every threshold) elsewhere.
std::function<float(double)> Burst(double from, double to) {
  return qvtest::MarkedSignal(kRate,
                              [from, to](double t) { return t >= from && t < to ? 0.8f : 0.04f; });
}

// Wires backend, microphone, host and scene together for each test. The host owns the machine, so
// m is a borrowed pointer that is valid only while h lives.
class HandsFree : public ::testing::Test {
 protected:
  // The backend has to start first, because both base URLs in the settings are read from the
  // running server. The microphone begins without a signal; a test sets one before it turns the
  // machine on.
  HandsFree() : mic(nullptr) {
    backend.Start();
    host::AppSettings settings;
    settings.backendBaseUrl = backend.BaseUrl();
    settings.pushToTalkBaseUrl = backend.BaseUrl();
    h = std::make_unique<HostHarness>(qvtest::eHttpKind::Real, settings);
    h->SetMicrophone(&mic);
    scene = std::make_unique<qvtest::CaptureScene>(h->host());
    m = scene->machine;
  }
  // The host goes before the backend stops, so that no machine or request is still talking to a
  // server that is shutting down.
  ~HandsFree() override {
    h.reset();
    backend.Stop();
  }

  bool RunUntilState(S s, int maxFrames) {
    return h->RunUntil([&] { return m->state == s; }, maxFrames);
  }
  // Until the chat has taken `count` recognised utterances.
  bool RunUntilHeard(size_t count, int maxFrames = 2000) {
    return h->RunUntil([&] { return scene->Heard().size() >= count; }, maxFrames);
  }
  // Looks only at values written from index since onwards. A test notes the length of written
  // first, and so does not mistake an earlier visit to the same state for the new one.
  bool RunUntilWritten(S value, size_t since, int maxFrames = 2000) {
    return h->RunUntil([&] { return m->WrittenSince(since, value); }, maxFrames);
  }
  std::filesystem::path WavPath() const { return h->dataPath() / "Audio" / "test.wav"; }

  // The posted file: its bytes are the recording, read back by a real WAV reader.
  std::vector<int16_t> CheckPostedRecording(size_t requestIndex = 0) {
    auto requests = backend.RequestsTo("/recog");
    EXPECT_GT(requests.size(), requestIndex);
    if (requests.size() <= requestIndex) return {};
    const auto& r = requests[requestIndex];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("Content-Type"), "audio/wav");
    std::vector<uint8_t> file = qvtest::ReadAll(WavPath());
    EXPECT_EQ(r.body, std::string(file.begin(), file.end()));
    std::vector<int16_t> samples = qvtest::WavSamples(file);
    // A second opinion from an independent program where it is installed: rate, channels, bits per
    // sample and sample count. Without it the test still relies on WavSamples.
    if (qvtest::HaveProgram("soxi")) {
      EXPECT_EQ(Trimmed(qvtest::RunProgram({"soxi", "-r", WavPath().string()}).output), "10000");
      EXPECT_EQ(Trimmed(qvtest::RunProgram({"soxi", "-c", WavPath().string()}).output), "1");
      EXPECT_EQ(Trimmed(qvtest::RunProgram({"soxi", "-b", WavPath().string()}).output), "16");
      EXPECT_EQ(Trimmed(qvtest::RunProgram({"soxi", "-s", WavPath().string()}).output),
                std::to_string(samples.size()));
    }
    return samples;
  }

  // Every sample of the recording is the signal's sample at one fixed offset: the
  // utterance is one unbroken run of the microphone's input, in order.
  static void ExpectUnbrokenRun(const std::vector<int16_t>& wav,
                                const std::function<float(double)>& signal, long long first) {
    // The count goes up for each mismatch, but only the first five are reported one by one, so a
    // recording shifted by one sample does not flood the output.
    size_t bad = 0;
    for (size_t k = 0; k < wav.size(); ++k) {
      long long i = first + static_cast<long long>(k);
      if (wav[k] != host::Wav::ToPcm16(signal(static_cast<double>(i) / kRate)) && bad++ < 5)
        ADD_FAILURE() << "sample " << k << " is not input sample " << i;
    }
    EXPECT_EQ(bad, 0u);
  }

  // Index in the recording of its first loud sample.
  static size_t FirstLoud(const std::vector<int16_t>& wav) {
    for (size_t k = 0; k < wav.size(); ++k)
      if (std::abs(wav[k]) > 0.3 * 32767) return k;
    return wav.size();
  }

  // The cut keeps the counted time less a third of the closing silence: 2.7 seconds counted with a
  // silence of 1 second give about 2.367 seconds, or some 23667 samples. The subtraction is done
  // in float and widened afterwards, and the product is truncated, so the order of the conversions
  // can decide the last sample.
  static long long ExpectedSamples(float hadSecs, float silenceSecs) {
    return static_cast<long long>(10000.0 * static_cast<double>(hadSecs - silenceSecs / 3));
  }

  localbackend::LocalBackend backend;
  host::ScriptedMicrophone mic;
  // Declared before h, so it is destroyed after the host that holds a plain pointer to it.
  std::unique_ptr<host::IMicrophone> otherMic;  // when a test needs another kind
  std::unique_ptr<HostHarness> h;
  std::unique_ptr<qvtest::CaptureScene> scene;
  qvtest::TracingMachine* m = nullptr;
};

TEST_F(HandsFree, SilenceBurstSilenceIsCutPostedAndListensAgainAfterTheTurn) {
  const double burstFrom = 3.0, burstTo = 4.2;
  auto signal = Burst(burstFrom, burstTo);
  mic.SetSignal(signal);
  backend.SetRecognisedText("hello there");

  m->SetCurrentState(S::Restart);
  EXPECT_EQ(m->state, S::Calibrating);
  EXPECT_EQ(h->log().Count("Microphone Start"), 1u);
  EXPECT_TRUE(mic.IsRecording(""));
  // Calibration lasts exactly 30 frames: after 29 the machine is still calibrating, and one more
  // frame takes it to Idle.
  h->Frames(29);
  EXPECT_EQ(m->state, S::Calibrating);
  h->Frame();
  EXPECT_EQ(m->state, S::Idle);
  EXPECT_FLOAT_EQ(m->_RecStartThreshold, 0.08f);  // quiet room: the lower clamp
  EXPECT_TRUE(scene->meterObject->activeSelf());

  ASSERT_TRUE(RunUntilState(S::Listen, 200));
  // The recording started at clock time zero, so signal time and clock time agree and the switch
  // to Listen can be at most one frame late.
  EXPECT_LT(std::fabs(h->clock().Now() - burstFrom), kFrame + 1e-6);
  ASSERT_TRUE(RunUntilHeard(1));
  // Calibrating is missing from this list because Restart enters it without a separate write. The
  // five entries also fix the index from which the end of the turn is awaited below.
  EXPECT_EQ(m->written, (std::vector<S>{S::Restart, S::Idle, S::Listen, S::Speak, S::Pause}));
  EXPECT_EQ(m->state, S::Pause);  // while the chat turn runs
  EXPECT_EQ(scene->Heard(), std::vector<std::string>{"hello there"});
  EXPECT_FALSE(scene->waiting->activeSelf());
  EXPECT_FALSE(scene->meterObject->activeSelf());
  EXPECT_TRUE(scene->chatObject->activeSelf());

  // Half a second of pre-roll + the burst + the closing second - a third of it.
  std::vector<int16_t> wav = CheckPostedRecording();
  EXPECT_EQ(static_cast<long long>(wav.size()), ExpectedSamples(m->_Had_Rec_Secs, 1.0f));
  // With a burst of 1.2 seconds this is 0.5 + 1.2 + 1 - 0.333, about 2.367 seconds. The start and
  // the end are each noticed on a frame boundary, hence the tolerance of two frames.
  EXPECT_NEAR(static_cast<double>(wav.size()) / kRate, 0.5 + (burstTo - burstFrom) + 1 - 1.0 / 3,
              2 * kFrame);
  // Half a second of pre-roll is 5000 samples, so the onset would sit at 5000 if it were seen at
  // once. Seen up to a frame late, the recording starts later and the onset moves forward by as
  // many as 334 samples.
  size_t onset = FirstLoud(wav);
  EXPECT_GE(onset, 5000u - 334);  // the onset arrived within the frame that saw it
  EXPECT_LE(onset, 5000u);
  // The burst starts at input sample 30000, so the recording's first sample is input sample 30000
  // less the onset's index.
  ExpectUnbrokenRun(wav, signal, static_cast<long long>(burstFrom * kRate) - onset);

  // The turn's reply is in (speech output is off): the chat hands the machine back.
  ASSERT_TRUE(RunUntilWritten(S::Calibrating, 5));
  EXPECT_EQ(backend.RequestsTo("/chat").size(), 1u);
  EXPECT_EQ(scene->chat->dialogueList.back().role, "assistant");
  h->Frames(29);
  EXPECT_EQ(m->state, S::Calibrating);
  h->Frame();
  EXPECT_EQ(m->state, S::Idle);
  // Sixty more quiet frames must not lead to a second recording or post.
  h->Frames(60);
  EXPECT_EQ(backend.RequestsTo("/recog").size(), 1u);
}

class HandsFreeWrap : public HandsFree, public ::testing::WithParamInterface<double> {};

// The ring holds 20 seconds, or 200000 samples. A burst at 19.8 puts the start near 193000 and the
// end near 16000 in the next lap; one at 20.2 puts the start near 197000, although the burst
// itself lies wholly after the wrap. The copy has to join the tail of the ring to its head.
TEST_P(HandsFreeWrap, AnUtteranceOverTheRingsEndIsJoinedInOrder) {
  const double burstFrom = GetParam(), burstTo = burstFrom + 0.8;
  auto signal = Burst(burstFrom, burstTo);
  mic.SetSignal(signal);
  m->SetCurrentState(S::Restart);
  ASSERT_TRUE(RunUntilState(S::Listen, 1000));
  ASSERT_TRUE(RunUntilState(S::Speak, 100));
  EXPECT_LT(m->m_rec_end_pos, m->m_rec_start_pos);  // the copy runs over the wrap
  EXPECT_GT(m->m_rec_start_pos, 190000);            // its start lies before the wrap
  EXPECT_TRUE(scene->waiting->activeSelf());
  ASSERT_TRUE(RunUntilHeard(1));
  EXPECT_EQ(m->state, S::Pause);
  std::vector<int16_t> wav = CheckPostedRecording();
  EXPECT_EQ(static_cast<long long>(wav.size()), ExpectedSamples(m->_Had_Rec_Secs, 1.0f));
  size_t onset = FirstLoud(wav);
  EXPECT_GE(onset, 5000u - 334);
  EXPECT_LE(onset, 5000u);
  // Rounded rather than truncated, because 19.8 and 20.2 have no exact binary form and a product
  // just below the whole number would shift the comparison by one sample.
  ExpectUnbrokenRun(wav, signal, std::llround(burstFrom * kRate) - static_cast<long long>(onset));
}

// Starting before the wrap, and within the first half second after it (the pre-roll
// then comes from the end of the ring).
INSTANTIATE_TEST_SUITE_P(RingEnd, HandsFreeWrap, ::testing::Values(19.8, 20.2));

TEST_F(HandsFree, AnUtteranceThatNeverFallsSilentEndsAtTheCap) {
  // Exactly the end threshold counts as still talking.
  mic.SetSignal([](double t) { return t < 2 ? 0.0f : 0.1f; });
  m->SetCurrentState(S::Restart);
  ASSERT_TRUE(RunUntilState(S::Listen, 200));
  ASSERT_TRUE(RunUntilState(S::Pause, 1000));
  // The cap is reached when the counted time plus 0.6 gets to 15 seconds, so Listen ends at 14.4
  // seconds or within one frame after it. The last line shows that a third of a second is cut here
  // too, although no silence closed the utterance.
  EXPECT_GE(m->_Had_Rec_Secs + 0.6f, 15.0f);
  EXPECT_LT(m->_Had_Rec_Secs, 14.4f + kFrame + 1e-3);
  ASSERT_TRUE(RunUntilHeard(1));
  std::vector<int16_t> wav = CheckPostedRecording();
  EXPECT_EQ(static_cast<long long>(wav.size()), ExpectedSamples(m->_Had_Rec_Secs, 1.0f));
}

TEST_F(HandsFree, ALevelEqualToTheStartThresholdDoesNotStartListening) {
  mic.SetSignal([](double) { return 0.0f; });
  m->SetCurrentState(S::Restart);
  ASSERT_TRUE(RunUntilState(S::Idle, 40));
  // The threshold is replaced only after calibration has ended, since calibration would overwrite
  // it. The value 0.25 is exact in float, so this tests equality itself: only a level above the
  // threshold starts Listen.
  m->_RecStartThreshold = 0.25f;
  mic.SetSignal([](double) { return 0.25f; });
  h->Frames(30);
  EXPECT_EQ(m->state, S::Idle);
  mic.SetSignal([](double) { return 0.2501f; });
  h->Frame();
  EXPECT_EQ(m->state, S::Listen);
}

// The threshold is the measured level plus 0.02, and at least 0.08. A mean of 0.03 gives 0.05 and
// is raised to 0.08, while 0.5 gives 0.52. The divisor of the mean stays 30 whatever the frame
// count: 60 frames of 0.5 add up to 30, which gives 1.0 and a threshold of 1.02.
TEST_F(HandsFree, CalibrationTakesItsFramesAndClampsTheThreshold) {
  struct Case {
    const char* name;
    bool isMax;
    int frames;
    std::function<float(double)> signal;
    float threshold;
  };
  auto constant = [](float v) { return [v](double) { return v; }; };
  auto fullScale = [](double t) { return std::lround(t * kRate) % 2 ? 1.0f : -1.0f; };
  const std::vector<Case> cases = {
      {"peak of silence", true, 30, constant(0), 0.08f},
      {"peak of a steady level", true, 30, constant(0.5f), 0.52f},
      {"peak of full-scale noise", true, 30, fullScale, 1.02f},
      {"mean of silence", false, 30, constant(0), 0.08f},
      {"mean of a quiet level", false, 30, constant(0.03f), 0.08f},
      {"mean of a steady level", false, 30, constant(0.5f), 0.52f},
      {"mean over 60 frames, still divided by 30", false, 60, constant(0.5f), 1.02f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one machine, so the recording of the case before is ended first and each
    // calibration hears only its own signal.
    m->StopRecord();
    m->SetMax(c.isMax);
    m->calibrationFrames = c.frames;
    mic.SetSignal(c.signal);
    m->SetCurrentState(S::Restart);
    h->Frames(c.frames - 1);
    EXPECT_EQ(m->state, S::Calibrating);
    h->Frame();
    EXPECT_EQ(m->state, S::Idle);
    EXPECT_FLOAT_EQ(m->_RecStartThreshold, c.threshold);
    EXPECT_LE(m->_RecStartThreshold, RepeatStateMachine::kMaxThreshold);
  }
}

TEST_F(HandsFree, StopAcceptsOnlyRestartAndPauseAndResumeFollowTheStateBefore) {
  mic.SetSignal([](double) { return 0.0f; });
  EXPECT_EQ(m->state, S::Stop);        // nothing listens before the switch is turned on
  // In Stop these writes have no effect: a chat turn that ends after the user has switched
  // listening off must not turn the microphone on again.
  m->SetCurrentState(S::Calibrating);  // the end of a turn while switched off
  m->SetCurrentState(S::PlayAction);
  h->Frames(40);
  EXPECT_EQ(m->state, S::Stop);
  EXPECT_FALSE(mic.IsRecording(""));
  EXPECT_EQ(h->log().Count("Microphone Start"), 0u);

  m->SetCurrentState(S::Restart);
  EXPECT_EQ(m->state, S::Calibrating);
  h->Frames(10);
  m->SetCurrentState(S::Restart);  // calibrates afresh
  // The count is back at its full 30, so the ten frames taken before the second Restart do not
  // count.
  EXPECT_EQ(m->calibrationCount, 30);
  ASSERT_TRUE(RunUntilState(S::Idle, 40));

  h->host().SetApplicationPause(true);
  EXPECT_EQ(m->state, S::Stop);
  EXPECT_FALSE(mic.IsRecording(""));
  EXPECT_EQ(h->log().Count("End Reocrd"), 1u);
  // Resuming goes to Calibrating, not back to Idle, since the microphone was stopped in between. A
  // machine that was in Stop before the pause stays there, as the next steps show.
  h->host().SetApplicationPause(false);
  EXPECT_EQ(m->state, S::Calibrating);
  EXPECT_TRUE(mic.IsRecording(""));

  m->SetCurrentState(S::Stop);
  h->host().SetApplicationPause(true);
  h->host().SetApplicationPause(false);
  EXPECT_EQ(m->state, S::Stop);

  m->SetCurrentState(S::Restart);
  m->SetEnabled(false);
  EXPECT_EQ(m->state, S::Stop);
  EXPECT_FALSE(m->IsActive);
  EXPECT_FALSE(mic.IsRecording(""));
  // Enabling makes the machine active again but does not start it; listening needs a new Restart.
  m->SetEnabled(true);
  EXPECT_TRUE(m->IsActive);
  EXPECT_EQ(m->state, S::Stop);
}

// Permission is neither there at the start nor given on request, so Restart must end in Stop at
// once. The loud signal would show up as a recording if the microphone were started all the same.
TEST(HandsFreeWithoutPermission, GoesToStopAndNeverStartsTheMicrophone) {
  host::RingMicrophone::Options options;
  options.permissionGranted = false;
  options.grantOnRequest = false;
  host::ScriptedMicrophone mic([](double) { return 0.5f; }, options);
  HostHarness h;
  h.SetMicrophone(&mic);
  qvtest::CaptureScene scene(h.host());
  scene.machine->SetCurrentState(S::Restart);
  EXPECT_EQ(scene.machine->state, S::Stop);
  h.Frames(40);
  EXPECT_EQ(scene.machine->state, S::Stop);
  EXPECT_FALSE(mic.IsRecording(""));
  EXPECT_EQ(h.log().Count("Microphone Start"), 0u);
}

TEST_F(HandsFree, ATooShortUtteranceIsDroppedAndIdleGoesOn) {
  m->_AvgVol_DurationStart = 0.03f;  // one quiet frame ends an utterance
  mic.SetSignal(Burst(3.0, 3.0 + kFrame));
  m->SetCurrentState(S::Restart);
  ASSERT_TRUE(RunUntilState(S::Listen, 200));
  h->Frame();
  EXPECT_LT(m->_Had_Rec_Secs, RepeatStateMachine::kMinRecordSeconds);
  EXPECT_EQ(m->state, S::Idle);
  EXPECT_EQ(m->written.back(), S::Idle);
  EXPECT_FALSE(scene->waiting->activeSelf());
  EXPECT_TRUE(scene->meterObject->activeSelf());
  h->Frames(30);
  EXPECT_TRUE(backend.RequestsTo("/recog").empty());
  // The missing file shows that the utterance is dropped before anything is saved, not merely left
  // unsent.
  EXPECT_FALSE(std::filesystem::exists(WavPath()));
}

TEST_F(HandsFree, ListenFeedsTheMeterWithTheNewestSamples) {
  mic.SetSignal(Burst(2.0, 6.0));
  m->SetCurrentState(S::Restart);
  ASSERT_TRUE(RunUntilState(S::Listen, 200));
  h->Frames(3);
  ASSERT_EQ(m->state, S::Listen);
  std::vector<float> newest(10);
  // The position is where the next sample will go, so the ten newest samples start at p - 10. At a
  // little over two seconds into the ring that index is well above zero and needs no wrap.
  int p = mic.GetPosition("");
  ASSERT_TRUE(m->AudioSouceListen->clip()->GetData(newest, p - 10));
  EXPECT_EQ(scene->meter->Spects, newest);
}

TEST_F(HandsFree, FailedRecognitionsReturnToCalibration) {
  struct Case {
    const char* name;
    localbackend::Fault fault;
    std::string error;
    bool waitForTimeout = false;
  };
  const std::vector<Case> cases = {
      {"error status", {0, 500, std::nullopt, false}, "HTTP error 500"},
      {"reply that is not JSON",
       {0, 0, std::string("text: hi"), false},
       RecognitionRequest::kInvalidReplyText},
      {"reply without text",
       {0, 0, std::string(R"({"txt":"hi"})"), false},
       RecognitionRequest::kInvalidReplyText},
      {"no reply within 30 seconds", {120, 0, std::nullopt, false}, host::kHttpErrorTimeout, true},
  };
  // The backend keeps its requests across the cases, so the number expected grows by one with each
  // of them.
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m->StopRecord();
    mic.SetSignal(Burst(2.0, 2.5));
    backend.InjectFault("/recog", c.fault);
    m->SetCurrentState(S::Restart);
    ASSERT_TRUE(RunUntilState(S::Pause, 200));
    const size_t paused = m->written.size();
    if (c.waitForTimeout) {
      // The request must have arrived before the scripted clock is moved past the timeout, so that
      // it is a waiting reply that runs out of time. The timeout passes on the scripted clock, not
      // in real seconds.
      ASSERT_TRUE(h->RunUntil([&] { return backend.RequestsTo("/recog").size() == sent + 1; }));
      h->RunFor(RecognitionRequest::kTimeoutSeconds + 1);
    }
    ASSERT_TRUE(RunUntilWritten(S::Calibrating, paused));
    ++sent;
    EXPECT_EQ(m->written[paused], S::Calibrating);
    EXPECT_TRUE(h->log().Contains(c.error));
    EXPECT_TRUE(scene->Heard().empty());
    EXPECT_FALSE(scene->waiting->activeSelf());
  }
}

TEST_F(HandsFree, PausingTheAppAbortsTheRequestAndHidesTheIndicator) {
  mic.SetSignal(Burst(2.0, 2.5));
  backend.InjectFault("/recog", {120, 0, std::nullopt, false});
  m->SetCurrentState(S::Restart);
  ASSERT_TRUE(RunUntilState(S::Pause, 200));
  ASSERT_TRUE(h->RunUntil([&] { return !backend.RequestsTo("/recog").empty(); }));
  // A weak pointer watches the request without keeping it alive, so its expiry proves that the
  // request was destroyed and not just dropped from the machine's field.
  std::weak_ptr<host::WebRequest> request = m->wwwRequest;
  ASSERT_FALSE(request.expired());
  EXPECT_TRUE(scene->waiting->activeSelf());

  h->host().SetApplicationPause(true);
  EXPECT_EQ(m->state, S::Stop);
  EXPECT_EQ(m->wwwRequest, nullptr);
  EXPECT_TRUE(request.expired());
  EXPECT_FALSE(scene->waiting->activeSelf());
  // Forty seconds go past the request's own timeout, so a late result or error would have shown by
  // now.
  h->RunFor(40);
  EXPECT_TRUE(scene->Heard().empty());
  EXPECT_TRUE(backend.RequestsTo("/chat").empty());

  h->host().SetApplicationPause(false);
  EXPECT_EQ(m->state, S::Calibrating);
}

TEST_F(HandsFree, SpeakWithoutARecordingMicrophoneCalibratesAfresh) {
  mic.SetSignal(Burst(2.0, 30.0));
  m->SetCurrentState(S::Restart);
  ASSERT_TRUE(RunUntilState(S::Listen, 200));
  mic.End("");  // the capture device went away mid-utterance
  ASSERT_TRUE(h->RunUntil([&] { return m->written.back() == S::Calibrating; }, 1000));
  EXPECT_TRUE(h->log().Contains("No recording to send"));
  EXPECT_TRUE(mic.IsRecording(""));  // calibration restarted the microphone
  EXPECT_FALSE(scene->waiting->activeSelf());
  EXPECT_TRUE(backend.RequestsTo("/recog").empty());
}

TEST_F(HandsFree, AFailedWriteOfTheRecordingReturnsToCalibration) {
  // With a plain file named Audio in the data folder, the path Audio/test.wav cannot be created.
  // The temporary stream is closed at the end of the statement, before the machine tries to save.
  std::ofstream(h->dataPath() / "Audio") << "a file where the folder belongs";
  mic.SetSignal(Burst(2.0, 2.5));
  m->SetCurrentState(S::Restart);
  ASSERT_TRUE(RunUntilState(S::Listen, 200));
  ASSERT_TRUE(h->RunUntil([&] { return m->written.back() == S::Calibrating; }, 200));
  EXPECT_TRUE(h->log().Contains("Save Error: "));
  EXPECT_FALSE(scene->waiting->activeSelf());
  EXPECT_TRUE(backend.RequestsTo("/recog").empty());
}

TEST(ExtractClip, CopiesTheRangeAndRefusesAnEmptyOne) {
  // A clip of 100 samples at 10 per second, each holding its own index. Seconds 1.0 to 2.5 are
  // therefore samples 10 to 24, and a range from 9 to 12 seconds is cut to the ten samples 90 to
  // 99.
  auto clip = host::AudioClip::Create("audio", 100, 1, 10);
  for (int i = 0; i < 100; ++i) clip->data()[static_cast<size_t>(i)] = static_cast<float>(i);
  auto part = RepeatStateMachine::ExtractClip(*clip, 1.0f, 2.5f);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->name(), "ExtractedClip");
  EXPECT_EQ(part->channels(), 1);
  EXPECT_EQ(part->frequency(), 10);
  ASSERT_EQ(part->samples(), 15);
  EXPECT_EQ(part->data()[0], 10.0f);
  EXPECT_EQ(part->data()[14], 24.0f);
  EXPECT_EQ(RepeatStateMachine::ExtractClip(*clip, 0, 0), nullptr);
  EXPECT_EQ(RepeatStateMachine::ExtractClip(*clip, 0, -0.5f), nullptr);
  auto tail = RepeatStateMachine::ExtractClip(*clip, 9.0f, 12.0f);  // clamped to the clip
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->samples(), 10);
}

}  // namespace
}  // namespace voice

namespace voice {
namespace {

// Delivers its input in device-sized blocks, as a capture device does: the position
// lags the clock by up to a block, so the time counted in Listen can exceed the copy.
class BlockMicrophone final : public host::RingMicrophone {
 public:
  BlockMicrophone(std::function<float(double)> signal, int block)
      : RingMicrophone(Options{}), signal_(std::move(signal)), block_(block) {}
  void Update(double dt) override {
    if (!recording()) return;
    elapsed_ += dt;
    // The small addition keeps a sum such as 699.9999999 from being floored to 699, which would
    // hold a finished block back for one more update.
    long long due = static_cast<long long>(std::floor(elapsed_ * frequency() + 1e-6));
    // A long step can complete several blocks, and the samples left over wait for the next update,
    // so the position lags by less than one block.
    while (due - written_ >= block_) {
      std::vector<float> samples(static_cast<size_t>(block_));
      for (int i = 0; i < block_; ++i)
        samples[static_cast<size_t>(i)] = signal_(static_cast<double>(written_ + i) / frequency());
      written_ += block_;
      Write(std::move(samples));
    }
  }

 private:
  // Each start begins the signal at time zero again, so sample indices count from the start of the
  // recording.
  bool OnStart(int) override {
    elapsed_ = 0;
    written_ = 0;
    return true;
  }
  std::function<float(double)> signal_;
  int block_;
  double elapsed_ = 0;
  long long written_ = 0;
};

TEST_F(HandsFree, ACutPastTheCopiedSamplesStopsAtTheUtterancesEnd) {
  // With blocks of 700 samples and a short closing quiet, the time counted exceeds what
  // the ring holds of this utterance.
  auto signal = Burst(2.0, 2.8);
  otherMic = std::make_unique<BlockMicrophone>(signal, 700);
  h->SetMicrophone(otherMic.get());
  // The scene is built anew after the microphone has been swapped, and m must follow it, since it
  // still points at the first scene's machine.
  scene = std::make_unique<qvtest::CaptureScene>(h->host());
  m = scene->machine;
  m->_AvgVol_DurationStart = 0.03f;
  m->SetCurrentState(S::Restart);
  ASSERT_TRUE(RunUntilHeard(1, 300));
  // A plain difference is enough because the utterance lies near two seconds, far from the ring's
  // end. For the same reason the start position serves below as the index of the first input
  // sample.
  const long long copied = m->m_rec_end_pos - m->m_rec_start_pos;
  ASSERT_GT(ExpectedSamples(m->_Had_Rec_Secs, 0.03f), copied);
  std::vector<int16_t> wav = CheckPostedRecording();
  EXPECT_EQ(static_cast<long long>(wav.size()), copied);
  ExpectUnbrokenRun(wav, signal, m->m_rec_start_pos);
}

}  // namespace
}  // namespace voice
