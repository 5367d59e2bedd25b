/*
 * Checks two players that need no sound hardware: one only keeps track of whether a clip would
 * still be sounding, the other also writes each played clip to a WAV file. Both are built on a
 * ScriptedClock, so a test reaches the end of a clip by stepping the clock, without waiting.
 */
#include "platform/audio/AudioPlayer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/audio/WavFile.h"
#include "support/app/AudioPeers.h"

namespace host {
namespace {

TEST(NullAudioPlayer, PlaysForTheClipsDurationOnTheClock) {
  ScriptedClock clock;
  NullAudioPlayer player(clock);
  EXPECT_FALSE(player.isPlaying());
  player.Play();  // no clip: nothing
  EXPECT_FALSE(player.isPlaying());

  auto clip = AudioClip::Create("0", 16000, 1, 16000);  // one second
  player.Play(clip);
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(player.clip(), clip);
  // 29 steps reach 0.967 s, still inside the clip. The following double step ends at 1.033 s, so
  // neither check sits on the one-second boundary, where rounding could decide it.
  for (int frame = 0; frame < 29; ++frame) clock.Step(1.0 / 30);
  EXPECT_TRUE(player.isPlaying());
  clock.Step(2.0 / 30);
  EXPECT_FALSE(player.isPlaying());

  player.Play();  // the held clip again, from its start
  EXPECT_TRUE(player.isPlaying());
  player.Stop();
  EXPECT_FALSE(player.isPlaying());
  EXPECT_EQ(player.clip(), clip);  // stopping keeps the clip

  player.Play();
  player.SetClip(nullptr);  // clearing the clip stops it
  EXPECT_FALSE(player.isPlaying());
  // One Play(clip) and two replays of the held clip count; the first Play(), made without a clip,
  // does not.
  ASSERT_EQ(player.played().size(), 3u);
}

TEST(WavSinkPlayer, WritesEachPlayedClipInPlayOrder) {
  if (!qvtest::HaveProgram("soxi")) GTEST_SKIP() << "soxi";
  qvtest::TempFolder tmp;
  ScriptedClock clock;
  WavSinkPlayer player(clock, tmp / "played");
  auto first = AudioClip::Create("0", 8000, 1, 16000);
  auto second = AudioClip::Create("../1 bad/name", 22050, 2, 22050);
  player.Play(first);
  EXPECT_TRUE(player.isPlaying());
  // The clock has not moved, so this play cuts into the first one; both files must still exist.
  player.Play(second);
  EXPECT_TRUE(player.lastError().empty()) << player.lastError();
  ASSERT_EQ(player.files().size(), 2u);
  EXPECT_EQ(player.files()[0], tmp / "played" / "0001-0.wav");
  EXPECT_EQ(player.files()[1].parent_path(), tmp / "played");  // the name cannot leave it
  EXPECT_EQ(player.files()[1].filename().string().rfind("0002-", 0), 0u);
  auto rate = qvtest::RunProgram({"soxi", "-r", player.files()[1].string()});
  EXPECT_EQ(rate.output, "22050\n");
  auto read = Wav::ReadFile(player.files()[0]);
  ASSERT_NE(read.clip, nullptr) << read.error;
  EXPECT_EQ(read.clip->samples(), 8000);
}

TEST(WavSinkPlayer, AFailedWriteStillPlays) {
  qvtest::TempFolder tmp;
  std::filesystem::path blocker = tmp / "file";
  { std::ofstream(blocker) << "x"; }
  ScriptedClock clock;
  // No folder can be created below a regular file, so the write fails whatever permissions the
  // test runs with.
  WavSinkPlayer player(clock, blocker / "sub");  // a folder below a plain file
  player.Play(AudioClip::Create("0", 100, 1, 100));
  EXPECT_TRUE(player.isPlaying());
  EXPECT_FALSE(player.lastError().empty());
  EXPECT_TRUE(player.files().empty());
}

}  // namespace
}  // namespace host
