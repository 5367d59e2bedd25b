// Node behaviour seen in the bytes of the file: record rewrites, partial writes,
// node growth and the push-down of colliding records.
#include "VessaTrie/OTrieGenerationNode.h"

#include <gtest/gtest.h>

#include "VessaTrie/OTrie.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;
using test::BigEndian;
using test::Hex;
using test::ToHex;

// A record's header as stored: field holds the value's length, or 0x80000000 for null. For
// protocol 0, whose header has no capacity, that member stays 0.
struct Record {
  uint8_t protocol;
  uint16_t K;
  uint32_t field;
  uint32_t capacity;
};

// Decodes the header straight from storage, at the big-endian position held in pointer. It asks
// for 11 bytes, the longer protocol 1 header. Protocol 0 has only 7, so there the last four bytes
// belong to the key, the value or what follows them and must not be taken for a capacity.
Record ReadRecord(test::VectorTrie& t, ByteSpan pointer) {
  const Bytes h = t.storage->Table_Read(false, int64_t(BigEndian(pointer)), 11);
  Record r{h[0], uint16_t(BigEndian(ByteSpan(h).subspan(1, 2))),
           uint32_t(BigEndian(ByteSpan(h).subspan(3, 4))), 0};
  if (r.protocol == 1) r.capacity = uint32_t(BigEndian(ByteSpan(h).subspan(7, 4)));
  return r;
}

// The returned bytes start at the value kid's five-byte pointer, without the line's length prefix,
// so slot i begins at 5 + 7 * i.
Bytes Line(test::VectorTrie& t, uint64_t at) {
  return *t.trie->Cache().GenerationNodeRead(false, at, 1799);
}

NBytes Value(size_t n, uint8_t fill) { return Bytes(n, fill); }

