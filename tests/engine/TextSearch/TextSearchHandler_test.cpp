/*
 * Drives registrations through a session over in-memory tables and reads the stored rows back to
 * check what each commit leaves. Registering writes a pending word list and notes the document in
 * the handler. The commit then turns immediate registrations into an indexed list, word slots and
 * bitmap bits, while deferred ones put a batch into the sink, which DrainBatches works off later.
 * The fixture's helpers read either the writer's tables, which show uncommitted rows, or the
 * committed ones. The later cases make commits fail, roll back, or damage stored records.
 */
#include "TextSearch/TextSearchHandler.h"

#include <gtest/gtest.h>

#include "TextSearch/TextIndexFormat.h"
#include "TextSearch/WABI.h"
#include "Utils/Encoding/Compression.h"
#include "support/engine/TextIndexFixture.h"

namespace F = quarnel::TextIndexFormat;
using namespace quarnel;
using namespace quarnel::test;

namespace {

class TextSearchHandlerTest : public ::testing::Test {
 protected:
  MemoryTextDatabase db;
  RecordingSink sink;
  // The clock is fixed so that the stamp stored by a commit has known bytes.
  TextSearchSettings settings = [] {
    TextSearchSettings s;
    s.UtcNowTicks = [] { return int64_t{0x0102030405060708}; };
    return s;
  }();

