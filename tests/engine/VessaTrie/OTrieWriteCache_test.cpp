/*
 * Checks OTrieWriteCache at the byte level: the storage reads each lookup costs, the bytes each
 * write leaves, and what committed readers see while a writer rewrites lines. Most tests build a
 * CacheRig, append raw records, node lines or data blocks through the cache, then compare results
 * with the reads the counting layer logged or the bytes the vector storage holds. The bool passed
 * to most reads picks the view: true for the committed one, false for the writer's own. Later
 * tests cover two-phase commits, nested tables, locks after storage failures and the limit of the
 * pointer width.
 */
#include "VessaTrie/OTrieWriteCache.h"

#include <gtest/gtest.h>

#include <thread>

#include "VessaTrie/TableFileFormat.h"
#include "quarnel/QuarnelException.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;
using test::CountingStorage;
using test::Hex;
using test::VectorStorage;

// A write cache over a counting storage over a vector storage.
struct CacheRig {
  // The cache is built on this flag and on *counting, so both are declared before it and outlive
  // it. A test may flip the flag at any time to switch an existing cache between rewriting in
  // place and appending.
  std::atomic<bool> overwrite{true};
  // Raw view of the storage moved into counting; usable only while counting lives.
  VectorStorage* vector;
  std::unique_ptr<CountingStorage> counting;
  std::unique_ptr<OTrieWriteCache> cache;

  explicit CacheRig(bool nested = false) {
    auto v = std::make_unique<VectorStorage>();
    vector = v.get();
    // Set before the cache is built over the storage.
    v->GetTrieSettings().IsNestedTable = nested;
    counting = std::make_unique<CountingStorage>(std::move(v));
    cache = std::make_unique<OTrieWriteCache>(*counting, overwrite);
  }
  // Appends a raw record and returns its offset.
  uint64_t Put(uint8_t protocol, const Bytes& key, const NBytes& value, uint32_t capacity = 0) {
    // Record layout, big-endian: protocol byte, two-byte key length, four-byte value length, then
    // for protocol 1 a four-byte capacity, then key and value. The header is thus 7 bytes for
    // protocol 0 and 11 for protocol 1.
    Bytes r{protocol};
    r.push_back(uint8_t(key.size() >> 8));
    r.push_back(uint8_t(key.size()));
    // A null value is marked by the top bit of the length field, which keeps it apart from an
    // empty value of length 0.
    const uint32_t field = value ? uint32_t(value->size()) : 0x80000000u;
    for (int s = 24; s >= 0; s -= 8) r.push_back(uint8_t(field >> s));
    if (protocol == 1) {
      for (int s = 24; s >= 0; s -= 8) r.push_back(uint8_t(capacity >> s));
    }
    r.insert(r.end(), key.begin(), key.end());
    if (value) r.insert(r.end(), value->begin(), value->end());
    // Reserved room is filled with 0xEE rather than zeros, so a read that ran past the value into
    // its spare capacity would show up in a comparison. A null value gets no filler, whatever its
    // capacity.
    if (protocol == 1 && value && capacity > value->size())
      r.resize(r.size() + capacity - value->size(), 0xEE);
    const uint64_t at = cache->ValueWritingEnd(r);
    counting->Commit();  // committed-view reads may reach it
    // Forgets the reads so far, so that a test counts only those of the calls it makes after the
    // last Put.
    counting->ClearReads();
    return at;
  }
  // Offset and requested length of each logged read, in order. The length is what was asked for: a
  // 12-byte record at the end of the data still logs a full window.
  std::vector<std::pair<int64_t, int32_t>> Reads() const {
    std::vector<std::pair<int64_t, int32_t>> v;
    for (const auto& r : counting->Reads()) v.emplace_back(r.offset, r.quantity);
    return v;
  }
};

