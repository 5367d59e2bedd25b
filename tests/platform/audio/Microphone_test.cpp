/*
 * Drives simulated microphones frame by frame and checks the clip they fill. Start hands out the
 * clip, Update appends the samples due for the time passed, and GetPosition tells where the next
 * one goes; a looping recording wraps there, a plain one stops at the end. ScriptedMicrophone
 * takes its samples from a function of time, WavFileMicrophone from a file. The latter also holds
 * a ScriptedClock, which the tests step by the same amount just before each Update.
 */
#include "platform/audio/Microphone.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/audio/WavFile.h"
#include "support/app/AudioPeers.h"

namespace host {
namespace {

constexpr double kFrame = 1.0 / 30;

TEST(ScriptedMicrophone, AppendsRateTimesFrameTimeSamplesFromTheSignal) {
  ScriptedMicrophone mic([](double t) { return static_cast<float>(t); });
  auto clip = mic.Start("", true, 20, 10000);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->samples(), 200000);
  EXPECT_EQ(clip->channels(), 1);
  EXPECT_EQ(clip->frequency(), 10000);
  EXPECT_TRUE(mic.IsRecording(""));
  EXPECT_EQ(mic.GetPosition(""), 0);
  for (int i = 0; i < 30; ++i) mic.Update(kFrame);
  // A frame is worth 333.33 samples; dropping the fraction each time would give only 30 * 333 =
  // 9990.
  EXPECT_EQ(mic.GetPosition(""), 10000);  // fractions are carried, none lost
  mic.Update(kFrame);
  EXPECT_EQ(mic.GetPosition(""), 10333);
  // Sample i is the signal at i / rate seconds.
  EXPECT_FLOAT_EQ(clip->data()[5000], 0.5f);
  EXPECT_FLOAT_EQ(clip->data()[9999], 0.9999f);
  EXPECT_FLOAT_EQ(clip->data()[10001], 1.0f);  // clamped like a real capture
}

TEST(ScriptedMicrophone, LoopingRecordingWrapsItsPositionAndOverwritesTheOldest) {
  int index = 0;
  // The signal ignores the time and counts its calls, so a stored value tells which sample it is:
  // the nth is n / 1e6. This relies on one call per sample, in order, even for samples that a long
  // frame overwrites at once.
  ScriptedMicrophone mic([&](double) { return static_cast<float>(++index) / 1e6f; });
  auto clip = mic.Start("", true, 1, 1000);
  for (int i = 0; i < 45; ++i) mic.Update(kFrame);  // 1.5 s into a 1 s ring
  EXPECT_TRUE(mic.IsRecording(""));
  EXPECT_EQ(mic.GetPosition(""), 500);
  EXPECT_EQ(mic.samplesRecorded(), 1500);
  EXPECT_FLOAT_EQ(clip->data()[499], 1500e-6f);  // newest sample just before the position
  EXPECT_FLOAT_EQ(clip->data()[500], 501e-6f);   // oldest sample at the position
  mic.Update(10.0);                              // a long frame: only the newest second survives
  // 1500 + 10000 = 11500 samples, and 11500 mod 1000 is 500 again, so only the contents show that
  // time has passed.
  EXPECT_EQ(mic.GetPosition(""), 500);
  EXPECT_FLOAT_EQ(clip->data()[499], 11500e-6f);
  EXPECT_FLOAT_EQ(clip->data()[500], 10501e-6f);
}

TEST(ScriptedMicrophone, RecordingWithoutLoopEndsWhenTheClipIsFull) {
  ScriptedMicrophone mic([](double) { return 0.25f; });
  auto clip = mic.Start("", false, 2, 16000);
  // 59 frames give about 31467 of the clip's 32000 samples.
  for (int i = 0; i < 59; ++i) mic.Update(kFrame);
  EXPECT_TRUE(mic.IsRecording(""));
  // The 60th frame should just fill the clip; one more covers a carried sum that rounding leaves
  // slightly short.
  mic.Update(kFrame);
  mic.Update(kFrame);
  EXPECT_FALSE(mic.IsRecording(""));
  EXPECT_EQ(mic.GetPosition(""), 0);
  EXPECT_EQ(clip->data().back(), 0.25f);
  mic.Update(kFrame);  // nothing more is written anywhere
  EXPECT_EQ(mic.samplesRecorded(), 32000);
}

TEST(ScriptedMicrophone, EndKeepsTheClipAndStartGivesAFreshOne) {
  ScriptedMicrophone mic([](double) { return 0.5f; });
  auto first = mic.Start("", true, 1, 100);
  mic.Update(0.5);
  mic.End("");
  EXPECT_FALSE(mic.IsRecording(""));
  EXPECT_EQ(mic.GetPosition(""), 0);
  mic.Update(0.5);
  // Half a second at 100 Hz wrote samples 0 to 49. Sample 50 is still silent, so the Update after
  // End added nothing.
  EXPECT_EQ((*first).data()[49], 0.5f);
  EXPECT_EQ((*first).data()[50], 0.0f);
  auto second = mic.Start("", true, 1, 100);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->data()[0], 0.0f);
}

