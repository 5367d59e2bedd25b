/*
 * Checks both conversions of a journal record: a number to an 8-byte key and back, and a list of
 * names to tagged text and back. Both are held to literal bytes as well as to a round trip.
 */
#include "Transactions/JournalRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel {
namespace {

TEST(JournalRecord, KeyIsTheNumberBigEndianUnsigned) {
  EXPECT_EQ(JournalRecord::Key(1), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(JournalRecord::Key(0x0102030405060708ull), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(JournalRecord::Key(~0ull), Bytes(8, 0xFF));  // no sign-bit inversion
  for (uint64_t n : {0ull, 1ull, 255ull, 256ull, 1ull << 63, ~0ull})
    EXPECT_EQ(JournalRecord::ParseKey(JournalRecord::Key(n)), n);
  EXPECT_FALSE(JournalRecord::ParseKey(Bytes{1, 2, 3}).has_value());
  EXPECT_FALSE(JournalRecord::ParseKey(Bytes(9, 0)).has_value());
}

TEST(JournalRecord, KeysOrderLikeTheirNumbers) {
  // In little-endian order 255 would be FF 00 and sort after 256, which is 00 01.
  EXPECT_LT(JournalRecord::Key(255), JournalRecord::Key(256));
  // Were the top bit taken as a sign, 1 << 63 would sort first.
  EXPECT_LT(JournalRecord::Key(1ull << 62), JournalRecord::Key(1ull << 63));
}

TEST(JournalRecord, ValueIsTheJournalListOfTheNames) {
  const Bytes v = JournalRecord::Value({"acct_1", "t/ü"});
  const std::string text(v.begin(), v.end());
  EXPECT_EQ(text, "<string>acct_1</string>\n<string>t/\xC3\xBC</string>\n");
  EXPECT_EQ(JournalRecord::ParseValue(v), (std::vector<std::string>{"acct_1", "t/ü"}));
  EXPECT_TRUE(JournalRecord::Value({}).empty());
  EXPECT_TRUE(JournalRecord::ParseValue(Bytes{}).empty());
}

}  // namespace
}  // namespace quarnel