// The first read takes 111 bytes, header included. That leaves 111 - 11 = 100 key bytes for
// protocol 1 and 111 - 7 = 104 for protocol 0, so the cases sit on both sides of each limit; 65535
// is the longest key a two-byte length can state.
TEST(OTrieWriteCache, KeyReadsUseTheWindowAndASecondReadOnlyForLongKeys) {
  const struct {
    uint8_t protocol;
    size_t keyLength;
    int reads;
  } cases[] = {
      {1, 0, 1}, {1, 100, 1}, {1, 101, 2}, {0, 104, 1}, {0, 105, 2}, {0, 65535, 2},
  };
  for (const auto& c : cases) {
    CacheRig rig;
    const Bytes key(c.keyLength, 'k');
    const uint64_t at = rig.Put(c.protocol, key, B("v"), 1);
    EXPECT_EQ(rig.cache->ReadKey(true, at), key);
    const auto reads = rig.Reads();
    ASSERT_EQ(reads.size(), size_t(c.reads)) << int(c.protocol) << " K=" << c.keyLength;
    EXPECT_EQ(reads[0], std::make_pair(int64_t(at), 111));
    if (c.reads == 2) {
      const int32_t header = c.protocol == 1 ? 11 : 7;
      // The second read starts again at the record and covers header and key together, not just
      // the missing tail: a 105-byte key under protocol 0 costs a read of 112 bytes.
      EXPECT_EQ(reads[1], std::make_pair(int64_t(at), int32_t(c.keyLength) + header));
    }
  }
}

// Whole-value reads open with a 256-byte window, partial reads with the 111-byte one. With a
// 3-byte key under protocol 0 the value starts at 7 + 3 = 10, so the 100-byte value ends at 110
// and fits either window, while the 5000-byte one fits neither.
TEST(OTrieWriteCache, ValueReadsUseTheWindowsAndReadOnlyWhatIsMissing) {
  CacheRig rig;
  const Bytes small(100, 's');
  const Bytes big(5000, 'b');
  const uint64_t a = rig.Put(0, B("key"), small);
  const uint64_t b = rig.Put(0, B("key"), big);

  auto v = rig.cache->ReadValue(a, true);
  EXPECT_EQ(v.value, small);
  EXPECT_EQ(v.valueStartPtr, int64_t(a + 10));
  EXPECT_EQ(v.valueLength, 100u);
  EXPECT_EQ(rig.Reads(), (std::vector<std::pair<int64_t, int32_t>>{{a, 256}}));

  rig.counting->ClearReads();
  v = rig.cache->ReadValue(b, true);
  EXPECT_EQ(v.value, big);
  // The value is read again from its first byte, although the window already held its first 246
  // bytes.
  EXPECT_EQ(rig.Reads(), (std::vector<std::pair<int64_t, int32_t>>{{b, 256}, {b + 10, 5000}}));

  rig.counting->ClearReads();
  auto kv = rig.cache->ReadKeyValue(true, b);
  EXPECT_EQ(kv.key, B("key"));
  EXPECT_EQ(kv.val, big);
  EXPECT_EQ(kv.valueStartPtr, int64_t(b + 10));
  // The key from the window, the value in one read of its own.
  EXPECT_EQ(rig.Reads(), (std::vector<std::pair<int64_t, int32_t>>{{b, 256}, {b + 10, 5000}}));

  // Header and key take 307 bytes, more than the window, so key and value each get a read of their
  // own: the key at c + 7, the value at c + 307.
  const Bytes longKey(300, 'k');
  const uint64_t c = rig.Put(0, longKey, small);
  kv = rig.cache->ReadKeyValue(true, c);
  EXPECT_EQ(kv.key, longKey);
  EXPECT_EQ(kv.val, small);
  EXPECT_EQ(rig.Reads(),
            (std::vector<std::pair<int64_t, int32_t>>{{c, 256}, {c + 7, 300}, {c + 307, 100}}));

  rig.counting->ClearReads();
  // Only 10 bytes are left after offset 4990, so the request for 50 is cut to 10 before storage is
  // asked. The reported length stays that of the whole value.
  auto part = rig.cache->ReadValuePartially(b, 4990, 50, true);
  EXPECT_EQ(part.value, Bytes(10, 'b'));
  EXPECT_EQ(part.valueLength, 5000u);
  EXPECT_EQ(rig.Reads(), (std::vector<std::pair<int64_t, int32_t>>{{b, 111}, {b + 10 + 4990, 10}}));

  rig.counting->ClearReads();
  part = rig.cache->ReadValuePartially(a, 10, 5, true);  // whole record inside 111 bytes
  EXPECT_EQ(part.value, Bytes(5, 's'));
  EXPECT_EQ(rig.Reads(), (std::vector<std::pair<int64_t, int32_t>>{{a, 111}}));
}

