/*
 * Runs a trie-backed key/value table over a hookable test storage and checks it both through its
 * calls and through the raw bytes it leaves behind. Writes first show in the writer view. A commit
 * moves them to the committed view, and a rollback returns the writer to the last commit. A reader
 * may also hold a root and keep reading the state it was taken from. Storage hooks record
 * operations or throw from them, which shows when a table survives a failure and when it stops
 * being operable. Each test builds its own table, so the tests can run in any order.
 */
#include "VessaTrie/OTrie.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "quarnel/QuarnelException.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;
using test::BigEndian;
using test::Hex;
using test::VectorStorage;

// Turns the exception raised by f into its kind so that a test can compare it directly. UNKNOWN
// also comes back when f raises nothing, so expecting a specific kind proves that the call failed
// too. Exceptions of other types pass through and fail the test.
eQuarnelExceptions KindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const QuarnelException& e) {
    return e.kind();
  }
  return eQuarnelExceptions::UNKNOWN;
}

// The 64 zero bytes are the space reserved for the root record, which stays blank until a commit
// has something to write. The lookups cover a null key, an empty key, a short key and a 300-byte
// key, since each must miss cleanly when there are no nodes to walk.
TEST(OTrie, ANewTableIsEmptyInBothViews) {
  auto t = test::NewVectorTrie();
  EXPECT_EQ(test::FileBytes(*t.storage), Bytes(64, 0));
  EXPECT_EQ(t.trie->Count(TrieView::Committed()), 0u);
  EXPECT_EQ(t.trie->Count(TrieView::Writer()), 0u);
  for (const NBytes& k : {NBytes{}, NBytes{Bytes{}}, NBytes{B("a")}, NBytes{Bytes(300, 7)}}) {
    EXPECT_FALSE(t.trie->GetKey(k, TrieView::Committed(), ValuesLoading::Lazy).Exists());
    EXPECT_FALSE(t.trie->GetKey(k, TrieView::Writer(), ValuesLoading::Eager).Exists());
  }
  t.trie->Commit();  // nothing to do
  EXPECT_EQ(test::FileBytes(*t.storage), Bytes(64, 0));
}

// Pins the on-disk layout byte by byte, so a change to the format fails here even if reading and
// writing still agree with each other. With 5-byte links the root holds 2 lead bytes, the link at
// 2..6, the record count at 7..14 and the 18-character marker at 15..32, then zeros up to byte 63.
TEST(OTrie, RootRecordAfterTheFirstCommit) {
  auto t = test::NewVectorTrie();
  t.trie->Add(B("a"), B("1"));
  t.trie->Commit();
  const Bytes root = t.storage->Table_Read(true, 0, 64);
  EXPECT_EQ(root[0], 1);
  EXPECT_EQ(root[1], 1);
  EXPECT_EQ(BigEndian(ByteSpan(root).subspan(2, 5)), t.trie->LiveRoot()->LinkToZeroNode);
  EXPECT_EQ(BigEndian(ByteSpan(root).subspan(7, 8)), 1u);
  EXPECT_EQ(std::string(root.begin() + 15, root.begin() + 33), "QUARNEL-TABLE-ROOT");
  EXPECT_EQ(Bytes(root.begin() + 33, root.end()), Bytes(31, 0));
  // The record sits behind the root, the zero node line after it.
  EXPECT_EQ(test::ToHex(t.storage->Table_Read(true, 64, 9)), "00 00 01 00 00 00 01 61 31");
  // The zero node starts right after the first record: 64 bytes of root plus 9 bytes of record.
  // Those 9 are one leading byte, a 2-byte key length, a 4-byte value length, one key byte and one
  // value byte.
  EXPECT_EQ(t.trie->LiveRoot()->LinkToZeroNode, 73u);
  // The line opens with its 2-byte length, 0x0C = 12, which covers a 5-byte value link and one
  // 7-byte kid slot. The value link is zero because no empty key is stored. The slot holds the key
  // byte 61, one more byte and the 5-byte link 0x40 = 64, the position of the record.
  EXPECT_EQ(test::ToHex(t.storage->Table_Read(true, 73, 14)),
            "00 0C 00 00 00 00 00 61 01 00 00 00 00 40");
}