  // Null when the table or its nested table does not exist. Pass committed = false to see what an
  // open session has written before its commit.
  const MemTable* Nested(uint8_t key, bool committed = true) {
    return FindTable(committed ? db.committed : db.writer, "t", {{F::ByteKey(key), 0}});
  }
  // A missing table and a missing row both give nullopt, while a row with an empty value gives a
  // set optional that holds no bytes.
  NBytes Row(uint8_t nested, const Bytes& key, bool committed = true) {
    const MemTable* t = Nested(nested, committed);
    if (!t) return std::nullopt;
    auto it = t->rows.find(key);
    return it == t->rows.end() ? NBytes{} : NBytes{it->second};
  }
  NBytes Top(const Bytes& key) {
    const MemTable* t = FindTable(db.committed, "t");
    if (!t) return std::nullopt;
    auto it = t->rows.find(key);
    return it == t->rows.end() ? NBytes{} : NBytes{it->second};
  }
  // An absent row reaches the decoder as nullopt, so a test that must know whether the list exists
  // asks Row instead.
  F::WordSet List(int32_t id, uint8_t form, bool committed = true) {
    return F::DecodeWordList(Row(F::KeySrch, F::SrchKey(id, form), committed));
  }
  // The documents whose bit is set in the word's bitmap, from the stored block.
  std::set<int> Docs(const std::string& word) {
    // The lookup takes two steps: the word's row names a block and a slot, and the block's row
    // holds the bitmap under that slot. A word without a row, or a slot without a bitmap, gives
    // the empty set.
    const NBytes slotBytes = Row(F::KeyWords, B(word));
    if (!slotBytes) return {};
    const F::WordSlot s = F::ParseWordSlot(*slotBytes);
    const F::BlockDictionary d = F::DecodeBlockValue(Row(F::KeyBlocks, F::U32Bytes(s.block)));
    const NBytes* stored = d.Find(s.slot);
    std::set<int> out;
    if (!stored) return out;
    WABI w(*stored);
    // The bit number is the document's internal id. The loop covers the bitmap's full stored
    // length, so a stray bit in its padding would show up as an extra document.
    for (int i = 0; i < static_cast<int>(w.GetUncompressedByteArray().size() * 8); ++i)
      if (w.Contains(i)) out.insert(i);
    return out;
  }
  TextSession Session() { return TextSession(db, sink, settings); }
};

TEST_F(TextSearchHandlerTest, FirstDocumentRegistersAndIndexes) {
  auto s = Session();
  // The third argument is the contains text: it is lowercased and stored with its suffixes down to
  // three characters, so "lo" is missing from the lists below.
  s->TextInsert("t", B("A"), "Hello");
  EXPECT_EQ(Row(F::KeyE2I, B("A"), false), F::DocumentIdBytes(1));
  EXPECT_EQ(Row(F::KeyI2E, F::DocumentIdBytes(1), false), B("A"));
  // Document id 1 in four bytes with the top bit set, then form byte 1 for the pending list.
  // Written out by hand, it also pins the key layout.
  const Bytes pendingKey{0x80, 0, 0, 1, 1};
  ASSERT_TRUE(Row(F::KeySrch, pendingKey, false));
  EXPECT_EQ(List(1, F::SrchPending, false), (F::WordSet{"ello", "hello", "llo"}));
  s.Commit();

  // Indexing consumes the pending list: its row is gone, and the same words now stand in the
  // indexed form.
  EXPECT_FALSE(Row(F::KeySrch, pendingKey));
  EXPECT_EQ(List(1, F::SrchIndexed), (F::WordSet{"ello", "hello", "llo"}));
  // Slots in the order words enter the run (sorted): "ello" is the table's first word.
  EXPECT_EQ(Row(F::KeyWords, B("ello")), (Bytes{0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(Row(F::KeyWords, B("llo")), (Bytes{0, 0, 0, 1, 0, 0, 0, 3}));
  const F::BlockDictionary d = F::DecodeBlockValue(Row(F::KeyBlocks, F::U32Bytes(1)));
  // Document 1 owns bit 1, hence the last byte 2, which is 1 << 1.
  EXPECT_EQ(*d.Find(1), (Bytes{1, 0, 2}));
  // The stored block is this long although it holds just three bitmaps of a few bytes each.
  EXPECT_EQ(Row(F::KeyBlocks, F::U32Bytes(1))->size(), 100000u);
  EXPECT_EQ(Top(F::IntKey(F::KeyCurrentBlock)), F::U32Bytes(1));
  // The counter holds the last slot given out in the current block: three words, so 3.
  EXPECT_EQ(Top(F::IntKey(F::KeyNumberInBlock)), F::U32Bytes(3));
  // The stamp is the fixed clock value, high byte first, with the top bit set: 0x01 becomes 0x81.
  EXPECT_EQ(Top(F::ByteKey(F::KeyLastIndexing)), (Bytes{0x81, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Docs("hello"), (std::set<int>{1}));
}

TEST_F(TextSearchHandlerTest, RegistrationCases) {
  auto s = Session();
  s->TextInsert("t", B("short"), "ab");  // yields no word: no id
  s->TextInsert("t", std::nullopt, "hello");
  s->TextInsert("", B("x"), "hello");
  s->TextRemove("t", B("unknown"), "hello");
  s->TextRemoveAll("t", B("unknown2"));
  // None of the five calls above registers anything: no usable word, no external id, no table
  // name, or a removal for an unknown document. Id 1 therefore stays free for "A".
  EXPECT_FALSE(s->InsertWasPerformed);
  EXPECT_FALSE(Row(F::KeyI2E, F::DocumentIdBytes(1), false));

  // The fourth argument is the full-match text, whose words are stored whole, without suffixes.
  s->TextInsert("t", B("A"), "", "Hello World");
  s->TextInsert("t", B("B"), "", "one");
  s.Commit();
  ASSERT_EQ(List(1, F::SrchIndexed), (F::WordSet{"hello", "world"}));

  // Exactly the indexed words: nothing written, nothing queued.
  auto s2 = Session();
  // The comparison is between word sets, so order and case make no difference.
  s2->TextInsert("t", B("A"), "", "world HELLO");
  EXPECT_FALSE(s2->InsertWasPerformed);
  EXPECT_FALSE(Row(F::KeySrch, F::SrchKey(1, F::SrchPending), false));

  // Removing a word the document lacks still writes the unchanged list and queues it.
  s2->TextRemove("t", B("A"), "absent");
  EXPECT_EQ(List(1, F::SrchPending, false), (F::WordSet{"hello", "world"}));
  EXPECT_EQ(s2->itbls["t"].ChangedDocIds, (std::set<int32_t>{1}));

  // Remove-all of a known document: the gzip form of the empty text.
  s2->TextRemoveAll("t", B("B"));
  // The row has to exist even with no words in it, because a missing pending list would mean there
  // is nothing to index.
  EXPECT_EQ(Row(F::KeySrch, F::SrchKey(2, F::SrchPending), false),
            Compression::GZip_Compress(Bytes{}));
  s2.Commit();
  EXPECT_EQ(List(2, F::SrchIndexed), F::WordSet{});
  // The word keeps its slot; its bitmap is all zero and as long as before.
  EXPECT_EQ(Docs("one"), std::set<int>{});
  // Document 2 had its bit, 1 << 2, in the last byte. Clearing it leaves 0 and does not shorten
  // the bitmap.
  const F::WordSlot one = F::ParseWordSlot(*Row(F::KeyWords, B("one")));
  EXPECT_EQ(*F::DecodeBlockValue(Row(F::KeyBlocks, F::U32Bytes(one.block))).Find(one.slot),
            (Bytes{1, 0, 0}));
}

// One session commits several times, so the next document id and the next free slot must carry on
// from the earlier commits: "B" and "C" get 2 and 3, and "alpha" keeps its slot.
TEST_F(TextSearchHandlerTest, IdsAndSlotsStayRightAcrossCommitsOfOneTransaction) {
  auto s = Session();
  s->TextInsert("t", B("A"), "", "alpha");
  s.Commit();
  s->TextInsert("t", B("B"), "", "alpha beta");
  s->TextInsert("t", B("C"), "", "beta");
  s.Commit();
  EXPECT_EQ(Row(F::KeyE2I, B("B")), F::DocumentIdBytes(2));
  EXPECT_EQ(Row(F::KeyE2I, B("C")), F::DocumentIdBytes(3));
  EXPECT_EQ(Docs("alpha"), (std::set<int>{1, 2}));
  EXPECT_EQ(Docs("beta"), (std::set<int>{2, 3}));
  EXPECT_EQ(Nested(F::KeyWords)->rows.size(), 2u);
  s->TextAppend("t", B("A"), "", "gamma");
  s.Commit();
  EXPECT_EQ(List(1, F::SrchIndexed), (F::WordSet{"alpha", "gamma"}));
  EXPECT_FALSE(Row(F::KeySrch, F::SrchKey(1, F::SrchPending)));
  // A second commit without registrations changes nothing.
  const auto before = db.committed;
  s.Commit();
  EXPECT_EQ(FindTable(db.committed, "t")->rows, FindTable(before, "t")->rows);
  EXPECT_EQ(Nested(F::KeyBlocks)->rows,
            FindTable(before, "t", {{F::ByteKey(F::KeyBlocks), 0}})->rows);
}

// A new registration is compared with and built on the pending list if there is one, else on the
// indexed list. Here the index says "alpha" while the pending list says "beta".
TEST_F(TextSearchHandlerTest, BaseIsThePendingListWhenThereIsOne) {
  {
    auto s = Session();
    s->TextInsert("t", B("A"), "", "alpha");
    s.Commit();
  }
  {
    auto s = Session();
    s->TextInsert("t", B("A"), "", "beta", true);  // deferred
    s.Commit();
  }
  ASSERT_EQ(sink.batches.size(), 1u);
  {
    // Same words as indexed, but not as pending: a change.
    auto s = Session();
    s->TextInsert("t", B("A"), "", "alpha");
    s.Commit();
  }
  EXPECT_EQ(List(1, F::SrchIndexed), F::WordSet{"alpha"});
  // The queued batch still names document 1, but the immediate commit has already used up its
  // pending list, so the pass must leave the newer words alone.
  DrainBatches(db, sink, settings);  // the pass finds no pending list
  EXPECT_EQ(List(1, F::SrchIndexed), F::WordSet{"alpha"});
  EXPECT_EQ(Docs("beta"), std::set<int>{});

  auto s = Session();
  // The second append starts from the pending list the first one wrote, {alpha, one}, so neither
  // word is lost.
  s->TextAppend("t", B("A"), "", "one");
  s->TextAppend("t", B("A"), "", "two");
  s.Commit();
  EXPECT_EQ(List(1, F::SrchIndexed), (F::WordSet{"alpha", "one", "two"}));
}

TEST_F(TextSearchHandlerTest, DeferredBatchIsQueuedBeforeTheTablesCommit) {
  auto s = Session();
  s->TextInsert("t", B("A"), "", "alpha", true);
  const int commitsBefore = db.commits;
  s.Commit();
  ASSERT_EQ(sink.batches.size(), 1u);
  EXPECT_EQ(sink.batches[0], (TextDocIdsByTable{{"t", {1}}}));
  // The batch goes into the queue before the data is committed. A failure in between leaves a
  // batch without data, which a pass can skip; the other order could leave a pending list that no
  // batch names.
  EXPECT_EQ(sink.commitsAtLastAdd, commitsBefore);
  EXPECT_EQ(sink.starts, 1);
  // Nothing indexed, but the counters and the stamp are stored.
  EXPECT_EQ(List(1, F::SrchPending), F::WordSet{"alpha"});
  EXPECT_FALSE(Row(F::KeyWords, B("alpha")));
  EXPECT_EQ(Top(F::IntKey(F::KeyCurrentBlock)), F::U32Bytes(1));
  // No slot has been given out yet, so the number in block 1 is still 0.
  EXPECT_EQ(Top(F::IntKey(F::KeyNumberInBlock)), F::U32Bytes(0));
  EXPECT_TRUE(Top(F::ByteKey(F::KeyLastIndexing)));
  DrainBatches(db, sink, settings);
  EXPECT_EQ(Docs("alpha"), std::set<int>{1});
  EXPECT_FALSE(Row(F::KeySrch, F::SrchKey(1, F::SrchPending)));
}

TEST_F(TextSearchHandlerTest, BatchWhoseDataFailedIsSkipped) {
  auto s = Session();
  s->TextInsert("t", B("A"), "", "alpha", true);
  db.failNextCommit = true;
  EXPECT_THROW(s.Commit(), std::runtime_error);
  ASSERT_EQ(sink.batches.size(), 1u);
  // The batch was already added when the commit failed, but the indexer is not started for it.
  EXPECT_EQ(sink.starts, 0);
  EXPECT_TRUE(s->itbls.empty());
  DrainBatches(db, sink, settings);
  EXPECT_EQ(FindTable(db.committed, "t"), nullptr);  // the pass made nothing
}

TEST_F(TextSearchHandlerTest, IndexingFailureCommitsNothing) {
  {
    auto s = Session();
    s->TextInsert("t", B("A"), "", "alpha");
    s.Commit();
  }
  const auto before = db.committed;
  // Each round fails one write later than the round before, so the commit is broken off at
  // successive points. The loop ends at the first n that lets the commit through.
  for (int n = 1; n < 12; ++n) {
    auto s = Session();
    s->TextInsert("t", B("B"), "", "alpha beta");
    // Armed after TextInsert has returned, so the failure strikes inside the commit.
    db.failAtWrite = n;
    bool failed = false;
    try {
      s.Commit();
    } catch (const std::runtime_error&) {
      failed = true;
    }
    db.failAtWrite = 0;
    if (!failed) break;
    EXPECT_EQ(FindTable(db.committed, "t")->rows, FindTable(before, "t")->rows) << n;
    EXPECT_TRUE(s->itbls.empty());
  }
}

TEST_F(TextSearchHandlerTest, RollbackDropsTheHandlersState) {
  auto s = Session();
  s->TextInsert("t", B("A"), "", "alpha");
  s.Rollback();
  EXPECT_TRUE(s->itbls.empty());
  EXPECT_FALSE(s->InsertWasPerformed);
  s->TextInsert("t", B("B"), "", "beta");
  s.Commit();
  // The rolled-back registration of "A" gives its id back, so "B" becomes document 1.
  EXPECT_EQ(Row(F::KeyE2I, B("B")), F::DocumentIdBytes(1));
  EXPECT_FALSE(Row(F::KeyE2I, B("A")));
  EXPECT_EQ(Docs("beta"), std::set<int>{1});
}

TEST_F(TextSearchHandlerTest, PassLeavesDeletedAndRecreatedTablesAlone) {
  {
    auto s = Session();
    s->TextInsert("t", B("A"), "", "alpha", true);
    s->TextInsert("u", B("A"), "", "alpha", true);
    s.Commit();
  }
  db.DeleteTable("t");
  {
    // "u" made anew: its document 1 has no pending list.
    db.DeleteTable("u");
    auto s = Session();
    // "Z" gets id 1 in the new table, the same id the old batch carries for "A". The pass must not
    // take one for the other.
    s->TextInsert("u", B("Z"), "", "zeta");
    s.Commit();
  }
  const auto uBefore = FindTable(db.committed, "u")->rows;
  DrainBatches(db, sink, settings);
  EXPECT_EQ(FindTable(db.committed, "t"), nullptr);
  EXPECT_EQ(FindTable(db.committed, "u")->rows, uBefore);
}

TEST_F(TextSearchHandlerTest, WordsFillBlocksInOrder) {
  settings.QuantityOfWordsInBlock = 1000;
  std::string text;
  // Counting from 10000 keeps the words equally long, so their sorted order is their numeric
  // order: w10000 to w10999 fill the 1000 slots of block 1, and w11000 opens block 2.
  for (int i = 0; i < 1001; ++i) text += "w" + std::to_string(10000 + i) + " ";
  auto s = Session();
  s->TextInsert("t", B("A"), "", text);
  s.Commit();
  EXPECT_EQ(Row(F::KeyWords, B("w10000")), F::WordSlotBytes({1, 1}));
  EXPECT_EQ(Row(F::KeyWords, B("w11000")), F::WordSlotBytes({2, 1}));
  EXPECT_EQ(Top(F::IntKey(F::KeyCurrentBlock)), F::U32Bytes(2));
  EXPECT_EQ(Top(F::IntKey(F::KeyNumberInBlock)), F::U32Bytes(1));
  EXPECT_EQ(Docs("w11000"), std::set<int>{1});
}

// Each word loses one document and gains another in the same run, so both changes must land in the
// same bitmap without one overwriting the other.
TEST_F(TextSearchHandlerTest, GainAndLossOfOneWordInOneRun) {
  {
    auto s = Session();
    s->TextInsert("t", B("A"), "", "alpha");
    s->TextInsert("t", B("B"), "", "beta");
    s.Commit();
  }
  auto s = Session();
  s->TextInsert("t", B("A"), "", "beta");
  s->TextInsert("t", B("B"), "", "alpha");
  s.Commit();
  EXPECT_EQ(Docs("alpha"), std::set<int>{2});
  EXPECT_EQ(Docs("beta"), std::set<int>{1});
}

TEST_F(TextSearchHandlerTest, DocumentsSearchablesShowIndexedWords) {
  auto s = Session();
  s->TextInsert("t", B("A"), "", "alpha");
  s.Commit();
  s->TextInsert("t", B("A"), "", "beta");
  // "beta" is still pending, so the result shows the indexed "alpha". The unknown document gets no
  // entry at all.
  const auto got = s->GetDocumentsSearchables("t", std::set<Bytes>{B("A"), B("nobody")});
  EXPECT_EQ(got, (std::map<Bytes, F::WordSet>{{B("A"), {"alpha"}}}));
  EXPECT_TRUE(s->GetDocumentsSearchables("t", std::nullopt).empty());
}

TEST_F(TextSearchHandlerTest, DamagedRecordsRaise) {
  {
    auto s = Session();
    s->TextInsert("t", B("A"), "", "alpha");
    s.Commit();
  }
  const auto good = db.committed;
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  auto nested = [&](uint8_t key) -> MemTable& {
    return *db.writer["t"].nested.at({F::ByteKey(key), 0});
  };
  const Case cases[] = {
      {"e2i id",
       [&] {
         nested(F::KeyE2I).rows[B("A")] = {0x80, 0, 0};
       }},
      {"indexed list",
       [&] {
         nested(F::KeySrch).rows[F::SrchKey(1, 0)] = {0x1F, 0x8B, 8, 0};
       }},
      {"word slot",
       [&] {
         nested(F::KeyWords).rows[B("alpha")] = {0, 0, 1};
       }},
      {"block value",
       [&] {
         nested(F::KeyBlocks).rows[F::U32Bytes(1)] = {0x80, 0, 0, 9, 1};
       }},
      {"counter", [&] { db.writer["t"].rows[F::IntKey(F::KeyCurrentBlock)] = {1}; }},
      {"i2e key",
       [&] {
         nested(F::KeyI2E).rows.clear();
         nested(F::KeyI2E).rows[B("xx")] = B("A");
       }},
  };
  for (const auto& c : cases) {
    db.writer = good;
    c.damage();
    // The damage is made in the writer's tables and copied over, so both views hold the same
    // broken record.
    db.committed = db.writer;
    auto s = Session();
    // The exception may come from any of the three calls: the first looks up a known document, the
    // second needs a fresh id, and the commit changes the slot and bitmap of "alpha".
    EXPECT_THROW(
        {
          s->TextInsert("t", B("A"), "", "beta");
          s->TextInsert("t", B("new"), "", "alpha");
          s.Commit();
        },
        std::runtime_error)
        << c.name;
  }
}

}  // namespace