// A node line: one window of a 32-slot line, the rest of a wider one in one more read,
// and a length that runs past the data (or past the largest line) is damage.
TEST(OTrieWriteCache, NodeReadsUseTheWindowAndReadTheRestOfWideLines) {
  // A line is a two-byte length, a five-byte pointer and 7 bytes per slot. 32 slots make 2 + 5 +
  // 224 = 231 bytes, exactly one window; the 33rd slot adds the 7 bytes of the second read. The
  // widest line, 256 slots, takes 1799 bytes, which is the limit passed to GenerationNodeRead.
  CacheRig rig;
  const int32_t window = TableFileFormat::NodeReadWindow(5);
  auto lineOf = [](int slots) {
    Bytes kids(5 + 7 * size_t(slots));
    // Neighbouring bytes differ, so joining window and rest at the wrong place would change the
    // result.
    for (size_t i = 0; i < kids.size(); ++i) kids[i] = uint8_t(i * 7 + 1);
    Bytes data{uint8_t(kids.size() >> 8), uint8_t(kids.size())};
    data.insert(data.end(), kids.begin(), kids.end());
    return std::make_pair(kids, data);
  };
  const struct {
    int slots;
    std::vector<int32_t> reads;  // quantities after the first window
  } cases[] = {{1, {}}, {32, {}}, {33, {7}}, {256, {1799 - window}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slots);
    const auto [kids, data] = lineOf(c.slots);
    const uint64_t at = rig.cache->GenerationNodeWritingEnd(data);
    rig.counting->Commit();
    // An appended line that was never rewritten costs the same reads in both views.
    for (bool committed : {true, false}) {
      rig.counting->ClearReads();
      EXPECT_EQ(rig.cache->GenerationNodeRead(committed, at, 1799), kids);
      std::vector<std::pair<int64_t, int32_t>> want{{int64_t(at), window}};
      for (int32_t q : c.reads) want.emplace_back(int64_t(at) + window, q);
      EXPECT_EQ(rig.Reads(), want);
    }
  }
  const auto [kids, data] = lineOf(256);
  const uint64_t wide = rig.cache->GenerationNodeWritingEnd(data);
  // The line is intact but longer than the 1000 bytes the caller allows.
  EXPECT_THROW(rig.cache->GenerationNodeRead(false, wide, 1000), std::runtime_error);
  // Must be the last append: bytes written after it would stand in for the missing one and the
  // length would no longer run past the data.
  const uint64_t cut = rig.cache->GenerationNodeWritingEnd(Bytes(data.begin(), data.end() - 1));
  EXPECT_THROW(rig.cache->GenerationNodeRead(false, cut, 1799), std::runtime_error);
}

TEST(OTrieWriteCache, NullAndEmptyValuesReadBackDifferently) {
  CacheRig rig;
  const uint64_t nul = rig.Put(0, B("n"), std::nullopt);
  const uint64_t empty = rig.Put(0, B("e"), Bytes{});
  const uint64_t p1null = rig.Put(1, B("m"), std::nullopt, 4);

  // 64 bytes of root record, two records of 7 + 1 bytes and one of 11 + 1. The capacity of 4 in
  // the last one takes no room, as Put pads only real values.
  EXPECT_EQ(test::FileBytes(*rig.vector).size(), 64u + 8 + 8 + 12);
  EXPECT_EQ(test::ToHex(rig.vector->Table_Read(false, nul, 8)), "00 00 01 80 00 00 00 6E");
  EXPECT_EQ(test::ToHex(rig.vector->Table_Read(false, empty, 8)), "00 00 01 00 00 00 00 65");

  const struct {
    uint64_t at;
    bool null;
  } cases[] = {{nul, true}, {empty, false}, {p1null, true}};
  for (const auto& c : cases) {
    auto v = rig.cache->ReadValue(c.at, true);
    EXPECT_EQ(v.value.has_value(), !c.null);
    if (!c.null) {
      EXPECT_TRUE(v.value->empty());
    }
    // ReadValue reports -1 when there are no value bytes, while ReadKeyValue reports 0 for the
    // same record, so a caller cannot test both results the same way.
    EXPECT_EQ(v.valueStartPtr, -1);
    auto kv = rig.cache->ReadKeyValue(true, c.at);
    EXPECT_TRUE(kv.key.has_value());
    EXPECT_EQ(kv.val.has_value(), !c.null);
    EXPECT_EQ(kv.valueStartPtr, 0);
    auto part = rig.cache->ReadValuePartially(c.at, 0, 3, true);
    EXPECT_EQ(part.value.has_value(), !c.null);
  }
}

