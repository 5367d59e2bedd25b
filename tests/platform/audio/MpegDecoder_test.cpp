#include "platform/audio/MpegDecoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/app/AudioPeers.h"

namespace host {
namespace {

struct LameCase {
  const char* name;
  int rate;
  int channels;
  double seconds;
  std::vector<std::string> lameArgs;
  double tolerance;  // seconds
};

// LAME records its delay and padding in an info tag in the first frame; the decoder trims
// them, so the decoded length is the source's to the sample. Frames too small for the tag
// (32 kbit/s at 16 kHz) carry none: then the length is the source's plus the delay and
// padding, less than three 576-sample frames.
TEST(MpegDecoder, LameMadeMp3DecodesToItsRateChannelsAndDuration) {
  if (!qvtest::HaveProgram("sox") || !qvtest::HaveProgram("lame")) GTEST_SKIP() << "sox/lame";
  qvtest::TempFolder tmp;
  const LameCase cases[] = {
      {"mono16k", 16000, 1, 2.5, {"-b", "64"}, 0},
      {"stereo44k", 44100, 2, 1.25, {"-V", "4"}, 0},
      {"mono22k", 22050, 1, 3.0, {"--abr", "48"}, 0},
      {"mono16kTagless", 16000, 1, 2.5, {"-b", "32"}, 3 * 576.0 / 16000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wav = tmp / (std::string(c.name) + ".wav");
    auto mp3 = tmp / (std::string(c.name) + ".mp3");
    auto made = qvtest::RunProgram({"sox", "-n", "-r", std::to_string(c.rate), "-c",
                                    std::to_string(c.channels), "-b", "16", wav.string(), "synth",
                                    std::to_string(c.seconds), "sine", "440", "vol", "0.5"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::vector<std::string> argv{"lame", "--quiet", "--resample", std::to_string(c.rate / 1000.0)};
    argv.insert(argv.end(), c.lameArgs.begin(), c.lameArgs.end());
    argv.push_back(wav.string());
    argv.push_back(mp3.string());
    auto enc = qvtest::RunProgram(argv);
    ASSERT_EQ(enc.exitCode, 0) << enc.output;

    auto bytes = qvtest::ReadAll(mp3);
    auto r = DecodeMpeg(bytes, "7");
    ASSERT_NE(r.clip, nullptr) << r.error;
    EXPECT_EQ(r.clip->name(), "7");
    EXPECT_EQ(r.clip->frequency(), c.rate);
    EXPECT_EQ(r.clip->channels(), c.channels);
    if (c.tolerance == 0) {
      EXPECT_EQ(r.clip->samples(), static_cast<int>(c.seconds * c.rate));
    } else {
      EXPECT_GE(r.clip->length(), c.seconds);
      EXPECT_LE(r.clip->length(), c.seconds + c.tolerance);
    }
    // It is the sine, not noise: a 440 Hz tone at half scale peaks near 0.5.
    float peak = 0;
    for (float v : r.clip->data()) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5, 0.1);
  }
}

TEST(MpegDecoder, InputWithoutAudioFramesFails) {
  std::vector<uint8_t> empty;
  std::vector<uint8_t> junk(5000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>((i * 7919) >> 3);
  std::string json = R"({"detail":"Not Found"})";
  std::vector<uint8_t> text(json.begin(), json.end());
  for (const auto* input : {&empty, &junk, &text}) {
    auto r = DecodeMpeg(*input, "x");
    EXPECT_EQ(r.clip, nullptr);
    EXPECT_FALSE(r.error.empty());
  }
}

TEST(MpegDecoder, TruncatedOrDamagedStreamsNeverCrashAndKeepTheirFormat) {
  if (!qvtest::HaveProgram("sox") || !qvtest::HaveProgram("lame")) GTEST_SKIP() << "sox/lame";
  qvtest::TempFolder tmp;
  ASSERT_EQ(qvtest::RunProgram({"sox", "-n", "-r", "16000", "-c", "1", (tmp / "a.wav").string(),
                                "synth", "2", "sine", "300"})
                .exitCode,
            0);
  ASSERT_EQ(
      qvtest::RunProgram({"lame", "--quiet", (tmp / "a.wav").string(), (tmp / "a.mp3").string()})
          .exitCode,
      0);
  auto bytes = qvtest::ReadAll(tmp / "a.mp3");
  ASSERT_GT(bytes.size(), 1000u);
  // The first half of a stream decodes to at most the whole length.
  std::vector<uint8_t> half(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
  auto r = DecodeMpeg(half, "half");
  ASSERT_NE(r.clip, nullptr) << r.error;
  EXPECT_EQ(r.clip->frequency(), 16000);
  EXPECT_LT(r.clip->length(), 2.0);
  // Flipped bytes: decoded or refused, but never a crash or out-of-range sample.
  uint32_t seed = 12345;
  for (int round = 0; round < 20; ++round) {
    auto damaged = bytes;
    for (int k = 0; k < 40; ++k) {
      seed = seed * 1664525u + 1013904223u;
      damaged[seed % damaged.size()] ^= static_cast<uint8_t>(seed >> 24);
    }
    auto d = DecodeMpeg(damaged, "d");
    if (d.clip) {
      for (float v : d.clip->data()) ASSERT_TRUE(std::isfinite(v)) << "seed round " << round;
    }
  }
}

TEST(MpegDecoder, AudioPastTheLimitFails) {
  if (!qvtest::HaveProgram("sox") || !qvtest::HaveProgram("lame")) GTEST_SKIP() << "sox/lame";
  qvtest::TempFolder tmp;
  ASSERT_EQ(qvtest::RunProgram({"sox", "-n", "-r", "16000", "-c", "1", (tmp / "a.wav").string(),
                                "synth", "3", "sine", "300"})
                .exitCode,
            0);
  ASSERT_EQ(
      qvtest::RunProgram({"lame", "--quiet", (tmp / "a.wav").string(), (tmp / "a.mp3").string()})
          .exitCode,
      0);
  auto r = DecodeMpeg(qvtest::ReadAll(tmp / "a.mp3"), "long", 1.0);
  EXPECT_EQ(r.clip, nullptr);
  EXPECT_FALSE(r.error.empty());
}

}  // namespace
}  // namespace host
