/*
 * Checks WAV encoding, decoding and the conversion from float to 16-bit samples, using sox as an
 * independent reader and writer where it is installed. The damage tests need no outside program:
 * they take one good encoding and patch or shorten it. A refused input shows as a null clip
 * together with an error text.
 */
#include "platform/audio/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/app/AudioPeers.h"

namespace host {
namespace {

// Asks soxi for one property of the file and strips the trailing newline so that it compares as a
// plain string. EXPECT is used because ASSERT cannot return from a function that yields a value.
std::string SoxiField(const std::filesystem::path& file, const char* option) {
  auto r = qvtest::RunProgram({"soxi", option, file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' '))
    r.output.pop_back();
  return r.output;
}

TEST(WavFile, SampleConversionClampsScalesAndTruncatesTowardZero) {
  // The scale is 32767 on both sides, so -1 gives -32767 and not -32768. 0.5 * 32767 = 16383.5 is
  // cut to 16383, where rounding would give 16384. NaN needs its own result because converting it
  // to an integer is undefined.
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{1.0f, 32767}, {-1.0f, -32767},    {2.5f, 32767},     {-7.0f, -32767},
               {0.0f, 0},     {0.5f, 16383},      {-0.5f, -16383},   {0.99999f, 32766},
               {1e-6f, 0},    {std::nanf(""), 0}, {INFINITY, 32767}, {-INFINITY, -32767}};
  for (const auto& c : cases) EXPECT_EQ(Wav::ToPcm16(c.in), c.out) << c.in;
}

TEST(WavFile, EncodedFileIsReadBySoxAsSixteenBitPcm) {
  if (!qvtest::HaveProgram("soxi") || !qvtest::HaveProgram("sox")) GTEST_SKIP() << "sox";
  qvtest::TempFolder tmp;
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    auto clip = AudioClip::Create("c", 12345, channels, 22050);
    auto data = clip->data();
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = 0.75f * std::sin(0.01f * static_cast<float>(i));
    auto path = tmp / ("c" + std::to_string(channels) + ".wav");
    Wav::WriteFile(path, *clip);
    EXPECT_EQ(std::filesystem::file_size(path),
              44u + 12345u * 2u * static_cast<unsigned>(channels));
    EXPECT_EQ(SoxiField(path, "-r"), "22050");
    EXPECT_EQ(SoxiField(path, "-c"), std::to_string(channels));
    EXPECT_EQ(SoxiField(path, "-b"), "16");
    EXPECT_EQ(SoxiField(path, "-s"), "12345");
    EXPECT_EQ(SoxiField(path, "-e"), "Signed Integer PCM");
    auto stat = qvtest::RunProgram({"sox", path.string(), "-n", "stat"});
    ASSERT_EQ(stat.exitCode, 0) << stat.output;
    // The crest is stored as at most 24575 (0.75 * 32767, truncated), and sox divides by 32768, so
    // it prints just under 0.75.
    EXPECT_NE(stat.output.find("Maximum amplitude:     0.74"), std::string::npos) << stat.output;
  }
}