// Ranges are clipped to the value's 10 bytes, not to its capacity of 16: asking for 100 bytes from
// 4 gives 6 and no filler. A start equal to the length gives an empty value, a start beyond it
// gives null.
TEST(OTrieWriteCache, PartialReadsOfAValue) {
  CacheRig rig;
  const uint64_t at = rig.Put(1, B("k"), B("0123456789"), 16);
  const struct {
    uint32_t start, length;
    NBytes expected;
  } cases[] = {
      {0, 10, B("0123456789")}, {4, 100, B("456789")},
      {9, 1, B("9")},           {10, 1, Bytes{}},  // at the end: nothing left
      {11, 1, std::nullopt},                       // past the end
      {3, 0, Bytes{}},
  };
  for (const auto& c : cases) {
    auto r = rig.cache->ReadValuePartially(at, c.start, c.length, true);
    EXPECT_EQ(r.value, c.expected) << c.start << "," << c.length;
    EXPECT_EQ(r.valueLength, 10u);
  }
  // The pointer names the start of the whole value, 11 header bytes plus 1 key byte in, and not
  // the start of the part, which would be at + 14.
  EXPECT_EQ(rig.cache->ReadValuePartially(at, 2, 3, true).valueStartPtr, int64_t(at + 12));
}

TEST(OTrieWriteCache, NonRecordsGiveNothingAndDamageRaises) {
  CacheRig rig;
  // The first byte, 07, is neither protocol 0 nor 1. Such a record yields nulls, whereas a known
  // protocol with impossible lengths raises.
  const uint64_t bad = rig.cache->ValueWritingEnd(Hex("07 00 01 00 00 00 00 41"));
  rig.counting->Commit();
  EXPECT_FALSE(rig.cache->ReadKey(true, bad));
  EXPECT_FALSE(rig.cache->ReadValue(bad, true).value);
  EXPECT_FALSE(rig.cache->ReadKeyValue(true, bad).key);
  EXPECT_FALSE(rig.cache->ReadValuePartially(bad, 0, 1, true).value);

  // A record whose lengths run past the end of the data.
  const uint64_t cut = rig.cache->ValueWritingEnd(Hex("00 00 05 00 00 00 00 41"));
  // Commits so that the committed read below can reach the record. It claims a 5-byte key but has
  // one byte left, and it has to be checked before the next append supplies more.
  rig.cache->Commit(Bytes(64, 0));
  EXPECT_THROW(rig.cache->ReadKey(true, cut), std::runtime_error);
  // Claims 0x3000 = 12288 value bytes and holds one. It is not committed, hence the reads through
  // the writer's view.
  const uint64_t longValue = rig.cache->ValueWritingEnd(Hex("00 00 01 00 00 30 00 41 42"));
  EXPECT_THROW(rig.cache->ReadValue(longValue, false), std::runtime_error);
  EXPECT_THROW(rig.cache->ReadKeyValue(false, longValue), std::runtime_error);
  // Pointers into the root record lead nowhere.
  EXPECT_THROW(rig.cache->ReadKey(true, 3), std::runtime_error);
  // Offset 63 is the last byte of the 64-byte root record, so the smallest valid pointer is 64.
  EXPECT_THROW(rig.cache->GenerationNodeRead(true, 63, 1799), std::runtime_error);
  EXPECT_THROW(rig.cache->ValueWritingOver(10, Bytes(4, 1)), std::runtime_error);
  // A node line whose length runs past the data.
  const uint64_t line = rig.cache->GenerationNodeWritingEnd(Hex("07 00 00 00 00 00 00"));
  EXPECT_THROW(rig.cache->GenerationNodeRead(false, line, 1799), std::runtime_error);
}