TEST(OTrie, KeysUpTo65535BytesAreStoredAndLongerOnesRefused) {
  auto t = test::NewVectorTrie();
  // This is the largest length that fits the record's 2-byte key length field.
  const Bytes longest(65535, 0xAB);
  t.trie->Add(longest, B("v"));
  t.trie->Commit();
  const auto row = t.trie->GetKey(longest, TrieView::Committed(), ValuesLoading::Eager);
  ASSERT_TRUE(row.Exists());
  EXPECT_EQ(row.Key, longest);
  // The record starts at 64 with one leading byte, so the key length sits at 65 and 66, and here
  // it is filled to its maximum.
  EXPECT_EQ(t.storage->Table_Read(true, 65, 2), Hex("FF FF"));

  const Bytes tooLong(65536, 0xAB);
  // Each entry point that takes a key has to check its length itself. For the key change it is the
  // new key that is too long, while the old one exists.
  const struct {
    const char* op;
    std::function<void()> call;
  } ops[] = {
      {"add", [&] { t.trie->Add(tooLong, B("v")); }},
      {"partial add", [&] { t.trie->AddPartially(tooLong, B("v"), 0); }},
      {"remove", [&] { t.trie->Remove(tooLong); }},
      {"change key", [&] { t.trie->ChangeKey(longest, tooLong); }},
  };
  for (const auto& o : ops) {
    // Gives the rollback something to undo. Without an uncommitted key, a refused call that left
    // the table alone would look the same as one that rolled it back.
    t.trie->Add(B("pending"), B("p"));
    EXPECT_EQ(KindOf(o.call), eQuarnelExceptions::KEY_IS_TOO_LONG) << o.op;
    // A failed write rolls the table back to its last commit.
    EXPECT_FALSE(t.trie->GetKey(B("pending"), TrieView::Writer(), ValuesLoading::Lazy).Exists())
        << o.op;
    // Only the committed longest key is left, so neither the pending key nor any part of the
    // refused one was counted.
    EXPECT_EQ(t.trie->Count(TrieView::Writer()), 1u) << o.op;
    EXPECT_TRUE(t.trie->GetKey(longest, TrieView::Writer(), ValuesLoading::Lazy).Exists()) << o.op;
  }
  // The root object refuses the key on its own as well, so the limit does not depend on going
  // through the table's calls.
  EXPECT_THROW(t.trie->LiveRoot()->AddKey(tooLong, B("v"), false), QuarnelException);
}

// Follows one key through both views. Before the commit the writer counts 1 and committed readers
// 0; afterwards both the fixed time and the commit generation have moved.
TEST(OTrie, WritesAreSeenByTheWriterAndByCommittedReadersOnlyAfterTheCommit) {
  auto t = test::NewVectorTrie();
  const int64_t fixed0 = t.trie->DtTableFixed();
  const uint64_t gen0 = t.trie->CommitGeneration();
  EXPECT_EQ(fixed0, 621355968000000000);
  t.trie->Add(B("k"), B("v"));
  EXPECT_TRUE(t.trie->GetKey(B("k"), TrieView::Writer(), ValuesLoading::Lazy).Exists());
  EXPECT_EQ(t.trie->Count(TrieView::Writer()), 1u);
  EXPECT_FALSE(t.trie->GetKey(B("k"), TrieView::Committed(), ValuesLoading::Lazy).Exists());
  EXPECT_EQ(t.trie->Count(TrieView::Committed()), 0u);
  t.trie->Commit();
  EXPECT_TRUE(t.trie->GetKey(B("k"), TrieView::Committed(), ValuesLoading::Lazy).Exists());
  EXPECT_EQ(t.trie->Count(TrieView::Committed()), 1u);
  EXPECT_NE(t.trie->DtTableFixed(), fixed0);
  const uint64_t gen1 = t.trie->CommitGeneration();
  EXPECT_GT(gen1, gen0);
  // A commit with nothing to do changes nothing.
  const int64_t fixed1 = t.trie->DtTableFixed();
  // The file is captured after the real commit, so the comparison below shows that an empty commit
  // and an empty rollback write no bytes, and that time and generation stand still as well.
  const Bytes file = test::FileBytes(*t.storage);
  t.trie->Commit();
  t.trie->RollBack();
  EXPECT_EQ(t.trie->DtTableFixed(), fixed1);
  EXPECT_EQ(t.trie->CommitGeneration(), gen1);
  EXPECT_EQ(test::FileBytes(*t.storage), file);
}