TEST(ScriptedMicrophone, DevicesAndPermission) {
  ScriptedMicrophone::Options noDevice;
  noDevice.devices.clear();
  ScriptedMicrophone none([](double) { return 0.0f; }, noDevice);
  EXPECT_TRUE(none.devices().empty());
  EXPECT_EQ(none.Start("", true, 20, 10000), nullptr);
  EXPECT_FALSE(none.IsRecording(""));

  ScriptedMicrophone::Options denied;
  denied.permissionGranted = false;
  denied.grantOnRequest = false;
  ScriptedMicrophone mic([](double) { return 0.0f; }, denied);
  EXPECT_FALSE(mic.HasPermission());
  EXPECT_EQ(mic.Start("", true, 20, 10000), nullptr);
  std::string answer;
  mic.RequestPermission({[&](const std::string& p) { answer = p + " granted"; },
                         [&](const std::string& p) { answer = p + " denied"; }});
  // The answer is read straight after the request, so the callback has to run before
  // RequestPermission returns.
  EXPECT_EQ(answer, "android.permission.RECORD_AUDIO denied");

  ScriptedMicrophone::Options asks;
  asks.permissionGranted = false;
  ScriptedMicrophone later([](double) { return 0.0f; }, asks);
  // grantOnRequest keeps its default here, which grants, so the denied callback can be left null.
  later.RequestPermission({[&](const std::string& p) { answer = p + " granted"; }, nullptr});
  EXPECT_EQ(answer, "android.permission.RECORD_AUDIO granted");
  EXPECT_TRUE(later.HasPermission());
  EXPECT_EQ(later.Start("no such device", true, 20, 10000), nullptr);
  EXPECT_EQ(later.Start(later.devices().front(), true, 0, 10000), nullptr);
  EXPECT_NE(later.Start(later.devices().front(), true, 20, 10000), nullptr);
  EXPECT_FALSE(later.IsRecording("no such device"));
  // The empty name stands for the default device, so it also finds a recording started under the
  // device's own name.
  EXPECT_TRUE(later.IsRecording(""));
}

TEST(WavFileMicrophone, PlaysTheFileAtTheClocksPaceResampledToTheCaptureRate) {
  if (!qvtest::HaveProgram("sox")) GTEST_SKIP() << "sox";
  qvtest::TempFolder tmp;
  // 0.5 s of silence, 1 s of a loud tone, 0.5 s of silence, stereo at 22.05 kHz.
  auto path = tmp / "burst.wav";
  auto made = qvtest::RunProgram({"sox", "-n", "-r", "22050", "-c", "2", "-b", "16", path.string(),
                                  "synth", "1", "sine", "300", "vol", "0.8", "pad", "0.5", "0.5"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ScriptedClock clock;
  WavFileMicrophone mic(clock, path.string());
  ASSERT_TRUE(mic.ok()) << mic.error();
  EXPECT_DOUBLE_EQ(mic.fileSeconds(), 2.0);
  auto clip = mic.Start("", true, 20, 10000);
  ASSERT_NE(clip, nullptr);
  // Peak level of the last 256 samples, 25.6 ms at 10 kHz. That spans more than seven periods of
  // the 300 Hz tone, so a crest is always included while it sounds. The 3 s recorded never wrap
  // the 20 s ring, so plain indices suffice.
  auto levelBefore = [&](int position) {
    float peak = 0;
    for (int i = std::max(0, position - 256); i < position; ++i)
      peak = std::max(peak, std::fabs(clip->data()[static_cast<size_t>(i)]));
    return peak;
  };
  std::vector<float> levels;
  for (int frame = 1; frame <= 90; ++frame) {  // 3 s
    clock.Step(kFrame);
    mic.Update(kFrame);
    EXPECT_EQ(mic.GetPosition(""), frame * 10000 / 30);
    levels.push_back(levelBefore(mic.GetPosition("")));
  }
  // levels[i] is taken after i + 1 frames: index 13 is 14 / 30 = 0.47 s. The chosen indices keep
  // the whole 25.6 ms window on one side of the tone's edges at 0.5 s and 1.5 s.
  EXPECT_LT(levels[13], 0.01f);  // 0.47 s
  EXPECT_GT(levels[16], 0.7f);   // 0.57 s
  EXPECT_GT(levels[43], 0.7f);   // 1.47 s
  EXPECT_LT(levels[46], 0.01f);  // 1.57 s
  EXPECT_LT(levels[89], 0.01f);  // past the file: silence
}

TEST(WavFileMicrophone, UnreadableFileRecordsSilence) {
  ScriptedClock clock;
  WavFileMicrophone mic(clock, "/nonexistent/file.wav");
  EXPECT_FALSE(mic.ok());
  auto clip = mic.Start("", true, 1, 1000);
  ASSERT_NE(clip, nullptr);
  clock.Step(0.5);
  mic.Update(0.5);
  // The position advances as if the file were there: 0.5 s * 1000 Hz = 500.
  EXPECT_EQ(mic.GetPosition(""), 500);
}

}  // namespace
}  // namespace host