// A reference is 16 bytes, big-endian: eight for the position, four for the room reserved there
// and four for the current length, with the top bit set for null. Writing takes the old reference
// and returns the new one, and the caller has to keep it.
TEST(OTrieWriteCache, DataBlocksFollowTheirReferences) {
  CacheRig rig;
  const NBytes none;
  const Bytes r10 = rig.cache->WriteDynamicDataBlock(none, Bytes(10, 'a'));
  const uint64_t pos = test::BigEndian(ByteSpan(r10).first(8));
  EXPECT_EQ(pos, 64u);
  EXPECT_EQ(test::ToHex(ByteSpan(r10).subspan(8)), "00 00 00 0A 00 00 00 0A");

  // 6 bytes fit the 10 reserved, so the block is rewritten at 64 (0x40) and the reserved size
  // stays 10 for later growth.
  const Bytes r6 = rig.cache->WriteDynamicDataBlock(r10, Bytes(6, 'b'));
  EXPECT_EQ(test::ToHex(r6), "00 00 00 00 00 00 00 40 00 00 00 0A 00 00 00 06");
  EXPECT_EQ(rig.cache->ReadDynamicDataBlock(r6, false), Bytes(6, 'b'));

  // 11 bytes exceed the 10 reserved, so a new block is appended at 64 + 10 = 74 (0x4A).
  const Bytes r11 = rig.cache->WriteDynamicDataBlock(r6, Bytes(11, 'c'));
  EXPECT_EQ(test::BigEndian(ByteSpan(r11).first(8)), 74u);
  EXPECT_EQ(test::ToHex(ByteSpan(r11).subspan(8)), "00 00 00 0B 00 00 00 0B");

  // Null changes only the length field; place and reserved size survive for a later write. Without
  // an old reference, both are zero.
  const Bytes rNull = rig.cache->WriteDynamicDataBlock(r11, std::nullopt);
  EXPECT_EQ(test::ToHex(rNull), "00 00 00 00 00 00 00 4A 00 00 00 0B 80 00 00 00");
  EXPECT_FALSE(rig.cache->ReadDynamicDataBlock(rNull, false));
  EXPECT_EQ(test::ToHex(rig.cache->WriteDynamicDataBlock(none, std::nullopt)),
            "00 00 00 00 00 00 00 00 00 00 00 00 80 00 00 00");

  // An empty block over a placed reference keeps its place and writes nothing
  // (the storage refuses empty writes).
  const size_t before = test::FileBytes(*rig.vector).size();
  const Bytes r0 = rig.cache->WriteDynamicDataBlock(r11, Bytes{});
  EXPECT_EQ(test::ToHex(r0), "00 00 00 00 00 00 00 4A 00 00 00 0B 00 00 00 00");
  EXPECT_EQ(rig.cache->ReadDynamicDataBlock(r0, false), Bytes{});
  EXPECT_EQ(test::FileBytes(*rig.vector).size(), before);

  // Append-only writing never rewrites a block.
  rig.overwrite = false;
  // 3 bytes would fit the 11 reserved, but with overwriting off they go to the end of the data, so
  // the old reference r11 still reads its full block.
  const Bytes again = rig.cache->WriteDynamicDataBlock(r11, Bytes(3, 'd'));
  EXPECT_EQ(test::BigEndian(ByteSpan(again).first(8)), before);
  EXPECT_EQ(rig.cache->ReadDynamicDataBlock(r11, false), Bytes(11, 'c'));

  // A reference into the root record is refused, never written.
  rig.overwrite = true;
  // Position 5 with 10 bytes reserved: the 3-byte write would fit in place and so land inside the
  // root record if it were not refused.
  const Bytes intoRoot = Hex("00 00 00 00 00 00 00 05 00 00 00 0A 00 00 00 0A");
  EXPECT_THROW(rig.cache->WriteDynamicDataBlock(intoRoot, Bytes(3, 'e')), std::runtime_error);
  EXPECT_THROW(rig.cache->ReadDynamicDataBlock(intoRoot, false), std::runtime_error);
  EXPECT_EQ(rig.vector->Table_Read(false, 0, 64), Bytes(64, 0));

  // References that name no block.
  for (const NBytes& ref : {NBytes{}, NBytes{Bytes(15, 1)}, NBytes{Bytes(16, 0)}}) {
    // No reference, one of 15 bytes and one of 16 zero bytes read as null; position 5 above raises
    // instead.
    EXPECT_FALSE(rig.cache->ReadDynamicDataBlock(ref, false));
  }
}