TEST(OTrie, KeyOperationEdgeCases) {
  auto t = test::NewVectorTrie();
  // The same key twice: one record, the second add reports the update.
  EXPECT_FALSE(t.trie->Add(B("same"), B("1"), false).WasUpdated);
  EXPECT_TRUE(t.trie->Add(B("same"), B("2"), false).WasUpdated);
  EXPECT_EQ(t.trie->Count(TrieView::Writer()), 1u);
  // The empty key is the zero node's value kid.
  t.trie->Add(Bytes{}, B("empty"));
  EXPECT_EQ(t.trie->Count(TrieView::Writer()), 2u);
  t.trie->Commit();
  EXPECT_EQ(t.trie->GetKey(Bytes{}, TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true),
            B("empty"));
  // Reads the zero node's line straight from the cache. The limit of 1799 is the longest possible
  // line with 5-byte links: 2 + 5 + 256 * 7. The result starts with the value link, without the
  // length prefix, so a non-zero first 5 bytes means that the empty key has a record.
  const Bytes zero =
      *t.trie->Cache().GenerationNodeRead(true, t.trie->LiveRoot()->LinkToZeroNode, 1799);
  EXPECT_NE(BigEndian(ByteSpan(zero).first(5)), 0u);
  // A null key changes nothing.
  EXPECT_FALSE(t.trie->Add(std::nullopt, B("x")));
  EXPECT_FALSE(t.trie->Remove(std::nullopt, true).WasRemoved);
  EXPECT_FALSE(t.trie->GetKey(std::nullopt, TrieView::Writer(), ValuesLoading::Lazy).Exists());
  // Null and empty values.
  t.trie->Add(B("null"), std::nullopt);
  t.trie->Add(B("nothing"), Bytes{});
  t.trie->Commit();
  // A null value reads back as no value at all, whereas the empty one below reads back as zero
  // bytes. The two must stay distinct on disk.
  EXPECT_FALSE(
      t.trie->GetKey(B("null"), TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true));
  EXPECT_EQ(
      t.trie->GetKey(B("nothing"), TrieView::Committed(), ValuesLoading::Lazy).GetFullValue(true),
      Bytes{});
  // A partial write with a null value is refused.
  EXPECT_EQ(KindOf([&] { t.trie->AddPartially(B("p"), std::nullopt, 0); }),
            eQuarnelExceptions::PARTIAL_VALUE_CANT_BE_NULL);
  // Removing hands back the value when asked.
  auto r = t.trie->Remove(B("same"), true);
  EXPECT_TRUE(r.WasRemoved);
  EXPECT_EQ(r.deletedValue, B("2"));
  EXPECT_FALSE(t.trie->Remove(B("same"), true).WasRemoved);
  EXPECT_FALSE(t.trie->Remove(B("sam"), true).WasRemoved);
  // What remains is the empty key, "null" and "nothing". The repeated removal and the removal of
  // "sam", a mere prefix of a stored key, must not lower the count.
  EXPECT_EQ(t.trie->Count(TrieView::Writer()), 3u);
}

TEST(OTrie, ChangeKeyMovesTheValueToTheNewKey) {
  const struct {
    const char* name;
    const char* oldKey;
    const char* newKey;
    bool changed;
    // Every case starts with three keys. Renaming onto an existing key replaces that key's record,
    // so k1 onto k2 leaves 2; the other cases leave the count at 3.
    uint64_t countAfter;
  } cases[] = {
      {"plain rename", "k1", "z9", true, 3},         {"onto an existing key", "k1", "k2", true, 2},
      {"absent key", "nope", "z9", false, 3},        {"onto itself", "k1", "k1", true, 3},
      {"to a prefix of itself", "k1", "k", true, 3},
  };
  for (const auto& c : cases) {
    auto t = test::NewVectorTrie();
    for (const char* k : {"k1", "k2", "k3"}) t.trie->Add(B(k), B(std::string("v") + k));
    t.trie->Commit();
    // Taken after the setup commit, so for the absent key an unchanged generation proves that the
    // failed rename left nothing for the second commit to write.
    const uint64_t gen = t.trie->CommitGeneration();
    const auto r = t.trie->ChangeKey(B(c.oldKey), B(c.newKey));
    EXPECT_EQ(r.WasChanged, c.changed) << c.name;
    EXPECT_EQ(t.trie->Count(TrieView::Writer()), c.countAfter) << c.name;
    t.trie->Commit();
    if (!c.changed) {
      EXPECT_FALSE(r.ptrToNewKey) << c.name;
      EXPECT_EQ(t.trie->CommitGeneration(), gen) << c.name << ": the table stays unmodified";
      continue;
    }
    // The returned pointer is 8 bytes wide whatever the table's link width, so it is compared with
    // the row's link as a number and not byte by byte.
    ASSERT_EQ(r.ptrToNewKey->size(), 8u);
    auto row = t.trie->GetKey(B(c.newKey), TrieView::Committed(), ValuesLoading::Lazy);
    EXPECT_EQ(BigEndian(*r.ptrToNewKey), BigEndian(row.LinkToValue())) << c.name;
    EXPECT_EQ(row.GetFullValue(true), B(std::string("v") + c.oldKey)) << c.name;
    // When a key is renamed onto itself the old key is also the new one and has to stay, so its
    // absence is checked only for the other cases.
    if (std::string(c.oldKey) != c.newKey) {
      EXPECT_FALSE(t.trie->GetKey(B(c.oldKey), TrieView::Committed(), ValuesLoading::Lazy).Exists())
          << c.name;
    }
  }
  auto t = test::NewVectorTrie();
  t.trie->Add(B("k"), B("v"));
  EXPECT_FALSE(t.trie->ChangeKey(B("k"), std::nullopt).WasChanged);
  EXPECT_TRUE(t.trie->GetKey(B("k"), TrieView::Writer(), ValuesLoading::Lazy).Exists());
}

