#include "TextSearch/TextIndexerQueueFormat.h"

#include <gtest/gtest.h>

namespace Q = quarnel::TextIndexerQueueFormat;
using quarnel::Bytes;
using quarnel::TextDocIdsByTable;

namespace {

TEST(TextIndexerQueueFormat, KeysAndKinds) {
  // The first record of a run constructed at T = 0 ticks has the key of T + 1.
  EXPECT_EQ(Q::TextKey(1), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Q::VectorKey(1), (Bytes{0, 0, 0x80, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Q::KindOf(Q::TextKey(5)), Q::eRecordKind::Text);
  EXPECT_EQ(Q::KindOf(Q::VectorKey(5)), Q::eRecordKind::Vector);
  EXPECT_EQ(Q::KindOf(Bytes{0, 1, 2, 3, 4, 5, 6, 7}), Q::eRecordKind::Unknown);
  EXPECT_EQ(Q::KindOf(Bytes{0x80, 1}), Q::eRecordKind::Unknown);
  EXPECT_LT(Q::VectorKey(INT64_MAX), Q::TextKey(0));
  EXPECT_EQ(Q::CounterOf(Q::VectorKey(42)), 42);
  EXPECT_EQ(Q::CounterOf(Bytes{0, 1}), std::nullopt);
  EXPECT_EQ(Q::FirstCounter(100, std::nullopt), 100);
  EXPECT_EQ(Q::FirstCounter(100, 250), 250);  // the clock stepped back
  EXPECT_EQ(Q::FirstCounter(300, 250), 300);
}

TEST(TextIndexerQueueFormat, BatchCodec) {
  const TextDocIdsByTable batch{{"ab", {1, 200}}};
  EXPECT_EQ(Q::EncodeBatch(batch), (Bytes{0x02, 0x61, 0x62, 0x02, 0x01, 0xC8, 0x01}));
  const TextDocIdsByTable two{{"t", {1, 2, 3}}, {"u/v", {2147483647}}};
  EXPECT_EQ(Q::DecodeBatch(*Q::EncodeBatch(two)), two);
  EXPECT_EQ(Q::EncodeBatch({}), std::nullopt);
  EXPECT_TRUE(Q::DecodeBatch(Bytes{}).empty());
}

TEST(TextIndexerQueueFormat, DamagedBatchesRaise) {
  const Bytes cases[] = {
      {0x05, 0x61},                                      // name past the end
      {0x01, 0x61, 0x05, 0x01},                          // count past the end
      {0x01, 0x61, 0x02, 0x01},                          // id cut
      {0x01, 0x61, 0x01, 0x00},                          // id 0
      {0x01, 0x61, 0x01, 0x80, 0x80, 0x80, 0x80, 0x08},  // id 2^31
      {0x01, 0x61, 0x00, 0x01, 0x61, 0x00},              // a table twice
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},              // a number past 32 bits
  };
  for (const auto& c : cases)
    EXPECT_THROW(Q::DecodeBatch(c), std::runtime_error) << ::testing::PrintToString(c);
}

}  // namespace