// A rewrite passes the line's former kids along. The cache files them by node offset and serves
// them to committed readers, while the writer reads the new line from storage; the next commit
// drops them.
TEST(OTrieWriteCache, CommittedReadersKeepOldNodeLinesUntilTheCommit) {
  CacheRig rig;
  const Bytes oldLine = Hex("00 0C 00 00 00 00 00 61 01 00 00 00 00 40");
  const Bytes newLine = Hex("00 0C 00 00 00 00 00 62 01 00 00 00 00 50");
  const uint64_t node = rig.cache->GenerationNodeWritingEnd(oldLine);
  const uint64_t fresh = rig.cache->GenerationNodeWritingEnd(oldLine);
  // Draws the border between lines that committed readers may reach and those appended later,
  // which decides whether a rewrite files the old kids.
  rig.cache->Commit(Bytes(64, 0));
  const Bytes oldKids(oldLine.begin() + 2, oldLine.end());
  const Bytes newKids(newLine.begin() + 2, newLine.end());

  rig.cache->GenerationNodeWritingOver(node, newLine, oldKids);
  EXPECT_EQ(rig.cache->GenerationNodeRead(true, node, 1799), oldKids);
  EXPECT_EQ(rig.cache->GenerationNodeRead(false, node, 1799), newKids);
  EXPECT_EQ(rig.cache->GetNodeKids(node), oldKids);
  // A second rewrite keeps the first filed line.
  rig.cache->GenerationNodeWritingOver(node, oldLine, newKids);
  EXPECT_EQ(rig.cache->GenerationNodeRead(true, node, 1799), oldKids);

  // A node appended after the commit is not filed: no committed reader reaches it.
  const uint64_t later = rig.cache->GenerationNodeWritingEnd(oldLine);
  rig.cache->GenerationNodeWritingOver(later, newLine, oldKids);
  EXPECT_FALSE(rig.cache->GetNodeKids(later));
  (void)fresh;

  // After the commit both the filed kids and the border move on, so committed readers get the
  // rewritten line.
  rig.cache->GenerationNodeWritingOver(node, newLine, oldKids);
  rig.cache->Commit(Bytes(64, 0));
  EXPECT_FALSE(rig.cache->GetNodeKids(node));
  EXPECT_EQ(rig.cache->GenerationNodeRead(true, node, 1799), newKids);
  // Pointer 0 means no node and gives null, unlike other offsets inside the root record, which
  // raise.
  EXPECT_FALSE(rig.cache->GenerationNodeRead(true, 0, 1799));
}

// The first phase is given both roots, and RootNodeRead keeps answering with the old one until the
// second phase finishes. A rollback in between leaves the old root in force.
TEST(OTrieWriteCache, OldRootIsServedBetweenTheTwoPhases) {
  CacheRig rig;
  const Bytes oldRoot = rig.cache->RootNodeRead();
  Bytes newRoot(64, 0);
  newRoot[0] = newRoot[1] = 1;
  newRoot[14] = 7;
  rig.cache->TransactionalCommit(newRoot, oldRoot);
  EXPECT_EQ(rig.cache->RootNodeRead(), oldRoot);
  rig.cache->TransactionalCommitFinished();
  EXPECT_EQ(rig.cache->RootNodeRead(), newRoot);

  Bytes third = newRoot;
  third[14] = 9;
  rig.cache->TransactionalCommit(third, newRoot);
  EXPECT_EQ(rig.cache->RootNodeRead(), newRoot);
  rig.cache->TransactionalRollBack();
  EXPECT_EQ(rig.cache->RootNodeRead(), newRoot);
}

