/*
 * Checks where root slots lie in a file and how CheckSlot sorts a slot's bytes into empty, root or
 * neither. The first test covers the arithmetic on slot indexes. The second runs crafted slots,
 * padded to full size by Slot unless their length is the point, against one file length.
 */
#include "VessaTrie/NestedTables/RootSlotFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using namespace RootSlotFormat;
using test::Hex;

// 64 bytes: the given leading bytes, zeros after them.
Bytes Slot(const std::string& leadingHex) {
  Bytes s = Hex(leadingHex);
  s.resize(SLOT_SIZE, 0);
  return s;
}

TEST(RootSlotFormat, SlotPositionsFollowTheIndex) {
  EXPECT_EQ(SlotOffset(0), 0u);
  EXPECT_EQ(SlotOffset(2), 128u);
  EXPECT_EQ(SlotEnd(2), 192u);  // a 100-byte value has slot 0 only; slot 2 needs 192
  EXPECT_EQ(RootStart(1000, 1), 1064);
  EXPECT_TRUE(SlotFits(0));
  EXPECT_FALSE(SlotFits(UINT32_MAX));  // beyond the largest value
}

TEST(RootSlotFormat, OnlyZeroSlotsAndRootRecordsWithALinkInsideTheFileAreRoots) {
  // The link is the five big-endian bytes after the two lead bytes. 00 00 00 0F FF is 0xFFF, one
  // below this length, so it passes; 00 00 00 10 00 is 0x1000, equal to the length, so it is
  // refused.
  const uint64_t masterLength = 0x1000;
  const struct {
    const char* name;
    Bytes slot;
    SlotKind kind;
  } cases[] = {
      {"64 zero bytes", Slot(""), SlotKind::Empty},
      {"lead bytes, no node yet", Slot("01 01"), SlotKind::Root},
      {"lead bytes, link inside the file", Slot("01 01 00 00 00 0F FF"), SlotKind::Root},
      {"link at the file's end", Slot("01 01 00 00 00 10 00"), SlotKind::NotARoot},
      {"link far past the end", Slot("01 01 FF 00 00 00 00"), SlotKind::NotARoot},
      {"one lead byte", Slot("01 00"), SlotKind::NotARoot},
      {"caller's text", Slot("68 65 6C 6C 6F"), SlotKind::NotARoot},
      {"zeros then a stray byte", Slot("00 00 00 00 00 00 00 00 01"), SlotKind::NotARoot},
      {"short slot", Hex("01 01 00"), SlotKind::NotARoot},
      {"long slot", Bytes(65, 0), SlotKind::NotARoot},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckSlot(c.slot, 5, masterLength), c.kind) << c.name;
  }
}

}  // namespace
}  // namespace quarnel