// The rename has to leave one branch of the trie and enter another while the nodes under "x" exist
// only as unsaved changes. If moving between branches dropped those nodes, the keys added just
// before would vanish.
TEST(OTrie, ChangeKeyRightAfterUnsavedAddsUnderAnotherPrefixLosesNone) {
  auto t = test::NewVectorTrie();
  t.trie->Add(B("old"), B("o"));
  t.trie->Commit();
  // "xa" and "xab" make one key a prefix of another, "xb" is a sibling under the same node and "y"
  // sits next to that node, so several depths hold unsaved kids at once.
  for (const char* k : {"xa", "xab", "xb", "y"}) t.trie->Add(B(k), B(k));
  t.trie->ChangeKey(B("old"), B("new"));
  for (const char* k : {"xa", "xab", "xb", "y", "new"}) {
    EXPECT_TRUE(t.trie->GetKey(B(k), TrieView::Writer(), ValuesLoading::Lazy).Exists()) << k;
  }
  t.trie->Commit();
  for (const char* k : {"xa", "xab", "xb", "y", "new"}) {
    EXPECT_TRUE(t.trie->GetKey(B(k), TrieView::Committed(), ValuesLoading::Lazy).Exists()) << k;
  }
  // The four added keys plus the renamed one; "old" no longer counts.
  EXPECT_EQ(t.trie->Count(TrieView::Committed()), 5u);
}

TEST(OTrie, RemoveAllEmptiesTheTableWithOrWithoutANewFile) {
  auto t = test::NewVectorTrie();
  for (const char* k : {"a", "b", "cc"}) t.trie->Add(B(k), B(k));
  t.trie->Commit();
  const uint64_t zeroBefore = t.trie->LiveRoot()->LinkToZeroNode;
  // Without a new file, emptying is an ordinary write: the writer sees 0 at once, while committed
  // readers keep their 3 records until the commit.
  t.trie->RemoveAll(false);
  EXPECT_EQ(t.trie->Count(TrieView::Writer()), 0u);
  EXPECT_EQ(t.trie->Count(TrieView::Committed()), 3u);
  t.trie->Commit();
  EXPECT_EQ(t.trie->Count(TrieView::Committed()), 0u);
  EXPECT_EQ(t.trie->LiveRoot()->LinkToZeroNode, zeroBefore);  // rewritten in place, without kids
  // The three kids a, b and c had a line with 4 slots, the next power of two. Emptying keeps that
  // size, so the line is a zero value link of 5 bytes plus 4 slots of 7 bytes, 33 zero bytes in
  // total.
  EXPECT_EQ(*t.trie->Cache().GenerationNodeRead(true, zeroBefore, 1799), Bytes(5 + 4 * 7, 0));
  EXPECT_FALSE(t.trie->GetKey(B("a"), TrieView::Committed(), ValuesLoading::Lazy).Exists());

  t.trie->Add(B("d"), B("d"));
  t.trie->Commit();
  const auto row = t.trie->GetKey(B("d"), TrieView::Committed(), ValuesLoading::Lazy);
  ASSERT_TRUE(row.Exists());
  // With a new file the change takes effect immediately, without a commit. The row fetched just
  // before still carries a link into the old file, so using it must raise an error instead of
  // reading unrelated bytes.
  t.trie->RemoveAll(true);
  EXPECT_EQ(test::FileBytes(*t.storage), Bytes(64, 0));
  EXPECT_EQ(t.trie->Count(TrieView::Writer()), 0u);
  EXPECT_EQ(KindOf([&] { (void)row.Exists(); }),
            eQuarnelExceptions::TABLE_WAS_CHANGED_LINKS_ARE_NOT_ACTUAL);
  // The trie works on the new file.
  t.trie->Add(B("e"), B("e"));
  t.trie->Commit();
  EXPECT_EQ(t.trie->Count(TrieView::Committed()), 1u);
  EXPECT_EQ(t.trie->GetKey(B("e"), TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true),
            B("e"));
}

// A nested table shares its storage with a master, so recreating the files would destroy data that
// is not its own. The request for a new file therefore falls back to plain emptying, which needs a
// commit.
TEST(OTrie, ANestedTableIsOnlyEmptiedEvenWhenRecreationIsAsked) {
  auto storage = std::make_unique<VectorStorage>();
  // Set before the table is built, so that it is already nested when it opens. The raw pointer
  // below stays usable because the trie only takes over ownership of the storage.
  storage->GetTrieSettings().IsNestedTable = true;
  VectorStorage* raw = storage.get();
  auto trie = std::make_shared<OTrie>(std::move(storage));
  trie->Add(B("a"), B("1"));
  trie->Commit();  // writes its root record, leaves the storage commit to the master
  std::vector<VectorStorage::Op> ops;
  // Installed after the first commit so that the list starts with the operations of RemoveAll.
  raw->SetHook([&](VectorStorage::Op op) { ops.push_back(op); });
  trie->RemoveAll(true);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), VectorStorage::Op::RecreateFiles), 0);
  EXPECT_TRUE(trie->IsOperable());
  EXPECT_EQ(trie->Count(TrieView::Writer()), 0u);
  trie->Commit();
  EXPECT_EQ(BigEndian(raw->Table_Read(false, 7, 8)), 0u);  // record count in the root record
  EXPECT_GT(test::FileBytes(*raw).size(), 64u);            // the master's bytes stay
}