TEST(OTrieWriteCache, NestedCachesNeverCommitOrRollBackTheStorage) {
  CacheRig rig(/*nested=*/true);
  std::vector<VectorStorage::Op> ops;
  rig.vector->SetHook([&](VectorStorage::Op op) {
    // Reads and plain writes are allowed; what gets recorded is any other operation, so an empty
    // list proves that no commit, rollback or recreation reached the storage.
    if (op != VectorStorage::Op::Read && op != VectorStorage::Op::WriteByOffset) ops.push_back(op);
  });
  Bytes root(64, 0);
  root[0] = 1;
  rig.cache->Commit(root);
  rig.cache->TransactionalCommit(root, root);
  rig.cache->TransactionalCommitFinished();
  rig.cache->RollBack();
  rig.cache->TransactionalRollBack();
  rig.cache->RecreateDB();
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(rig.vector->Table_Read(false, 0, 1), Bytes{1});  // the root record was written
}

// Each round lets one storage operation throw inside the cache call that triggers it, then uses
// the cache from another thread. A lock left held would show as a hang in join, not as a failed
// expectation.
TEST(OTrieWriteCache, EveryLockIsFreeAfterAStorageFailure) {
  const VectorStorage::Op failing[] = {
      VectorStorage::Op::Commit,        VectorStorage::Op::TransactionalCommitIsFinished,
      VectorStorage::Op::Rollback,      VectorStorage::Op::TransactionalRollback,
      VectorStorage::Op::RecreateFiles, VectorStorage::Op::WriteByOffset};
  for (VectorStorage::Op op : failing) {
    CacheRig rig;
    const uint64_t node = rig.cache->GenerationNodeWritingEnd(Hex("00 05 00 00 00 00 00"));
    rig.cache->Commit(Bytes(64, 0));
    // Installed only after the setup, whose own write and commit would otherwise raise.
    rig.vector->SetHook([op](VectorStorage::Op o) {
      if (o == op) throw std::runtime_error("injected");
    });
    const Bytes root(64, 0);
    EXPECT_THROW(
        {
          switch (op) {
            case VectorStorage::Op::Commit:
              rig.cache->Commit(root);
              break;
            case VectorStorage::Op::TransactionalCommitIsFinished:
              rig.cache->TransactionalCommitFinished();
              break;
            case VectorStorage::Op::Rollback:
              rig.cache->RollBack();
              break;
            case VectorStorage::Op::TransactionalRollback:
              rig.cache->TransactionalRollBack();
              break;
            case VectorStorage::Op::RecreateFiles:
              rig.cache->RecreateDB();
              break;
            default:
              // Stands for WriteByOffset, the only listed operation without a case of its own.
              rig.cache->GenerationNodeWritingOver(node, Hex("00 05 00 00 00 00 01"), {});
              break;
          }
        },
        std::runtime_error);
    // Removed before the thread starts: an exception leaving a thread's function would end the
    // whole test program.
    rig.vector->SetHook(nullptr);
    // Shared, exclusive and root locks are all free again, also for other threads.
    std::thread other([&] {
      rig.cache->GenerationNodeRead(true, node, 1799);
      rig.cache->GenerationNodeWritingOver(node, Hex("00 05 00 00 00 00 02"), {});
      rig.cache->RootNodeRead();
      rig.cache->Commit(root);
    });
    other.join();
  }
}

TEST(OTrieWriteCache, AppendsThatWouldOverflowThePointerAreRefusedBeforeWriting) {
  // Two-byte pointers address 64 KiB.
  std::atomic<bool> overwrite{true};
  VectorStorage storage(2);
  OTrieWriteCache cache(storage, overwrite);
  const Bytes chunk(16000, 'x');
  // 64 + 4 * 16000 = 64064, which leaves 65536 - 64064 = 1472 bytes: 1473 must be refused with the
  // size unchanged, 1472 must fit.
  for (int i = 0; i < 4; ++i) cache.ValueWritingEnd(chunk);  // ends at 64064
  EXPECT_THROW(cache.ValueWritingEnd(Bytes(1473, 'y')), std::length_error);
  EXPECT_EQ(test::FileBytes(storage).size(), 64064u);
  EXPECT_EQ(cache.ValueWritingEnd(Bytes(1472, 'y')), 64064u);  // exactly fills the range
  // The range is now full, so even one byte is refused; data blocks obey the same limit as values.
  EXPECT_THROW(cache.WriteDynamicDataBlock(std::nullopt, Bytes(1, 'z')), std::length_error);
}

}  // namespace
}  // namespace quarnel
