/*
 * Saves audio clips as WAV files and checks the result byte by byte, and also with the sox tools
 * where they are installed. Each save test writes into its own temporary folder, reads the file
 * back and compares header fields and samples with values worked out by hand. Further tests cover
 * silence trimming, which works on samples in memory, and the parsing of transcription replies
 * from JSON.
 */
#include "GameAsset/Scripts/Tool/SaveWav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "GameAsset/Scripts/Data/TranscriptionResponse.h"
#include "support/app/AudioPeers.h"

namespace voice {
namespace {

// WAV numbers are little-endian. The top byte is cast first because a byte of 0x80 or more,
// promoted to int, would be shifted into the sign bit. Nothing checks bounds, so callers assert
// the size of the buffer beforehand.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The number after "key:" in the output of `sox FILE -n stat`.
double StatValue(const std::string& output, const std::string& key) {
  size_t at = output.find(key + ":");
  // A missing key gives -1, which no sample count or length can equal, so the comparison in the
  // caller fails.
  if (at == std::string::npos) return -1;
  // std::stod skips the padding after the colon and stops at the first character that is not part
  // of the number.
  return std::stod(output.substr(at + key.size() + 1));
}

// Tool output ends in a newline, which would break an exact comparison.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// What a real WAV reader makes of the file.
void ExpectSoxReads(const std::filesystem::path& file, int rate, int samples, double seconds) {
  // Without the tools this returns quietly, leaving the callers' own size and byte checks to
  // decide the test.
  if (!qvtest::HaveProgram("soxi") || !qvtest::HaveProgram("sox")) return;
  EXPECT_EQ(Trimmed(qvtest::RunProgram({"soxi", "-r", file.string()}).output),
            std::to_string(rate));
  EXPECT_EQ(Trimmed(qvtest::RunProgram({"soxi", "-c", file.string()}).output), "1");
  EXPECT_EQ(Trimmed(qvtest::RunProgram({"soxi", "-b", file.string()}).output), "16");
  EXPECT_EQ(Trimmed(qvtest::RunProgram({"soxi", "-e", file.string()}).output),
            "Signed Integer PCM");
  EXPECT_EQ(Trimmed(qvtest::RunProgram({"soxi", "-s", file.string()}).output),
            std::to_string(samples));
  auto stat = qvtest::RunProgram({"sox", file.string(), "-n", "stat"});
  ASSERT_EQ(stat.exitCode, 0) << stat.output;
  EXPECT_EQ(StatValue(stat.output, "Samples read"), samples) << stat.output;
  EXPECT_DOUBLE_EQ(StatValue(stat.output, "Length (seconds)"), seconds) << stat.output;
}

TEST(SaveWav, OneSecondHandsFreeClipHasTheCheckValues) {
  qvtest::TempFolder data;
  auto clip = host::AudioClip::Create("ExtractedClip", 10000, 1, 10000);
  for (int i = 0; i < 10000; ++i) clip->data()[static_cast<size_t>(i)] = 0.5f * std::sin(i * 0.05f);
  ASSERT_TRUE(SaveWav::Save(data.path().string(), "/Audio/test.wav", *clip));
  auto file = data / "Audio" / "test.wav";  // the missing folder was created
  auto b = qvtest::ReadAll(file);
  // 10000 samples of 2 bytes make 20000 bytes of data, plus a 44-byte header.
  ASSERT_EQ(b.size(), 20044u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out its own 8 leading bytes: 20044 - 8 = 20036.
  EXPECT_EQ(U32At(b, 4), 20036u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(U32At(b, 16), 16u);
  EXPECT_EQ(U16At(b, 20), 1u);
  EXPECT_EQ(U16At(b, 22), 1u);
  EXPECT_EQ(U32At(b, 24), 10000u);
  // Bytes per second: 10000 frames * 1 channel * 2 bytes. The next field is the size of one frame,
  // 2 bytes.
  EXPECT_EQ(U32At(b, 28), 20000u);
  EXPECT_EQ(U16At(b, 32), 2u);
  EXPECT_EQ(U16At(b, 34), 16u);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(U32At(b, 40), 20000u);
  ExpectSoxReads(file, 10000, 10000, 1.0);
}

TEST(SaveWav, PushToTalkRecordingIsTwentySecondsAtSixteenKilohertz) {
  qvtest::TempFolder data;
  auto clip = host::AudioClip::Create("Microphone", 20 * 16000, 1, 16000);
  ASSERT_TRUE(SaveWav::Save(data.path().string(), "/Audio/test.wav", *clip));
  auto file = data / "Audio" / "test.wav";
  // 20 s * 16000 samples * 2 bytes = 640000, plus the 44-byte header.
  EXPECT_EQ(std::filesystem::file_size(file), 640044u);
  ExpectSoxReads(file, 16000, 320000, 20.0);
}

TEST(SaveWav, SamplesAreClampedScaledAndTruncated) {
  qvtest::TempFolder data;
  const float in[] = {1.0f, -1.0f, 1.5f, -3.0f, 0.5f, -0.5f, 0.0f, 0.99999f};
  // Values are clamped to -1..1, multiplied by 32767 and cut toward zero: 0.5 gives 16383.5 and is
  // stored as 16383, where rounding would give 16384. Because the scale is the same on both sides,
  // -32768 does not occur.
  const int16_t out[] = {32767, -32767, 32767, -32767, 16383, -16383, 0, 32766};
  auto clip = host::AudioClip::Create("c", 8, 1, 10000);
  clip->SetData(in, 0);
  SaveWav::Save(data.path().string(), "/s.wav", *clip);
  auto b = qvtest::ReadAll(data / "s.wav");
  ASSERT_EQ(b.size(), 44u + 16u);
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(static_cast<int16_t>(U16At(b, 44 + 2 * i)), out[i]) << in[i];
  // ConvertToByte returns only the sample data, which must match the file from byte 44 onward.
  EXPECT_EQ(SaveWav::ConvertToByte(*clip), std::vector<uint8_t>(b.begin() + 44, b.end()));
}

TEST(SaveWav, ExtensionIsAddedOnlyWhenMissingAndOldBytesAreGone) {
  qvtest::TempFolder data;
  auto big = host::AudioClip::Create("big", 5000, 1, 10000);
  auto small = host::AudioClip::Create("small", 10, 1, 10000);
  SaveWav::Save(data.path().string(), "/a", *big);
  EXPECT_TRUE(std::filesystem::exists(data / "a.wav"));
  // An upper-case extension counts as present, so no second one is appended.
  SaveWav::Save(data.path().string(), "/B.WAV", *small);
  EXPECT_TRUE(std::filesystem::exists(data / "B.WAV"));
  EXPECT_FALSE(std::filesystem::exists(data / "B.WAV.wav"));
  SaveWav::Save(data.path().string(), "/a.wav", *small);  // over the longer file
  // 44 + 10 * 2 = 64 bytes; if the old file were not truncated, its 10044 bytes would remain.
  EXPECT_EQ(std::filesystem::file_size(data / "a.wav"), 64u);
}

TEST(SaveWav, FileSystemFailureIsThrown) {
  qvtest::TempFolder data;
  { std::ofstream(data / "Audio") << "a plain file where the folder should be"; }
  auto clip = host::AudioClip::Create("c", 10, 1, 10000);
  // The folder cannot be created because a plain file already has its name.
  EXPECT_ANY_THROW(SaveWav::Save(data.path().string(), "/Audio/test.wav", *clip));
  std::filesystem::create_directory(data / "dir.wav");
  // Here the folder exists, but the target name belongs to a directory, so opening it for writing
  // fails.
  EXPECT_ANY_THROW(SaveWav::Save(data.path().string(), "/dir.wav", *clip));
}

TEST(SaveWav, TrimSilenceKeepsFromFirstToLastLoudSample) {
  const float samples[] = {0, 0.05f, 0.5f, 0.2f, 0.05f, 0};
  auto t = SaveWav::TrimSilence(samples, 0.1f, 1, 10000);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name(), "TempClip");
  // With a threshold of 0.1, index 2 (0.5) is the first loud sample and index 3 (0.2) the last, so
  // two remain.
  EXPECT_EQ(t->samples(), 2);
  EXPECT_EQ(t->data()[0], 0.5f);
  EXPECT_EQ(t->data()[1], 0.2f);
  EXPECT_EQ(t->frequency(), 10000);
  const float quiet[] = {0, 0.1f, -0.1f};  // equal to min is not louder
  // When nothing is louder than the threshold the result is null, not an empty clip, so callers
  // must check it.
  EXPECT_EQ(SaveWav::TrimSilence(quiet, 0.1f, 1, 10000), nullptr);
  // Two channels are trimmed by whole frames.
  const float stereo[] = {0, 0, 0, 0.9f, 0.3f, 0, 0, 0};
  // The frames are (0, 0), (0, 0.9), (0.3, 0), (0, 0). One loud channel keeps its whole frame, so
  // the middle two stay; samples() counts frames, while data() holds four interleaved values.
  auto s = SaveWav::TrimSilence(stereo, 0.1f, 2, 8000);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->samples(), 2);
  EXPECT_EQ(s->data()[1], 0.9f);
  EXPECT_EQ(s->data()[2], 0.3f);
  auto clip = host::AudioClip::Create("c", 6, 1, 10000);
  clip->SetData(samples, 0);
  EXPECT_EQ(SaveWav::TrimSilence(*clip, 0.1f)->samples(), 2);
}

TEST(TranscriptionResponse, TextIsTakenOnlyFromAnObjectWithAStringText) {
  EXPECT_EQ(TranscriptionResponse::Parse(R"({"text":"hello there"})")->text, "hello there");
  // An empty text is a valid result, distinct from the missing result that bad input gives.
  EXPECT_EQ(TranscriptionResponse::Parse(R"({"lang":"en","text":""})")->text, "");
  EXPECT_EQ(TranscriptionResponse::Parse("{\"text\":\"gr\\u00fc\\u00df\"}")->text,
            "gr\xC3\xBC\xC3\x9F");
  // Covers broken JSON, values that are not objects, a missing, null or numeric text, a key in the
  // wrong case and a byte that is invalid in UTF-8; each gives no value instead of throwing.
  for (const char* bad : {"", "not json", "{\"text\":", "[\"text\"]", "{}", "{\"text\":null}",
                          "{\"text\":42}", "\"text\"", "{\"Text\":\"x\"}", "{\"text\":\"\xFF\"}"})
    EXPECT_FALSE(TranscriptionResponse::Parse(bad).has_value()) << bad;
}

}  // namespace
}  // namespace voice