TEST(OTrie, RollbackRestoresTheLastCommit) {
  auto t = test::NewVectorTrie();
  for (const char* k : {"a", "ab", "b"}) t.trie->Add(B(k), B(k));
  t.trie->Commit();
  // The four changes cover each way to alter the table: a new key, an overwrite, a removal and a
  // partial write beyond the end of a one-byte value. All must be undone together.
  t.trie->Add(B("c"), B("c"));
  t.trie->Add(B("a"), B("changed"));
  t.trie->Remove(B("ab"));
  t.trie->AddPartially(B("b"), B("XX"), 5);
  t.trie->RollBack();
  EXPECT_EQ(t.trie->Count(TrieView::Writer()), 3u);
  EXPECT_FALSE(t.trie->GetKey(B("c"), TrieView::Writer(), ValuesLoading::Lazy).Exists());
  for (const char* k : {"a", "ab", "b"}) {
    EXPECT_EQ(t.trie->GetKey(B(k), TrieView::Writer(), ValuesLoading::Eager).GetFullValue(false),
              B(k))
        << k;
  }
}

// Runs the same first phase twice, once finished and once rolled back. Between the phases readers
// must still see one record with the old value, even though the new state has already been handed
// to the storage.
TEST(OTrie, TwoPhaseCommitShowsTheOldStateUntilItsSecondPhase) {
  for (bool finish : {true, false}) {
    auto t = test::NewVectorTrie();
    t.trie->Add(B("a"), B("1"));
    t.trie->Commit();
    t.trie->Add(B("a"), B("2"));  // in place
    t.trie->Add(B("b"), B("3"));
    t.trie->ITRCommit();
    // A root taken here belongs to the old state. Its generation serves later to show that the
    // second phase, and not the first, publishes the change.
    auto between = t.trie->GetTrieReadNode();
    EXPECT_EQ(t.trie->Count(TrieView::At(between.root)), 1u);
    EXPECT_EQ(
        t.trie->GetKey(B("a"), TrieView::At(between.root), ValuesLoading::Eager).GetFullValue(true),
        B("1"));
    EXPECT_FALSE(t.trie->GetKey(B("b"), TrieView::Committed(), ValuesLoading::Lazy).Exists());
    if (finish) {
      t.trie->ITRCommitFinished();
      EXPECT_EQ(t.trie->Count(TrieView::Committed()), 2u);
      EXPECT_EQ(
          t.trie->GetKey(B("a"), TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true),
          B("2"));
      EXPECT_NE(t.trie->GetTrieReadNode().commitGeneration, between.commitGeneration);
    } else {
      // Rolling back is still possible after the first phase, and it must bring back the
      // overwritten value as well as drop the new key.
      t.trie->ITRRollBack();
      EXPECT_EQ(t.trie->Count(TrieView::Writer()), 1u);
      EXPECT_EQ(t.trie->Count(TrieView::Committed()), 1u);
      EXPECT_EQ(
          t.trie->GetKey(B("a"), TrieView::Writer(), ValuesLoading::Eager).GetFullValue(false),
          B("1"));
      EXPECT_FALSE(t.trie->GetKey(B("b"), TrieView::Committed(), ValuesLoading::Lazy).Exists());
    }
  }
}

TEST(OTrie, AReadRootKeepsReadingOldNodeLinesWhileTheWriterRewritesThem) {
  auto t = test::NewVectorTrie();
  t.trie->Add(B("a"), B("1"));
  t.trie->Add(B("b"), B("2"));
  t.trie->Commit();
  const uint64_t zero = t.trie->LiveRoot()->LinkToZeroNode;
  auto reader = t.trie->GetTrieReadNode();
  t.trie->Remove(B("a"));
  t.trie->Add(B("c"), B("3"));  // same slot count: the zero node is rewritten in place
  // Writes the changed node lines without committing. From here on the old line is no longer what
  // the writer has at that position, so readers depend on the preserved copy.
  t.trie->SaveGenerationMap();
  // An unchanged link proves that the node really was rewritten in place. Had it moved, the old
  // line would have survived anyway and the checks below would show nothing.
  EXPECT_EQ(t.trie->LiveRoot()->LinkToZeroNode, zero);
  EXPECT_TRUE(t.trie->GetKey(B("a"), TrieView::At(reader.root), ValuesLoading::Lazy).Exists());
  EXPECT_FALSE(t.trie->GetKey(B("c"), TrieView::At(reader.root), ValuesLoading::Lazy).Exists());
  EXPECT_TRUE(t.trie->GetKey(B("a"), TrieView::Committed(), ValuesLoading::Lazy).Exists());
  t.trie->Commit();
  EXPECT_NE(t.trie->GetTrieReadNode().commitGeneration, reader.commitGeneration);
  EXPECT_FALSE(t.trie->GetKey(B("a"), TrieView::Committed(), ValuesLoading::Lazy).Exists());
  EXPECT_TRUE(t.trie->GetKey(B("c"), TrieView::Committed(), ValuesLoading::Lazy).Exists());
}