TEST(WavFile, ReaderAcceptsTheFormatsSoxWrites) {
  if (!qvtest::HaveProgram("sox")) GTEST_SKIP() << "sox";
  qvtest::TempFolder tmp;
  struct Case {
    const char* name;
    std::vector<std::string> format;  // sox output options
    int channels;
  } cases[] = {
      {"u8", {"-b", "8", "-e", "unsigned-integer"}, 1},
      {"s16", {"-b", "16"}, 1},
      {"s24", {"-b", "24"}, 2},
      {"s32", {"-b", "32"}, 1},
      {"f32", {"-b", "32", "-e", "floating-point"}, 1},
      {"s16x4", {"-b", "16"}, 4},  // more than two channels: the extensible format block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = tmp / (std::string(c.name) + ".wav");
    std::vector<std::string> argv{"sox", "-n", "-r", "8000", "-c", std::to_string(c.channels)};
    argv.insert(argv.end(), c.format.begin(), c.format.end());
    for (const char* a : {"synth", "0.5", "sine", "200", "vol", "0.5"}) argv.emplace_back(a);
    // sox expects the output file before the effects, so the path goes in front of the six effect
    // words just added.
    argv.insert(argv.end() - 6, path.string());
    auto made = qvtest::RunProgram(argv);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    auto r = Wav::ReadFile(path);
    ASSERT_NE(r.clip, nullptr) << r.error;
    EXPECT_EQ(r.clip->frequency(), 8000);
    EXPECT_EQ(r.clip->channels(), c.channels);
    EXPECT_EQ(r.clip->samples(), 4000);
    float peak = 0;
    for (float v : r.clip->data()) peak = std::max(peak, std::fabs(v));
    // The tolerance leaves room for the 8-bit case, whose steps are 1 / 128, about 0.008.
    EXPECT_NEAR(peak, 0.5, 0.02);
  }
}

TEST(WavFile, DamagedFilesAreRefusedWithoutReadingOutOfBounds) {
  auto clip = AudioClip::Create("c", 100, 1, 10000);
  auto good = Wav::Encode(*clip);
  ASSERT_NE(Wav::Decode(good, "ok").clip, nullptr);

  // Returns a changed copy and leaves the good bytes alone for the next case. memcpy checks
  // nothing, so offset plus patch must stay within the 244 bytes of the encoding.
  auto patched = [&](size_t offset, std::vector<uint8_t> bytes) {
    auto b = good;
    std::memcpy(b.data() + offset, bytes.data(), bytes.size());
    return b;
  };
  // Offsets follow the 44-byte header: format block name at 12, its length at 16, format code at
  // 20, channels at 22, rate at 24, bits per sample at 34, data length at 40. Renaming the block
  // at 12 to "data" makes samples appear before any format is known.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"not riff", patched(0, {'R', 'I', 'F', 'X'})},
      {"zero channels", patched(22, {0, 0})},
      {"zero rate", patched(24, {0, 0, 0, 0})},
      {"12-bit", patched(34, {12, 0})},
      {"compressed", patched(20, {2, 0})},
      {"format block past end", patched(16, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"format too short", patched(16, {8, 0, 0, 0})},
      {"data before format", patched(12, {'d', 'a', 't', 'a'})},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 44)},
  };
  for (const auto& c : cases) {
    auto r = Wav::Decode(c.bytes, "x");
    EXPECT_EQ(r.clip, nullptr) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
  }
  // Every truncation either fails or yields the frames that are there.
  for (size_t n = 0; n < good.size(); ++n) {
    auto r = Wav::Decode(std::span<const uint8_t>(good).first(n), "t");
    if (r.clip) {
      // A cut inside a sample drops it: n = 47 leaves 3 data bytes, which is one frame.
      EXPECT_EQ(r.clip->samples(), static_cast<int>((n - 44) / 2)) << n;
    }
  }
  // A data length larger than the file (a streamed header) takes what is there.
  auto r = Wav::Decode(patched(40, {0xFF, 0xFF, 0xFF, 0xFF}), "s");
  ASSERT_NE(r.clip, nullptr) << r.error;
  EXPECT_EQ(r.clip->samples(), 100);
}

TEST(WavFile, HeaderRefusesSizesBeyondThirtyTwoBits) {
  EXPECT_TRUE(Wav::MakeHeader(1, 10000, 100).has_value());
  // 2^31 mono frames of 2 bytes are 2^32 bytes, one more than a 32-bit length field can hold.
  EXPECT_FALSE(Wav::MakeHeader(1, 10000, 1ULL << 31).has_value());
  EXPECT_FALSE(Wav::MakeHeader(0, 10000, 1).has_value());
  EXPECT_FALSE(Wav::MakeHeader(1, 0, 1).has_value());
}

}  // namespace
}  // namespace host