// Each case stores first, optionally rewrites it with setup, then checks the rewrite to value. The
// limits come from the header sizes: with the one-byte key, a 20-byte value under protocol 0 takes
// 7 + 1 + 20 = 28 bytes. Protocol 1 needs 11 + 1 before the value, which leaves room for 16. So 16
// bytes or null stay in place, while 17 would need 29 and move.
TEST(OTrieGenerationNode, WholeValueRewritesFollowTheDecisionTable) {
  const NBytes none;
  const struct {
    const char* name;
    NBytes first;  // stored with the key, committed
    NBytes setup;  // an optional rewrite before the one under test
    bool hasSetup;
    NBytes value;  // the rewrite under test
    bool inPlace;
    uint8_t protocol;
    uint32_t field;
    uint32_t capacity;
  } cases[] = {
      {"p0, same length", Value(20, 1), none, false, Value(20, 2), true, 0, 20, 0},
      {"p0, 4 bytes shorter", Value(20, 1), none, false, Value(16, 2), true, 1, 16, 16},
      {"p0, 3 bytes shorter", Value(20, 1), none, false, Value(17, 2), false, 1, 17, 17},
      {"p0, longer", Value(3, 1), none, false, Value(5, 2), false, 1, 5, 5},
      {"p0, null fits", Value(20, 1), none, false, none, true, 1, 0x80000000u, 16},
      {"p1, fits the room", Value(20, 1), Value(16, 2), true, Value(3, 3), true, 1, 3, 16},
      {"p1, fills the room", Value(20, 1), Value(16, 2), true, Value(16, 3), true, 1, 16, 16},
      {"p1, beyond the room", Value(20, 1), Value(16, 2), true, Value(17, 3), false, 1, 17, 17},
      {"p1 of no room, empty", Value(2, 1), Value(0, 2), true, Value(0, 3), true, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = test::NewVectorTrie();
    const NBytes key = B("k");
    Bytes ptr = *t.trie->Add(key, c.first);
    t.trie->Commit();
    if (c.hasSetup) {
      ptr = *t.trie->Add(key, c.setup);
      t.trie->Commit();
    }
    // Measured after the commit and before the rewrite: a moved record is appended, so its pointer
    // can't lie below this size.
    const size_t sizeBefore = test::FileBytes(*t.storage).size();
    const Bytes now = *t.trie->Add(key, c.value);
    EXPECT_EQ(now == ptr, c.inPlace) << c.name;
    if (!c.inPlace) {
      EXPECT_GE(BigEndian(now), sizeBefore) << c.name;
    }
    const Record r = ReadRecord(t, now);
    EXPECT_EQ(r.protocol, c.protocol) << c.name;
    EXPECT_EQ(r.field, c.field) << c.name;
    EXPECT_EQ(r.capacity, c.capacity) << c.name;
    t.trie->Commit();
    EXPECT_EQ(t.trie->GetKey(key, TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true),
              c.value)
        << c.name;
  }
}

TEST(OTrieGenerationNode, AppendOnlyWritingKeepsTheOldRecord) {
  auto t = test::NewVectorTrie();
  const NBytes key = B("k");
  const Bytes first = *t.trie->Add(key, Value(20, 1));
  t.trie->Commit();
  // With overwriting allowed, 4 bytes in place of 20 would stay at the old position as protocol 1;
  // here they must go to a fresh protocol 0 record.
  t.trie->OverWriteIsAllowed = false;
  const Bytes second = *t.trie->Add(key, Value(4, 2));
  EXPECT_NE(first, second);
  EXPECT_EQ(ReadRecord(t, second).protocol, 0);
  EXPECT_EQ(ReadRecord(t, first).field, 20u);  // left where it was
  EXPECT_EQ(t.trie->GetKey(key, TrieView::Writer(), ValuesLoading::Eager).GetFullValue(false),
            Value(4, 2));
}

TEST(OTrieGenerationNode, PartialWritesGrowMoveOrRewriteTheRecord) {
  auto t = test::NewVectorTrie();
  const NBytes key = B("p");
  auto r = t.trie->AddPartially(key, B("12345678"), 0);  // a new key: protocol 0
  EXPECT_EQ(ReadRecord(t, *r.Pointer).protocol, 0);
  // The value starts after the 7-byte header and the one-byte key; once the record is protocol 1,
  // the same sum uses 11.
  EXPECT_EQ(r.valueStartPtr, int64_t(BigEndian(*r.Pointer) + 1 + 7));
  t.trie->Commit();

  const Bytes firstPtr = *r.Pointer;
  // Writing 3 bytes at index 10 needs 13, more than the 8 stored, so the record moves with room
  // for exactly 13. Indexes 8 and 9 were never written and read as zeros.
  r = t.trie->AddPartially(key, B("abc"), 10);
  EXPECT_NE(*r.Pointer, firstPtr);
  const Record moved = ReadRecord(t, *r.Pointer);
  EXPECT_EQ(moved.protocol, 1);
  EXPECT_EQ(moved.field, 13u);
  EXPECT_EQ(moved.capacity, 13u);
  EXPECT_EQ(r.valueStartPtr, int64_t(BigEndian(*r.Pointer) + 1 + 11));
  EXPECT_EQ(t.trie->GetKey(key, TrieView::Writer(), ValuesLoading::Eager).GetFullValue(false),
            Hex("31 32 33 34 35 36 37 38 00 00 61 62 63"));

  const Bytes movedPtr = *r.Pointer;
  r = t.trie->AddPartially(key, B("XY"), 0);
  EXPECT_EQ(*r.Pointer, movedPtr);  // fits the room: in place
  EXPECT_TRUE(r.WasUpdated);
  // The write replaces two bytes and keeps the length of 13. The explicit size is needed because
  // the text holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(t.trie->GetKey(key, TrieView::Writer(), ValuesLoading::Eager).GetFullValue(false),
            B(std::string_view("XY345678\0\0abc", 13)));

  // Inside a protocol-0 value: in place as protocol 0.
  const NBytes other = B("q");
  const Bytes q = *t.trie->Add(other, B("0123456789"));
  r = t.trie->AddPartially(other, B("zz"), 4);
  EXPECT_EQ(*r.Pointer, q);
  EXPECT_EQ(ReadRecord(t, q).protocol, 0);
  EXPECT_EQ(t.trie->GetKey(other, TrieView::Writer(), ValuesLoading::Eager).GetFullValue(false),
            B("0123zz6789"));
  // A new key written partially starts with zeros.
  r = t.trie->AddPartially(B("n"), B("ab"), 3);
  EXPECT_FALSE(r.WasUpdated);
  EXPECT_EQ(t.trie->GetKey(B("n"), TrieView::Writer(), ValuesLoading::Eager).GetFullValue(false),
            Hex("00 00 00 61 62"));
}