TEST(OTrie, RowsReadTheirValuesWholeOrInParts) {
  auto base = std::make_unique<VectorStorage>();
  auto counting = std::make_unique<test::CountingStorage>(std::move(base));
  test::CountingStorage* reads = counting.get();
  auto trie = std::make_shared<OTrie>(std::move(counting));
  trie->Add(B("ten"), B("0123456789"));
  trie->Add(B("null"), std::nullopt);
  trie->Commit();

  const auto absent = trie->GetKey(B("none"), TrieView::Committed(), ValuesLoading::Eager);
  EXPECT_FALSE(absent.Exists());
  // An absent row has a zero link of full width, so callers can read the link without checking for
  // existence first.
  EXPECT_EQ(absent.LinkToValue(), Bytes(5, 0));
  OTrieRow a = absent;
  EXPECT_FALSE(a.GetFullValue(true));
  EXPECT_FALSE(a.GetPartialValue(0, 1, true));

  OTrieRow lazyNull = trie->GetKey(B("null"), TrieView::Committed(), ValuesLoading::Lazy);
  EXPECT_TRUE(lazyNull.Exists());
  EXPECT_FALSE(lazyNull.GetFullValue(true));
  OTrieRow eagerNull = trie->GetKey(B("null"), TrieView::Committed(), ValuesLoading::Eager);
  EXPECT_TRUE(eagerNull.ValueIsReadOut);
  EXPECT_FALSE(eagerNull.Value);
  EXPECT_FALSE(eagerNull.GetPartialValue(0, 1, true));

  OTrieRow eager = trie->GetKey(B("ten"), TrieView::Committed(), ValuesLoading::Eager);
  // The value has ten bytes. A length of 100 from start 4 is cut to the 6 bytes that remain,
  // giving "456789", and a start of 10 lies just past the last byte and gives no value on the
  // eager row.
  const struct {
    uint32_t start, length;
    NBytes expected;
  } parts[] = {{4, 100, B("456789")}, {10, 1, std::nullopt}, {0, 3, B("012")}};
  for (const auto& p : parts) {
    EXPECT_EQ(eager.GetPartialValue(p.start, p.length, true), p.expected) << p.start;
    OTrieRow lazy = trie->GetKey(B("ten"), TrieView::Committed(), ValuesLoading::Lazy);
    const NBytes fromFile = lazy.GetPartialValue(p.start, p.length, true);
    if (p.start < 10) {
      EXPECT_EQ(fromFile, p.expected) << p.start;
    }
  }

  OTrieRow lazy = trie->GetKey(B("ten"), TrieView::Committed(), ValuesLoading::Lazy);
  // Drops the reads made by the lookup, so that the count below covers only the two calls for the
  // value, 2 reads altogether.
  reads->ClearReads();
  EXPECT_EQ(lazy.GetFullValue(true), B("0123456789"));
  EXPECT_EQ(lazy.GetFullValue(true), B("0123456789"));
  EXPECT_EQ(reads->Reads().size(), 2u);
  EXPECT_EQ(lazy.ValueFullLength, 10u);
  // The value follows the record's 7 header bytes (1 + 2 + 4) and the 3 bytes of the key "ten", so
  // it begins 10 bytes after the record's link.
  EXPECT_EQ(lazy.ValueStartPointer, int64_t(BigEndian(lazy.LinkToValue()) + 7 + 3));
}

