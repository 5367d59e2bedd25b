/*
 * Checks one trie node's kid table: how it is read from and written to a stored line, the order in
 * which it hands out kids, and how a kid changes kind. A line starts with a 5-byte value pointer,
 * followed by 7-byte slots of key byte, kind byte and 5-byte pointer. Tests build a table by hand
 * or with ParseKids, then compare it through GetKidsForSave, the lookups or the walks that Vals
 * drains into a list of key numbers.
 */
#include "VessaTrie/OTrieKidsInNode.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::Hex;

std::vector<int> Vals(OTrieKidsInNode::KidsSequence seq) {
  std::vector<int> v;
  for (const OTrieKid& k : seq) v.push_back(k.Val);
  return v;
}

TEST(OTrieKidsInNode, OneRecordKidLineMatchesTheStoredLayout) {
  OTrieKidsInNode kids(5);
  kids.AddKid(0x61, 0x40);
  // value pointer (none), then one slot: key byte, kind 1, pointer
  EXPECT_EQ(*kids.GetKidsForSave(1), Hex("00 00 00 00 00 61 01 00 00 00 00 40"));
  // with reservation slots: filled first, then zero slots
  EXPECT_EQ(*kids.GetKidsForSave(2),
            Hex("00 00 00 00 00 61 01 00 00 00 00 40 00 00 00 00 00 00 00"));
}