TEST(OTrieGenerationNode, ANodeMovesWhenItOutgrowsItsSlotsAndIsRewrittenInPlaceOtherwise) {
  auto t = test::NewVectorTrie();
  const struct {
    const char* key;
    bool moves;
    int slots;
  } steps[] = {{"a", true, 1}, {"b", true, 2}, {"c", true, 4}, {"d", false, 4}, {"e", true, 8}};
  uint64_t zero = 0;
  for (const auto& s : steps) {
    t.trie->Add(B(s.key), B(s.key));
    t.trie->Commit();
    const uint64_t now = t.trie->LiveRoot()->LinkToZeroNode;
    EXPECT_EQ(now != zero, s.moves) << s.key;
    zero = now;
    const Bytes line = Line(t, zero);
    // Five bytes for the value kid, then seven per slot: 12, 19, 33, 33 and 61 bytes through the
    // steps.
    EXPECT_EQ(line.size(), 5u + size_t(s.slots) * 7) << s.key;
    // filled slots first, ascending, then reservation slots
    for (int i = 0; i < s.slots; ++i) {
      const bool filled = i <= s.key[0] - 'a';
      EXPECT_EQ(line[5 + i * 7], filled ? 'a' + i : 0) << s.key << " slot " << i;
    }
  }
  // Removing kids never shrinks the line while in-place rewrites are allowed.
  t.trie->Remove(B("a"));
  t.trie->Remove(B("b"));
  t.trie->Commit();
  EXPECT_EQ(t.trie->LiveRoot()->LinkToZeroNode, zero);
  // Three kids are left, which the steps above stored in 4 slots, yet the line keeps its 8.
  EXPECT_EQ(Line(t, zero).size(), 5u + 8 * 7);
}

TEST(OTrieGenerationNode, AppendOnlyNodesKeepAtLeastTheirReadSlotCount) {
  auto t = test::NewVectorTrie();
  for (const char* k : {"a", "b", "c"}) t.trie->Add(B(k), B(k));
  t.trie->Commit();
  const uint64_t first = t.trie->LiveRoot()->LinkToZeroNode;
  EXPECT_EQ(Line(t, first).size(), 5u + 4 * 7);
  t.trie->OverWriteIsAllowed = false;
  t.trie->Remove(B("c"));
  t.trie->Commit();
  const uint64_t second = t.trie->LiveRoot()->LinkToZeroNode;
  EXPECT_NE(second, first);
  // Two kids would fit a line of 2 slots, but the line written at the new position keeps the 4 of
  // the old one.
  EXPECT_EQ(Line(t, second).size(), 5u + 4 * 7);
}

