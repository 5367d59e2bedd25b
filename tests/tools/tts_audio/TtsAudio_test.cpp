/*
 * Checks the two ways of turning text into MPEG audio: a tone whose length follows the text, and
 * speech made with espeak-ng, which falls back to the tone when there is nothing to say. Each
 * result goes through the host's own decoder, so rate, length and loudness are measured on what a
 * player would get. The speech test is skipped where espeak-ng is not installed.
 */
#include "tools/tts_audio/TtsAudio.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/audio/MpegDecoder.h"
#include "support/app/AudioPeers.h"

namespace voice::tts {
namespace {

// Largest absolute sample value over the whole clip; a clip without samples gives 0.
float Peak(const host::AudioClip& clip) {
  float peak = 0;
  for (float v : clip.data()) peak = std::max(peak, std::fabs(v));
  return peak;
}

TEST(TtsAudio, ToneLengthFollowsTheText) {
  EXPECT_DOUBLE_EQ(ToneSeconds(""), 0.3);
  // Each character counts 0.06 s and the result is held between 0.3 and 20: 17 characters give
  // 1.02 s, while 1000 would give 60 and are cut to 20.
  EXPECT_DOUBLE_EQ(ToneSeconds("Hello how are you"), 17 * 0.06);
  EXPECT_DOUBLE_EQ(ToneSeconds(std::string(1000, 'a')), 20.0);
  for (const char* text : {"Hi", "Hello how are you", "你好世界，今天天气很好，我们出去走走吧"}) {
    SCOPED_TRACE(text);
    SpeechAudio tone = MakeToneMpeg(text);
    EXPECT_FALSE(tone.spoken);
    auto decoded = host::DecodeMpeg(tone.mpeg, "0");
    ASSERT_NE(decoded.clip, nullptr) << decoded.error;
    EXPECT_EQ(decoded.clip->frequency(), kSampleRate);
    EXPECT_EQ(decoded.clip->channels(), 1);
    // The info tag makes the decoded length exact.
    EXPECT_EQ(decoded.clip->samples(), tone.samples);
    // One sample of tolerance covers rounding the length to whole samples.
    EXPECT_NEAR(decoded.clip->length(), ToneSeconds(text), 1.0 / kSampleRate);
    // MPEG coding is lossy, so the decoded peak may lie between 0.24 and 0.36.
    EXPECT_NEAR(Peak(*decoded.clip), 0.3, 0.06);
  }
}

TEST(TtsAudio, SpeechFromEspeakDecodesToAPlausibleLengthAtItsRate) {
  if (!qvtest::HaveProgram("espeak-ng")) GTEST_SKIP() << "espeak-ng";
  struct Case {
    const char* text;
    const char* speaker;
    double minSeconds, maxSeconds;
  } cases[] = {
      {"Hello how are you", "en-US-AnaNeural", 0.6, 4},
      {"Hello how are you today? I am fine, thank you, and I hope you are well too.",
       "en-GB-RyanNeural", 2.5, 10},
      {"Guten Tag, wie geht es dir", "de-DE-KatjaNeural", 0.8, 5},
      {"Magandang umaga", "fil-PH-AngeloNeural", 0.4, 4},  // no such espeak voice: English
      {"-v xx; rm -rf / $(reboot) `id`", "en-US-AnaNeural", 1, 12},  // plain text, no command
  };
  std::vector<double> lengths;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SpeechAudio speech = MakeSpeechMpeg(c.text, c.speaker);
    EXPECT_TRUE(speech.spoken);
    auto decoded = host::DecodeMpeg(speech.mpeg, "1");
    ASSERT_NE(decoded.clip, nullptr) << decoded.error;
    EXPECT_EQ(decoded.clip->frequency(), speech.sampleRate);
    EXPECT_EQ(decoded.clip->frequency(), 22050);
    EXPECT_EQ(decoded.clip->samples(), speech.samples);
    EXPECT_GE(decoded.clip->length(), c.minSeconds);
    EXPECT_LE(decoded.clip->length(), c.maxSeconds);
    EXPECT_GT(Peak(*decoded.clip), 0.05);  // speech, not silence
    lengths.push_back(decoded.clip->length());
  }
  // The indices rely on the order of `cases`: entry 1 is the long sentence, entry 0 the short one.
  EXPECT_GT(lengths[1], lengths[0] * 2);  // a longer text takes longer to say
}

TEST(TtsAudio, TextWithoutSpeechGivesTheTone) {
  SpeechAudio blank = MakeSpeechMpeg("   ", "en-US-AnaNeural");
  EXPECT_FALSE(blank.spoken);
  auto decoded = host::DecodeMpeg(blank.mpeg, "0");
  ASSERT_NE(decoded.clip, nullptr) << decoded.error;
  // At 0.06 s a character three blanks come to 0.18 s, which is below the 0.3 s floor.
  EXPECT_NEAR(decoded.clip->length(), 0.3, 1.0 / kSampleRate);
}

}  // namespace
}  // namespace voice::tts