TEST(OTrieKidsInNode, LinesRoundTripThroughParse) {
  const struct {
    const char* name;
    const char* line;
    int slots;
    int count;
  } cases[] = {
      {"value kid only", "00 00 00 00 77", 0, 0},
      {"node and record kids", "00 00 00 00 00 05 00 00 00 00 01 00 09 01 00 00 00 02 00", 2, 2},
      {"reservation slots skipped",
       "00 00 00 00 00 10 01 00 00 00 00 50 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 3, 1},
  };
  for (const auto& c : cases) {
    OTrieKidsInNode kids(5);
    // ParseKids returns the slots the line has room for, while Count leaves out zero slots and the
    // value kid. In the last case 26 bytes are 5 + 3 * 7, so 3 slots but 1 kid.
    EXPECT_EQ(kids.ParseKids(Hex(c.line)), c.slots) << c.name;
    EXPECT_EQ(kids.Count(), c.count) << c.name;
    EXPECT_FALSE(kids.GetKidsForSave(c.slots)) << c.name << ": unchanged line is not saved";
    // Adding and removing a byte that no case uses marks the table changed but leaves its content
    // alone, so the save below has to rebuild the line.
    kids.AddKid(0xFF, 0x99);
    kids.RemoveKid(0xFF);
    EXPECT_EQ(*kids.GetKidsForSave(c.slots), Hex(c.line)) << c.name;
  }
}

TEST(OTrieKidsInNode, ParseAcceptsAnySlotOrderAndARepeatedByteReplaces) {
  OTrieKidsInNode kids(5);
  // slots for 0x20 (record), 0x10 (node), 0x20 again (node, replacing)
  kids.ParseKids(Hex("00 00 00 00 00 20 01 00 00 00 00 11 10 00 00 00 00 00 22 20 00 00 00 00 00 33"));
  EXPECT_EQ(kids.Count(), 2);
  EXPECT_EQ(kids.GetPointerToTheKid(0x10), 0x22u);
  // Only a node kid yields a pointer here, so 0x33 shows that the later slot replaced the kind as
  // well as the pointer.
  EXPECT_EQ(kids.GetPointerToTheKid(0x20), 0x33u);
  EXPECT_EQ(Vals(kids.GetKidsForward()), (std::vector<int>{0x10, 0x20}));
}

TEST(OTrieKidsInNode, DamagedLinesAreRefused) {
  // A whole line has 5 + 7 * n bytes. These have 3, 8 and 6: a cut value pointer, then slots cut
  // after three bytes and after one.
  for (const char* line : {"00 00 00", "00 00 00 00 00 61 01 00", "00 00 00 00 00 61"}) {
    OTrieKidsInNode kids(5);
    EXPECT_THROW(kids.ParseKids(Hex(line)), std::runtime_error) << line;
  }
}

TEST(OTrieKidsInNode, KidOrdersForForwardAndBackwardWalks) {
  OTrieKidsInNode kids(5);
  kids.AddKid(256, 0x100);  // value kid
  kids.AddKid(1, 0x200);
  kids.AddKidPointer(5, 0x300);
  OTrieKidsInNode noValue(5);
  noValue.AddKid(1, 0x200);
  noValue.AddKid(5, 0x300);
  OTrieKidsInNode onlyValue(5);
  onlyValue.AddKid(256, 0x100);

  // The value kid is numbered 256 but sorts before byte 0: first going forward, last going
  // backward. So forward from 0 skips it, while backward from 3 passes 1 and still ends with 256.
  const struct {
    const char* name;
    OTrieKidsInNode* node;
    bool forward;
    int startFrom;  // -1: the overload without a start
    std::vector<int> expected;
  } cases[] = {
      {"forward all", &kids, true, -1, {256, 1, 5}},
      {"forward from 256", &kids, true, 256, {256, 1, 5}},
      {"forward from 3", &kids, true, 3, {5}},
      {"forward from 0", &kids, true, 0, {1, 5}},
      {"forward from 6", &kids, true, 6, {}},
      {"backward all", &kids, false, -1, {5, 1, 256}},
      {"backward from 256", &kids, false, 256, {256}},
      {"backward from 3", &kids, false, 3, {1, 256}},
      {"backward from 255", &kids, false, 255, {5, 1, 256}},
      {"backward from 0", &kids, false, 0, {256}},
      {"backward from 256, no value kid", &noValue, false, 256, {}},
      {"backward, only a value kid", &onlyValue, false, 7, {256}},
      {"forward, no value kid", &noValue, true, -1, {1, 5}},
  };
  for (const auto& c : cases) {
    auto seq = c.forward ? (c.startFrom < 0 ? c.node->GetKidsForward()
                                            : c.node->GetKidsForward(c.startFrom))
                         : (c.startFrom < 0 ? c.node->GetKidsBackward()
                                            : c.node->GetKidsBackward(c.startFrom));
    EXPECT_EQ(Vals(seq), c.expected) << c.name;
  }
  // Items are copies that say what they are.
  auto seq = kids.GetKidsForward();
  OTrieKid k;
  ASSERT_TRUE(seq.Next(k));
  EXPECT_TRUE(k.ValueKid && k.Exists && k.IsRecordKid());
  EXPECT_EQ(k.Ptr, 0x100u);
  ASSERT_TRUE(seq.Next(k));
  EXPECT_TRUE(k.IsRecordKid());
  ASSERT_TRUE(seq.Next(k));
  EXPECT_FALSE(k.IsRecordKid());
  EXPECT_EQ(k.Ptr, 0x300u);
}

TEST(OTrieKidsInNode, RecordKidBecomesANodeKidWithoutANode) {
  OTrieKidsInNode kids(5);
  kids.AddKid(7, 0x77);
  EXPECT_FALSE(kids.GetPointerToTheKid(7));  // a record kid has no child pointer
  // The call returns the record pointer that the kid gives up. The kid stays in the table with
  // pointer 0, which differs from the empty result for a record kid or an absent one.
  EXPECT_EQ(kids.ReplaceValueLinkOnKidLink(7), 0x77u);
  EXPECT_EQ(kids.GetPointerToTheKid(7), 0u);
  EXPECT_FALSE(kids.ReplaceValueLinkOnKidLink(7));  // now a node kid
  EXPECT_FALSE(kids.ReplaceValueLinkOnKidLink(8));  // absent
}

TEST(OTrieKidsInNode, SparseTableStaysSmallForANarrowNode) {
  OTrieKidsInNode kids(5);
  kids.AddKidPointer(0x41, 0x1000);
  // The limit of 200 rules out a dense table, since 257 entries would exceed it even at one byte
  // each.
  EXPECT_LT(sizeof(kids) + kids.Count() * sizeof(OTrieKidsInNode::Entry), 200u);
  EXPECT_EQ(kids.GetMinKid().Val, 0x41);
  EXPECT_EQ(kids.GetMaxKid().Val, 0x41);
  kids.RemoveAllKids();
  EXPECT_FALSE(kids.GetMinKid().Exists);
  EXPECT_EQ(kids.Count(), 0);
}

}  // namespace
}  // namespace quarnel