TEST(OTrieGenerationNode, CollidingKeysPushTheStoredRecordDownInBothOrders) {
  for (bool shortFirst : {true, false}) {
    auto t = test::NewVectorTrie();
    const NBytes a = B("a"), ab = B("ab");
    const Bytes pa = *t.trie->Add(shortFirst ? a : ab, shortFirst ? B("A") : B("AB"));
    const Bytes pb = *t.trie->Add(shortFirst ? ab : a, shortFirst ? B("AB") : B("A"));
    t.trie->Commit();
    // The pointers returned by Add are still the ones the nodes hold after the commit: the
    // push-down relinks a record and leaves it where it was written.
    const Bytes recA = shortFirst ? pa : pb, recAB = shortFirst ? pb : pa;

    // zero node: a node kid at 'a'
    const Bytes zero = Line(t, t.trie->LiveRoot()->LinkToZeroNode);
    ASSERT_EQ(zero.size(), 12u);
    // A slot is one key byte, one kind byte (0 for a node, 1 for a record) and a five-byte
    // pointer.
    EXPECT_EQ(zero[5], 'a');
    EXPECT_EQ(zero[6], 0) << "node kid";
    // its child: "a" as value kid, 'b' as a record kid
    const Bytes child = Line(t, BigEndian(ByteSpan(zero).subspan(7, 5)));
    ASSERT_EQ(child.size(), 12u);
    // The key "a" has no byte left for this level, so its pointer fills the five bytes ahead of
    // the slots.
    EXPECT_EQ(Bytes(child.begin(), child.begin() + 5), recA);
    EXPECT_EQ(child[5], 'b');
    EXPECT_EQ(child[6], 1) << "record kid";
    EXPECT_EQ(Bytes(child.begin() + 7, child.end()), recAB);
    EXPECT_EQ(t.trie->GetKey(a, TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true),
              B("A"));
    EXPECT_EQ(t.trie->GetKey(ab, TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true),
              B("AB"));
    EXPECT_EQ(t.trie->Count(TrieView::Committed()), 2u);
  }
}

TEST(OTrieGenerationNode, AnUpdateRefusedByDontUpdateIfExistsWritesNothing) {
  auto t = test::NewVectorTrie();
  const NBytes k = B("key");
  const Bytes first = *t.trie->Add(k, B("one"));
  t.trie->Add(B("kez"), B("x"));  // the key sits below a shared prefix
  t.trie->Commit();
  const Bytes before = test::FileBytes(*t.storage);
  const auto r = t.trie->Add(k, B("two"), /*dontUpdateIfExists=*/true);
  // WasUpdated is true because the key was found, not because its value changed; the pointer is
  // still that of the old record.
  EXPECT_TRUE(r.WasUpdated);
  EXPECT_EQ(*r.Pointer, first);
  t.trie->Commit();
  EXPECT_EQ(test::FileBytes(*t.storage), before);
  EXPECT_EQ(t.trie->GetKey(k, TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true),
            B("one"));
}

TEST(OTrieGenerationNode, ANodeLeftWithoutKidsStaysLinked) {
  auto t = test::NewVectorTrie();
  t.trie->Add(B("ab"), B("1"));
  t.trie->Add(B("ac"), B("2"));
  t.trie->Commit();
  t.trie->Remove(B("ab"));
  t.trie->Remove(B("ac"));
  t.trie->Commit();
  const Bytes zero = Line(t, t.trie->LiveRoot()->LinkToZeroNode);
  EXPECT_EQ(zero[5], 'a');
  const Bytes child = Line(t, BigEndian(ByteSpan(zero).subspan(7, 5)));
  // Both removals clear their slots, but the line keeps its 19 bytes and the zero node still links
  // to it.
  EXPECT_EQ(child, Bytes(5 + 2 * 7, 0));  // no value kid, two reservation slots
  // A second trie over the same files has to read the emptied node from storage, not from the
  // first trie's memory.
  auto again = test::ReopenVectorTrie(t.storage->GetFiles());
  EXPECT_FALSE(again.trie->GetKey(B("ab"), TrieView::Committed(), ValuesLoading::Lazy).Exists());
  EXPECT_FALSE(again.trie->GetKey(B("ac"), TrieView::Writer(), ValuesLoading::Lazy).Exists());
  EXPECT_EQ(again.trie->Count(TrieView::Committed()), 0u);
}

}  // namespace
}  // namespace quarnel