TEST(OTrie, DataBlocksThroughTheTable) {
  auto t = test::NewVectorTrie();
  // A null reference asks for a new block. The returned reference is then stored as an ordinary
  // value, which is how a row can point to its block.
  const Bytes ref = t.trie->InsertDataBlock(std::nullopt, B("block"));
  t.trie->Add(B("k"), ref);
  t.trie->Commit();
  EXPECT_EQ(t.trie->SelectDataBlock(ref, TrieView::Committed()), B("block"));
  const Bytes ref2 = t.trie->InsertDataBlock(ref, B("BLO"));
  // The replacement is shorter than the old block (3 bytes against 5), and the equal first 12
  // bytes show that both references name the same place. Writer and committed readers must still
  // get different contents from it until the rollback.
  EXPECT_EQ(Bytes(ref2.begin(), ref2.begin() + 12), Bytes(ref.begin(), ref.begin() + 12));
  EXPECT_EQ(t.trie->SelectDataBlock(ref2, TrieView::Writer()), B("BLO"));
  EXPECT_EQ(t.trie->SelectDataBlock(ref, TrieView::Committed()), B("block"));  // committed view
  t.trie->RollBack();
  EXPECT_EQ(t.trie->SelectDataBlock(ref, TrieView::Writer()), B("block"));
}

// Repeats one scenario for two kinds of write and for reads. The caller must get the storage's own
// exception back, and the table must already be rolled back and usable when it arrives.
TEST(OTrie, AFailedWriteRollsTheTableBackAndRaisesAgain) {
  const VectorStorage::Op ops[] = {VectorStorage::Op::WriteToTheEnd,
                                   VectorStorage::Op::WriteByOffset, VectorStorage::Op::Read};
  for (VectorStorage::Op op : ops) {
    auto t = test::NewVectorTrie();
    for (int i = 0; i < 20; ++i) t.trie->Add(B("key" + std::to_string(i)), B("v"));
    t.trie->Commit();
    t.trie->Add(B("key3"), B("uncommitted"));
    t.trie->Add(B("other"), B("uncommitted"));
    int calls = 0;
    t.storage->SetHook([&](VectorStorage::Op o) {
      // Throws only on the second matching call. Later calls go through, so the rollback that
      // follows the failure can do its own reads and writes.
      if (o == op && ++calls == 2) throw std::runtime_error("injected");
    });
    bool raised = false;
    try {
      // Mixes 300-byte adds with lookups of committed keys so that each of the three operations
      // comes up at least twice before the loop ends.
      for (int i = 0; i < 50; ++i) {
        t.trie->Add(B("new" + std::to_string(i)), Bytes(300, uint8_t(i)));
        t.trie->GetKey(B("key" + std::to_string(i % 20)), TrieView::Writer(), ValuesLoading::Lazy);
      }
    } catch (const std::runtime_error& e) {
      raised = std::string(e.what()) == "injected";
    }
    EXPECT_TRUE(raised) << int(op);
    t.storage->SetHook(nullptr);
    EXPECT_TRUE(t.trie->IsOperable());
    EXPECT_EQ(t.trie->Count(TrieView::Writer()), 20u);
    EXPECT_EQ(
        t.trie->GetKey(B("key3"), TrieView::Writer(), ValuesLoading::Eager).GetFullValue(false),
        B("v"));
    EXPECT_FALSE(t.trie->GetKey(B("other"), TrieView::Writer(), ValuesLoading::Lazy).Exists());
    t.trie->Add(B("after"), B("a"));
    t.trie->Commit();
    // The 20 committed keys plus "after". None of the new keys written before the failure may
    // reappear with this commit.
    EXPECT_EQ(t.trie->Count(TrieView::Committed()), 21u);
  }
}

TEST(OTrie, AFailedCommitRollsBackAndAFailedRollbackEndsTheTable) {
  auto t = test::NewVectorTrie();
  t.trie->TableName("users");
  t.trie->Add(B("a"), B("1"));
  t.trie->Commit();
  t.trie->Add(B("b"), B("2"));
  // Only the storage's commit fails, so the rollback that follows succeeds and the table stays
  // usable with its one committed record.
  t.storage->SetHook([](VectorStorage::Op o) {
    if (o == VectorStorage::Op::Commit) throw std::runtime_error("injected");
  });
  EXPECT_EQ(KindOf([&] { t.trie->Commit(); }), eQuarnelExceptions::COMMIT_FAILED);
  t.storage->SetHook(nullptr);
  EXPECT_FALSE(t.trie->GetKey(B("b"), TrieView::Writer(), ValuesLoading::Lazy).Exists());
  EXPECT_EQ(t.trie->Count(TrieView::Committed()), 1u);

  t.trie->Add(B("c"), B("3"));
  // Now the rollback itself fails. The table can no longer tell which state the storage is in, so
  // it closes for good, and removing the hook does not bring it back.
  t.storage->SetHook([](VectorStorage::Op o) {
    if (o == VectorStorage::Op::Rollback) throw std::runtime_error("injected");
  });
  try {
    t.trie->RollBack();
    FAIL() << "rollback should fail";
  } catch (const TableNotOperableException& e) {
    // The message is just the table name, and the cause travels as the inner exception.
    EXPECT_EQ(std::string(e.what()), "users");
    EXPECT_TRUE(e.innerException());
  }
  t.storage->SetHook(nullptr);
  EXPECT_FALSE(t.trie->GetTrieReadNode().root);
  EXPECT_THROW(t.trie->Count(TrieView::Committed()), TableNotOperableException);
  EXPECT_THROW(t.trie->Add(B("d"), B("4")), TableNotOperableException);
  EXPECT_THROW(t.trie->GetKey(B("a"), TrieView::Committed(), ValuesLoading::Lazy),
               TableNotOperableException);
  EXPECT_THROW(t.trie->Commit(), TableNotOperableException);
  // The end of a transaction must be reportable even to a table that refuses everything else, so
  // this call stays quiet.
  EXPECT_NO_THROW(t.trie->TransactionIsFinished(1));
}

