#include "platform/audio/DeviceAudio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace host {
namespace {

// Waits for a condition on the device, polling it like the frame loop does; the limit is
// generous because the device, not this test, sets the pace.
template <typename F>
bool PollUntil(F done, IAudioPlayer* player, IMicrophone* mic) {
  for (int i = 0; i < 3000; ++i) {
    if (player) player->Update();
    if (mic) mic->Update(0.01);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(DeviceAudio, PlayerPlaysAClipToItsEndOrIsAbsent) {
  auto player = OpenDevicePlayer();
  if (!player)
    GTEST_SKIP() << "no sound output device (ALSA built in: " << DeviceAudioBuiltIn() << ")";
  auto clip = AudioClip::Create("beep", 4410, 1, 44100);
  for (int i = 0; i < clip->samples(); ++i)
    clip->data()[static_cast<size_t>(i)] = 0.1f * std::sin(i * 0.06f);
  player->Play(clip);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_TRUE(PollUntil([&] { return !player->isPlaying(); }, player.get(), nullptr));
  player->Play();
  player->Stop();
  EXPECT_FALSE(player->isPlaying());
}

TEST(DeviceAudio, MicrophoneFillsItsRingOrIsAbsent) {
  auto mic = OpenDeviceMicrophone();
  if (!mic) GTEST_SKIP() << "no capture device (ALSA built in: " << DeviceAudioBuiltIn() << ")";
  ASSERT_EQ(mic->devices().size(), 1u);
  EXPECT_TRUE(mic->HasPermission());
  auto clip = mic->Start("", true, 1, 16000);
  if (!clip) GTEST_SKIP() << "capture device refused 16 kHz mono";
  EXPECT_TRUE(PollUntil([&] { return mic->GetPosition("") > 0; }, nullptr, mic.get()));
  mic->End("");
  EXPECT_FALSE(mic->IsRecording(""));
}

// ALSA's "null" device takes and gives samples like a sound card without one: it runs the
// device code paths on any machine with ALSA.
TEST(DeviceAudio, NullDeviceRunsThePlayerAndTheMicrophone) {
  if (!DeviceAudioBuiltIn()) GTEST_SKIP() << "ALSA not built in";
  auto player = OpenDevicePlayer("null");
  ASSERT_NE(player, nullptr);
  auto clip = AudioClip::Create("0", 2205, 2, 22050);
  player->Play(clip);
  EXPECT_TRUE(PollUntil([&] { return !player->isPlaying(); }, player.get(), nullptr));
  auto mic = OpenDeviceMicrophone("null");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->devices(), std::vector<std::string>{"null"});
  auto ring = mic->Start("null", true, 5, 10000);
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(PollUntil([&] { return mic->GetPosition("null") > 0; }, nullptr, mic.get()));
  mic->End("null");
  EXPECT_FALSE(mic->IsRecording("null"));
}

TEST(DeviceAudio, MissingDeviceIsNull) {
  EXPECT_EQ(OpenDevicePlayer("no-such-device-qv"), nullptr);
  EXPECT_EQ(OpenDeviceMicrophone("no-such-device-qv"), nullptr);
}

}  // namespace
}  // namespace host
