#include "VessaTrie/TableFileFormat.h"

#include <gtest/gtest.h>

#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using namespace TableFileFormat;

TEST(TableFileFormat, SlotClassIsTheSmallestPowerOfTwoHoldingTheKids) {
  // (first kid count, last kid count, class)
  const struct {
    int from, to, cls;
  } ranges[] = {
      {0, 1, 1},    {2, 2, 2},    {3, 4, 4},      {5, 8, 8},       {9, 16, 16},
      {17, 32, 32}, {33, 64, 64}, {65, 128, 128}, {129, 256, 256},
  };
  for (const auto& r : ranges) {
    for (int kids = r.from; kids <= r.to; ++kids) {
      EXPECT_EQ(SlotClass(kids), r.cls) << "kids " << kids;
    }
  }
}

TEST(TableFileFormat, LargestLineAndRootLayoutConstants) {
  EXPECT_EQ(MaximumKidLineLength(5), 1799);
  EXPECT_EQ(MaximumKidLineLength(5), 2 + 5 + 256 * (5 + 2));
  EXPECT_EQ(MinimalRootSize(5), 33u);  // marker ends at byte 32
}

// The marker as a written root record carries it: after the lead bytes, the P-byte
// link and the 8-byte count, for every pointer width; zeros after it.
TEST(TableFileFormat, WrittenRootRecordsCarryTheMarkerAfterLinkAndCount) {
  for (uint16_t p : {2, 5, 8}) {
    auto t = test::NewVectorTrie(p);
    t.trie->Add(test::B("a"), test::B("1"));
    t.trie->Commit();
    const Bytes root = t.storage->Table_Read(true, 0, 64);
    const size_t at = 2 + p + 8;
    ASSERT_GE(root.size(), at + 18) << "pointer length " << p;
    EXPECT_EQ(std::string(root.begin() + at, root.begin() + at + 18), "QUARNEL-TABLE-ROOT")
        << "pointer length " << p;
    EXPECT_EQ(Bytes(root.begin() + at + 18, root.end()), Bytes(64 - at - 18, 0))
        << "pointer length " << p;
  }
}

TEST(TableFileFormat, RecordFitsKeepsLengthsClearOfTheFieldsAndTheNullFlag) {
  const struct {
    uint64_t k, v;
    bool fits;
  } cases[] = {
      {0, 0, true},
      {65535, 0, true},
      {65536, 0, false},
      {0, 0x7FFFFFFFull - 11, true},
      {0, 0x7FFFFFFFull - 10, false},  // the record would not be one read
      {0, 0x80000000ull, false},       // collides with the null flag
      {100, 0xFFFFFFFFull, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecordFits(c.k, c.v), c.fits) << c.k << " " << c.v;
  }
}

TEST(TableFileFormat, BigEndianIntegers) {
  EXPECT_EQ(ReadBigEndian(test::Hex("01 02 03 04 05")), 4328719365ull);
  EXPECT_EQ(ReadBigEndian(Bytes{}), 0u);
  Bytes b(5);
  WriteBigEndian(b.data(), 256, 5);
  EXPECT_EQ(b, test::Hex("00 00 00 01 00"));
  WriteBigEndian(b.data(), 0x123456789Aull, 5);
  EXPECT_EQ(b, test::Hex("12 34 56 78 9A"));
  EXPECT_EQ(PointerLimit(5), uint64_t{1} << 40);
}

}  // namespace
}  // namespace quarnel