TEST(OTrie, AFailingWriteInsideAFailingRollbackRaisesTableNotOperable) {
  auto t = test::NewVectorTrie();
  t.trie->Add(B("a"), B("1"));
  t.trie->Commit();
  // The write fails first and the rollback it triggers fails next. The second failure decides what
  // the caller sees: the table is lost, not merely the write.
  t.storage->SetHook([](VectorStorage::Op o) {
    if (o == VectorStorage::Op::WriteToTheEnd || o == VectorStorage::Op::Rollback) {
      throw std::runtime_error("injected");
    }
  });
  EXPECT_THROW(t.trie->Add(B("b"), B("2")), TableNotOperableException);
  t.storage->SetHook(nullptr);
  EXPECT_FALSE(t.trie->IsOperable());
  EXPECT_FALSE(t.trie->GetTrieReadNode().root);
}

TEST(OTrie, DisposedTablesRefuseEveryCheckedCall) {
  auto t = test::NewVectorTrie();
  t.trie->Add(B("a"), B("1"));
  t.trie->Dispose();
  // A second dispose must do nothing, as owners may close the same table more than once.
  t.trie->Dispose();
  EXPECT_TRUE(t.storage->Disposed());
  EXPECT_THROW(t.trie->Count(TrieView::Writer()), TableNotOperableException);
  EXPECT_THROW(t.trie->Commit(), TableNotOperableException);
  EXPECT_THROW(t.trie->ITRCommit(), TableNotOperableException);
  EXPECT_NO_THROW(t.trie->TransactionIsFinished(7));
  EXPECT_FALSE(t.trie->GetTrieReadNode().root);
}

TEST(OTrie, AStorageThatCannotBeReadFailsTheOpening) {
  auto storage = std::make_unique<VectorStorage>();
  // Every storage operation throws, so the constructor cannot load the root record. It must raise
  // an error that carries the storage's message and must not leave a half-opened table.
  storage->SetHook([](VectorStorage::Op) { throw std::runtime_error("disk gone"); });
  try {
    OTrie trie(std::move(storage));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "OTrie init failed: ; Exception: disk gone");
  }
}

TEST(OTrie, TransactionIsFinishedRollsBackWhatIsLeftAndNeverThrows) {
  auto t = test::NewVectorTrie();
  t.trie->Add(B("a"), B("1"));
  // Marks the open change as belonging to thread 5. The call below passes the same id, so the
  // uncommitted key is rolled back.
  t.trie->ModificationThreadId(5);
  t.trie->TransactionIsFinished(5);
  EXPECT_EQ(t.trie->Count(TrieView::Writer()), 0u);
  t.trie->Add(B("a"), B("1"));
  // With every operation failing, the rollback cannot work. The call still does not throw, and the
  // failure shows only in the table no longer being operable.
  t.storage->SetHook([](VectorStorage::Op) { throw std::runtime_error("injected"); });
  EXPECT_NO_THROW(t.trie->TransactionIsFinished(5));
  EXPECT_FALSE(t.trie->IsOperable());
}

TEST(OTrie, ReopeningShowsTheCommittedStateOnly) {
  auto t = test::NewVectorTrie();
  t.trie->Add(B("a"), B("1"));
  t.trie->Commit();
  t.trie->Add(B("a"), B("2"));
  t.trie->Add(B("b"), B("2"));
  // Puts the uncommitted node lines into the files before closing, so the reopened table really
  // has something to undo.
  t.trie->SaveGenerationMap();
  // The files are fetched while the trie is still alive and outlive it, which lets a second table
  // open the same bytes.
  auto files = t.storage->GetFiles();
  t.trie.reset();  // closed without commit: the uncommitted overwrites are undone at open
  auto again = test::ReopenVectorTrie(files);
  EXPECT_EQ(again.trie->Count(TrieView::Committed()), 1u);
  EXPECT_EQ(
      again.trie->GetKey(B("a"), TrieView::Committed(), ValuesLoading::Eager).GetFullValue(true),
      B("1"));
  EXPECT_FALSE(again.trie->GetKey(B("b"), TrieView::Writer(), ValuesLoading::Lazy).Exists());
}

}  // namespace
}  // namespace quarnel
