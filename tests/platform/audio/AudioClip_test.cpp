/*
 * Pins down which clip shapes are accepted and how samples are addressed. A clip keeps its
 * interleaved channels in one float buffer; SetData and GetData take an offset and wrap past the
 * end, while data() exposes the raw buffer, which shows where values really landed.
 */
#include "platform/audio/AudioClip.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

TEST(AudioClip, CreateRefusesEmptyOrNonsenseShapes) {
  EXPECT_EQ(AudioClip::Create("a", 0, 1, 10000), nullptr);
  EXPECT_EQ(AudioClip::Create("a", 10, 0, 10000), nullptr);
  EXPECT_EQ(AudioClip::Create("a", 10, 1, 0), nullptr);
  EXPECT_EQ(AudioClip::Create("a", -5, 1, 10000), nullptr);
  // 2^30 frames of 4 channels are 2^32 values, a product that would wrap to 0 in 32-bit
  // arithmetic.
  EXPECT_EQ(AudioClip::Create("a", 1 << 30, 4, 10000), nullptr);  // too many values
  auto clip = AudioClip::Create("audio", 15000, 2, 10000);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->name(), "audio");
  EXPECT_EQ(clip->samples(), 15000);
  EXPECT_EQ(clip->channels(), 2);
  EXPECT_EQ(clip->frequency(), 10000);
  // 15000 frames / 10000 Hz = 1.5 s; the channel count affects only the buffer size.
  EXPECT_DOUBLE_EQ(clip->length(), 1.5);
  EXPECT_EQ(clip->data().size(), 30000u);
  for (float v : clip->data()) ASSERT_EQ(v, 0.0f);
}

TEST(AudioClip, ReadsAndWritesWrapAroundTheEnd) {
  auto clip = AudioClip::Create("ring", 10, 1, 100);
  std::vector<float> in{1, 2, 3, 4};
  ASSERT_TRUE(clip->SetData(in, 8));  // 8, 9, then 0, 1
  std::vector<float> out(4);
  ASSERT_TRUE(clip->GetData(out, 8));
  EXPECT_EQ(out, in);
  EXPECT_EQ(clip->data()[0], 3.0f);
  EXPECT_EQ(clip->data()[1], 4.0f);
  EXPECT_EQ(clip->data()[9], 2.0f);
  std::vector<float> all(10);
  ASSERT_TRUE(clip->GetData(all, 0));
  EXPECT_EQ(all, (std::vector<float>{3, 4, 0, 0, 0, 0, 0, 0, 1, 2}));
}

TEST(AudioClip, OffsetsAreFramesOfInterleavedChannels) {
  auto clip = AudioClip::Create("stereo", 4, 2, 100);
  std::vector<float> frame{0.5f, -0.5f};
  ASSERT_TRUE(clip->SetData(frame, 3));
  // Frame 3 of a stereo clip starts at value 3 * 2 = 6.
  EXPECT_EQ(clip->data()[6], 0.5f);
  EXPECT_EQ(clip->data()[7], -0.5f);
}

TEST(AudioClip, OutOfRangeAccessIsRefusedAndChangesNothing) {
  auto clip = AudioClip::Create("c", 10, 1, 100);
  std::vector<float> one{1.0f};
  std::vector<float> tooMany(11, 1.0f);
  std::vector<float> out(1, 7.0f);
  EXPECT_FALSE(clip->SetData(one, -1));
  EXPECT_FALSE(clip->SetData(one, 10));
  // Wrapping has a limit: 11 values in a 10-frame clip would overwrite their own start.
  EXPECT_FALSE(clip->SetData(tooMany, 0));
  EXPECT_FALSE(clip->GetData(out, 10));
  EXPECT_FALSE(clip->GetData(out, -1));
  EXPECT_EQ(out[0], 7.0f);
  for (float v : clip->data()) EXPECT_EQ(v, 0.0f);
  std::vector<float> none;
  EXPECT_TRUE(clip->GetData(none, 0));
}

}  // namespace
}  // namespace host
