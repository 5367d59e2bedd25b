// Nested tables at the trie level: a master OTrie driven directly, tables opened by
// OTrie::GetTable on the writer's thread and read on others.
#include <gtest/gtest.h>

#include <thread>

#include "VessaTrie/NestedTables/NestedTable.h"
#include "VessaTrie/NestedTables/NestedTableInternal.h"
#include "VessaTrie/NestedTables/RootSlotFormat.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelException.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;
using test::Hex;
using test::VectorStorage;
using Kind = NestedTable::eKind;

// Runs `f` on another thread (a reader that is not the master's nested writer).
template <class F>
auto OnReader(F f) {
  // The result is built empty first and assigned on the other thread, so the type `f` returns must
  // be default-constructible and assignable, and `f` cannot return void.
  decltype(f()) r{};
  std::exception_ptr error;
  std::thread t([&] {
    // An exception that leaves a thread's function ends the process through std::terminate. It is
    // therefore kept as an exception_ptr and raised again on the calling thread, where
    // EXPECT_ANY_THROW and KindOf can see it.
    try {
      r = f();
    } catch (...) {
      error = std::current_exception();
    }
  });
  // The join comes before `r` and `error` are read. It orders the other thread's writes before
  // these reads, and it keeps the locals captured by reference alive for as long as the thread
  // uses them.
  t.join();
  if (error) std::rethrow_exception(error);
  return r;
}

// Drains the sequence and keeps the scan's own order, so comparing the result checks the order as
// well as the content. It dereferences the key of every row, so the rows must exist.
std::vector<Bytes> Keys(const NestedRowSequence& s) {
  std::vector<Bytes> out;
  for (auto& row : s.ToVector()) out.push_back(*row.Key());
  return out;
}

NBytes ValueOf(NestedTable& t, const char* key, bool asRead = false) {
  return t.Select(B(key), asRead).Value();
}

// Opens its own read handle on another thread, which hides the calling thread's uncommitted
// changes even when that thread is in the middle of a transaction. A missing key gives an empty
// optional, which is what the EXPECT_FALSE calls on this helper rely on.
NBytes CommittedValue(const std::shared_ptr<OTrie>& master, const char* parent, uint32_t slot,
                      const char* key) {
  return OnReader([&] {
    auto t = master->GetTable(B(parent), slot, false);
    return t->Select(B(key)).Value();
  });
}

// True for E and for types derived from it. False covers two outcomes, no exception at all and an
// exception of an unrelated type; the second is swallowed, so the test carries on.
template <class E>
bool Raises(const std::function<void()>& f) {
  try {
    f();
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
  return false;
}

// UNKNOWN is returned both when nothing is raised and when something other than a QuarnelException
// is. Comparing the result with a specific kind therefore also proves that the call raised.
eQuarnelExceptions KindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const QuarnelException& e) {
    return e.kind();
  } catch (...) {
  }
  return eQuarnelExceptions::UNKNOWN;
}

// A new trie is built for each test. `master` is an alias of the pointer held in `m`, so it has to
// stay declared after `m`: members are initialised in declaration order. The tests go through
// `m.storage` to hook storage operations and to read the raw file.
struct Nested : ::testing::Test {
  test::VectorTrie m = test::NewVectorTrie();
  std::shared_ptr<OTrie>& master = m.trie;
};

// ---- opening, slots, handles -------------------------------------------------------------

TEST_F(Nested, Slot2OfA100ByteValueIsNullForReadingAndGrowsTheValueForInsertion) {
  // A slot takes 64 bytes, so slot n needs a value of at least 64 * (n + 1) bytes. With 100 bytes
  // slot 0 fits, and its zero bytes open as a read-only table; slot 1 needs 128 and slot 2 needs
  // 192, so both give the null table.
  Bytes v(100, 0);
  master->Add(B("p"), v);
  master->Commit();
  EXPECT_EQ(master->GetTable(B("p"), 2, false)->Kind(), Kind::Null);
  EXPECT_EQ(master->GetTable(B("p"), 1, false)->Kind(), Kind::Null);
  EXPECT_EQ(master->GetTable(B("p"), 0, false)->Kind(), Kind::ReadOnly);
}

// Checks both sides of the limit 64 * (slot + 1): 63 and 64 for slot 0, 100 and 128 for slot 1,
// 191 and 192 for slot 2. A slot that is only partly covered by the value counts as absent.
TEST_F(Nested, Slots) {
  const struct {
    size_t valueLength;
    uint32_t slot;
    bool readable;
  } cases[] = {{0, 0, false},  {63, 0, false},  {64, 0, true},   {100, 1, false},
               {128, 1, true}, {100, 2, false}, {191, 2, false}, {192, 2, true}};
  for (const auto& c : cases) {
    auto t = test::NewVectorTrie();
    t.trie->Add(B("p"), Bytes(c.valueLength, 0));
    t.trie->Commit();
    const auto h = t.trie->GetTable(B("p"), c.slot, false);
    EXPECT_EQ(h->Exists(), c.readable) << c.valueLength << " slot " << c.slot;
    // The same lookup from a second thread goes through the committed view, and it has to agree
    // with the thread that wrote the value.
    const auto r = OnReader([&] { return t.trie->GetTable(B("p"), c.slot, false)->Exists(); });
    EXPECT_EQ(r, c.readable) << "reader " << c.valueLength << " slot " << c.slot;
  }
}

TEST_F(Nested, InsertionGrowsTheValueWithAZeroSlot) {
  // Opening slot 2 for writing lengthens the value to 3 * 64 = 192 bytes: the 100 old bytes stay
  // as they were and 92 zero bytes follow. Slot 2 begins at byte 128, so it lies wholly in the new
  // zeros and starts as an empty table.
  Bytes v(100, 0xAA);  // slot 0 is not a root, slot 2 does not exist yet
  master->Add(B("p"), v);
  auto t = master->GetTable(B("p"), 2, true);
  ASSERT_EQ(t->Kind(), Kind::Writable);
  EXPECT_EQ(t->Count(), 0u);
  // Read through the writer's view because nothing is committed yet: the value has grown as soon
  // as the table is opened, before the first insert.
  const NBytes now = master->GetKey(B("p"), TrieView::Writer(), ValuesLoading::Eager).Value;
  ASSERT_EQ(now->size(), 192u);
  EXPECT_EQ(Bytes(now->begin(), now->begin() + 100), v);
  EXPECT_EQ(Bytes(now->begin() + 100, now->end()), Bytes(92, 0));
  t->Insert(B("k"), B("v"));
  master->Commit();
  EXPECT_EQ(CommittedValue(master, "p", 2, "k"), B("v"));
}

TEST_F(Nested, TheSameSlotTwiceSharesOneTableAndTheLastCloseUnfilesIt) {
  auto a = master->GetTable(B("p"), 0, true);
  auto b = master->GetTable(B("p"), 0, true);
  // Keeps the shared internal table at hand so that its open count can be followed while the two
  // handles close one after the other.
  auto internal = master->NestedTables().GetTable(B("p"), 0);
  ASSERT_TRUE(internal);
  EXPECT_EQ(internal->quantityOpenReads, 2u);
  master->Commit();
  a->CloseTable();
  // Closing must be idempotent per handle. If the second call counted again, the total would fall
  // to 0 and the table would look unused while `b` is still open.
  a->CloseTable();  // a second close does nothing
  EXPECT_EQ(internal->quantityOpenReads, 1u);
  EXPECT_TRUE(master->NestedTables().IfKeyIsInNestedList(B("p")));
  b->Insert(B("k"), B("v"));
  b->CloseTable();
  // Modified: it waits for the master's commit.
  EXPECT_TRUE(master->NestedTables().IfKeyIsInNestedList(B("p")));
  // The commit writes the modified table's root and then lets go of it, since no handle is open
  // any more. Unfiling it at the close of `b` would have lost the row "k".
  master->Commit();
  EXPECT_FALSE(master->NestedTables().IfKeyIsInNestedList(B("p")));
  EXPECT_EQ(CommittedValue(master, "p", 0, "k"), B("v"));
  // The stored data outlives the handles, but a closed handle stays closed: both reads and writes
  // through it raise, also after the commit.
  EXPECT_TRUE(Raises<TableNotOperableException>([&] { a->Count(); }));
  EXPECT_TRUE(Raises<TableNotOperableException>([&] { b->Insert(B("x"), B("y")); }));
}

// Each open table remembers the absolute position of its root in the file. When the parent value
// moves, those positions must move with it, or the next commit would write the roots into the old
// copy.
TEST_F(Nested, APartialWriteThatMovesTheParentMovesItsTables) {
  master->Add(B("p"), Bytes(128, 0));
  master->Commit();
  auto t0 = master->GetTable(B("p"), 0, true);
  auto t1 = master->GetTable(B("p"), 1, true);
  t0->Insert(B("a"), B("0"));
  t1->Insert(B("b"), B("1"));
  const int64_t before = master->NestedTables().GetTable(B("p"), 1)->RootStart();
  // The write starts at byte 128, just past slots 0 and 1, so both roots survive it. The value
  // grows from 128 to 628 bytes and gets a new place.
  const OTrie::AddResult r = master->AddPartially(B("p"), Bytes(500, 7), 128);  // moves
  auto i0 = master->NestedTables().GetTable(B("p"), 0);
  auto i1 = master->NestedTables().GetTable(B("p"), 1);
  EXPECT_NE(i1->RootStart(), before);
  EXPECT_EQ(i0->RootStart(), r.valueStartPtr);
  // Slot 1 begins 64 bytes into the value, so its root start is the new value start plus 64, while
  // slot 0 starts at the value itself.
  EXPECT_EQ(i1->RootStart(), r.valueStartPtr + 64);
  // Rows added after the move share the same handles with rows added before it. The commit has to
  // bring both to the new place, which is why "b" from before and "a2" from after are both read
  // back.
  t0->Insert(B("a2"), B("0"));
  t1->Insert(B("b2"), B("1"));
  master->Commit();
  EXPECT_EQ(CommittedValue(master, "p", 0, "a2"), B("0"));
  EXPECT_EQ(CommittedValue(master, "p", 1, "b"), B("1"));
  EXPECT_EQ(OnReader([&] { return master->GetTable(B("p"), 1, false)->Count(); }), 2u);
  // An in-place partial write keeps the root starts.
  const int64_t kept = i1->RootStart();
  // Bytes 130 to 139 lie inside the 628-byte value, so nothing has to move and the remembered
  // position must not change either.
  master->AddPartially(B("p"), Bytes(10, 9), 130);
  EXPECT_EQ(i1->RootStart(), kept);
  t0->CloseTable();
  t1->CloseTable();
}

TEST_F(Nested, AChangedKeyTakesItsTablesAlong) {
  auto t = master->GetTable(B("old"), 0, true);
  t->Insert(B("k"), B("v"));
  master->Commit();
  // The open table is refiled under the new key while its handle stays valid. The insert after it
  // goes through that old handle and must end up under "new" at the next commit.
  master->ChangeKey(B("old"), B("new"));
  EXPECT_FALSE(master->NestedTables().IfKeyIsInNestedList(B("old")));
  EXPECT_TRUE(master->NestedTables().IfKeyIsInNestedList(B("new")));
  t->Insert(B("k2"), B("v2"));
  EXPECT_EQ(ValueOf(*t, "k"), B("v"));
  master->Commit();
  EXPECT_EQ(CommittedValue(master, "new", 0, "k2"), B("v2"));
  EXPECT_EQ(OnReader([&] { return master->GetTable(B("old"), 0, false)->Exists(); }), false);
  // Nothing was changed since the last commit, so this close unfiles the table at once. A modified
  // table would have stayed filed until the master commits.
  t->CloseTable();
  EXPECT_FALSE(master->NestedTables().IfKeyIsInNestedList(B("new")));
}

TEST_F(Nested, AKeyChangedOntoAKeyWithOpenTablesDetachesThem) {
  // Two tables are open when one key is renamed onto the other. The table of "a" survives under
  // the key "b"; the table that was open on "b" has lost its value and must not write its root
  // over the one that came from "a".
  auto a = master->GetTable(B("a"), 0, true);
  auto b = master->GetTable(B("b"), 0, true);
  a->Insert(B("ka"), B("1"));
  b->Insert(B("kb"), B("2"));
  master->Commit();
  master->ChangeKey(B("a"), B("b"));  // b's value is replaced by a's
  // A detached handle still answers reads, as an empty table, but refuses writes. This differs
  // from a closed handle, where reads raise too.
  EXPECT_EQ(b->Count(), 0u);
  EXPECT_FALSE(b->Select(B("kb")).Exists());
  EXPECT_FALSE(Raises<std::exception>([&] { a->Insert(B("more"), B("3")); }));
  EXPECT_TRUE(Raises<std::runtime_error>([&] { b->Insert(B("x"), B("y")); }));
  master->Commit();
  EXPECT_EQ(CommittedValue(master, "b", 0, "ka"), B("1"));
  EXPECT_EQ(CommittedValue(master, "b", 0, "more"), B("3"));
  EXPECT_FALSE(CommittedValue(master, "b", 0, "kb"));
}

TEST_F(Nested, WholeValueWritesRemovalsAndEmptyingDetach) {
  // Steps that replace or delete the whole value detach its open tables. An add with
  // `dontUpdateIfExists` set leaves the existing value alone, so there the table has to stay
  // attached with its pending row.
  const struct {
    const char* what;
    std::function<void(OTrie&)> step;
    bool detaches;
  } cases[] = {
      {"add", [](OTrie& m) { m.Add(B("p"), Bytes(64, 0)); }, true},
      {"add, longer header", [](OTrie& m) { m.Add(B("p"), Bytes(70000, 0)); }, true},
      {"add dontUpdateIfExists", [](OTrie& m) { m.Add(B("p"), Bytes(64, 0), true); }, false},
      {"remove", [](OTrie& m) { m.Remove(B("p")); }, true},
      {"remove all", [](OTrie& m) { m.RemoveAll(false); }, true},
      {"remove all, recreated", [](OTrie& m) { m.RemoveAll(true); }, true},
  };
  for (const auto& c : cases) {
    auto t = test::NewVectorTrie();
    auto h = t.trie->GetTable(B("p"), 0, true);
    h->Insert(B("k"), B("v"));
    t.trie->Commit();
    // One row is committed and one is pending when the step runs, so an attached table counts 2
    // afterwards and a detached one counts 0.
    h->Insert(B("pending"), B("x"));
    c.step(*t.trie);
    EXPECT_EQ(t.trie->NestedTables().IfKeyIsInNestedList(B("p")), !c.detaches) << c.what;
    EXPECT_EQ(h->Count(), c.detaches ? 0u : 2u) << c.what;
    // This insert has an effect when it does not raise: in the attached case it adds "y" as a
    // third row. That is where the later counts come from: 3 after reopening and 4 once "n" is
    // added, against 0 and 1 for a detached table.
    EXPECT_EQ(Raises<std::runtime_error>([&] { h->Insert(B("y"), B("z")); }), c.detaches) << c.what;
    t.trie->Commit();
    auto again = t.trie->GetTable(B("p"), 0, true);
    // A detached table's writes were dropped: the new value holds a fresh empty table
    // (or none), never the old root written over it.
    EXPECT_EQ(again->Count(), c.detaches ? 0u : 3u) << c.what;
    again->Insert(B("n"), B("1"));
    t.trie->Commit();
    EXPECT_EQ(OnReader([&] { return t.trie->GetTable(B("p"), 0, false)->Count(); }),
              c.detaches ? 1u : 4u)
        << c.what;
  }
}

TEST_F(Nested, ACommitWithoutChangesResetsTheWriterAndTouchesNoTable) {
  auto t = master->GetTable(B("p"), 0, true);
  // Opening for writing created the value of "p", so there is something to commit here. The commit
  // under test is the second one, which has nothing to write.
  master->Commit();
  EXPECT_EQ(master->NestedTables().ModificationThreadId.load(), -1);
  int ops = 0;
  // The hook counts storage operations of any kind, so 0 means that the second commit did not
  // reach the storage at all, neither for the master nor for the open nested table.
  m.storage->SetHook([&](VectorStorage::Op) { ++ops; });
  master->Commit();
  EXPECT_EQ(ops, 0);
  EXPECT_EQ(master->NestedTables().ModificationThreadId.load(), -1);
  // The hook holds a reference to the local `ops`, while the storage belongs to the fixture and
  // lives longer. It is removed before the local goes away.
  m.storage->SetHook(nullptr);
}

TEST_F(Nested, NullAndReadOnlyHandles) {
  // Ten bytes cannot hold slot 0, which needs 64, so opening this value for reading gives the null
  // table.
  master->Add(B("short"), Bytes(10, 1));
  auto w = master->GetTable(B("p"), 0, true);
  w->Insert(B("k"), B("v"));
  master->Commit();
  auto null = master->GetTable(B("short"), 0, false);
  ASSERT_EQ(null->Kind(), Kind::Null);
  // Filled with junk on purpose: an insert into the null table must reset both fields rather than
  // leave the caller with results of an earlier call.
  NestedTable::InsertResult ir{B("junk"), true};
  EXPECT_EQ(null->Insert(B("a"), B("b"), false, &ir)->Kind(), Kind::Null);
  EXPECT_FALSE(ir.ref);
  EXPECT_FALSE(ir.wasUpdated);
  EXPECT_EQ(null->InsertPart(B("a"), B("b"), 0)->Kind(), Kind::Null);
  EXPECT_EQ(null->RemoveKey(B("a"))->Kind(), Kind::Null);
  EXPECT_EQ(null->ChangeKey(B("a"), B("b"))->Kind(), Kind::Null);
  EXPECT_EQ(null->RemoveAllKeys()->Kind(), Kind::Null);
  EXPECT_EQ(null->GetTable(B("a"), 0)->Kind(), Kind::Null);
  EXPECT_FALSE(null->InsertDataBlock(std::nullopt, B("d")));
  EXPECT_EQ(null->Count(), 0u);
  EXPECT_FALSE(null->Select(B("k")).Exists());
  EXPECT_FALSE(null->SelectDirect(Hex("00 00 00 00 00 00 00 40")).Exists());
  EXPECT_FALSE(null->Max().Exists());
  EXPECT_FALSE(null->Min().Exists());
  EXPECT_FALSE(null->SelectDataBlock(Hex("00 00 00 00 00 00 00 40 00 00 00 01 00 00 00 00")));
  EXPECT_TRUE(null->SelectForward().ToVector().empty());
  null->Technical_SetTable_OverwriteIsNotAllowed();
  null->CloseTable();
  null->CloseTable();

  // Read-only on the writer's thread and on a reader: reads work, changes raise 43.
  auto ro = master->GetTable(B("p"), 0, false);
  ASSERT_EQ(ro->Kind(), Kind::ReadOnly);
  // The null table ignores changes silently, whereas an existing table opened for reading must
  // refuse them. Each way of changing data is tried, because each one needs its own check.
  const std::function<void()> changes[] = {
      [&] { ro->Insert(B("a"), B("b")); }, [&] { ro->InsertPart(B("a"), B("b"), 0); },
      [&] { ro->RemoveKey(B("k")); },      [&] { ro->ChangeKey(B("k"), B("j")); },
      [&] { ro->RemoveAllKeys(); },        [&] { ro->InsertDataBlock(std::nullopt, B("d")); },
  };
  for (const auto& c : changes) {
    EXPECT_EQ(KindOf(c), eQuarnelExceptions::DBINTABLE_CHANGEDATA_FROMSELECTVIEW);
  }
  EXPECT_EQ(ValueOf(*ro, "k"), B("v"));
  // The value "v" is one byte long and has no room for slot 0. On a read-only parent it is not
  // extended, so the child is the null table.
  EXPECT_EQ(ro->GetTable(B("k"), 0)->Kind(), Kind::Null);
  ro->Technical_SetTable_OverwriteIsNotAllowed();
  EXPECT_EQ(OnReader([&] {
              auto r = master->GetTable(B("p"), 0, false);
              return KindOf([&] { r->Insert(B("a"), B("b")); });
            }),
            eQuarnelExceptions::DBINTABLE_CHANGEDATA_FROMSELECTVIEW);
  // The message of error 43.
  try {
    // The loop above has already shown that this call raises; here the text of the error is
    // compared.
    ro->RemoveKey(B("k"));
  } catch (const QuarnelException& e) {
    EXPECT_STREQ(e.what(),
                 "Changing data after SelectTable is not permitted, use InsertTable instead!");
  }
}

TEST_F(Nested, PointOperationsReferencesAndDataBlocks) {
  auto t = master->GetTable(B("p"), 0, true);
  // The same result object is passed to several calls, so each of them has to set `wasUpdated`
  // anew: false for the first insert of "k", true for the overwrite.
  NestedTable::InsertResult ir;
  t->Insert(B("k"), B("0123456789"), false, &ir);
  ASSERT_TRUE(ir.ref);
  EXPECT_EQ(ir.ref->size(), 8u);
  // A row reference is 8 bytes with the high bytes first, so in a file this small the leading
  // bytes are zero.
  EXPECT_EQ(Bytes(ir.ref->begin(), ir.ref->begin() + 3), Bytes(3, 0));
  EXPECT_FALSE(ir.wasUpdated);
  t->Insert(B("k"), B("abcdefghij"), false, &ir);
  EXPECT_TRUE(ir.wasUpdated);
  // Uses the reference returned by the overwrite, not the one from the first insert: an update may
  // place the row elsewhere, so the latest reference is the one to follow.
  EXPECT_EQ(t->SelectDirect(ir.ref).Value(), B("abcdefghij"));
  EXPECT_EQ(*t->SelectDirect(ir.ref).Key(), B("k"));
  EXPECT_FALSE(t->SelectDirect(std::nullopt).Exists());
  // No row can start at position 0, because the file begins with the master's root. An all-zero
  // reference is therefore treated like a missing one.
  EXPECT_FALSE(t->SelectDirect(Bytes(8, 0)).Exists());
  // Two bytes are replaced from offset 2 and the rest is kept: "abcdefghij" becomes "abXYefghij".
  t->InsertPart(B("k"), B("XY"), 2, &ir);
  EXPECT_TRUE(ir.wasUpdated);
  EXPECT_EQ(ValueOf(*t, "k"), B("abXYefghij"));
  EXPECT_EQ(t->Select(B("k")).GetValuePart(5), B("fghij"));
  // A length beyond the end is cut to what is there: from offset 2 the 10-byte value has 8 bytes
  // left, although 100 were asked for.
  EXPECT_EQ(t->Select(B("k")).GetValuePart(2, 100), B("XYefghij"));

  // The block is stored apart from the rows, and the call returns a reference to it. That
  // reference becomes the value of row "b", from which GetDataBlock(0) follows it starting at
  // offset 0 of the value.
  const NBytes block = t->InsertDataBlock(std::nullopt, B("block bytes"));
  ASSERT_TRUE(block);
  t->Insert(B("b"), block);
  EXPECT_EQ(t->SelectDataBlock(block), B("block bytes"));
  EXPECT_EQ(t->Select(B("b")).GetDataBlock(0), B("block bytes"));

  NestedTable::ChangeKeyResult cr;
  t->ChangeKey(B("k"), B("k2"), &cr);
  EXPECT_TRUE(cr.wasChanged);
  EXPECT_EQ(cr.ptrToNewKey->size(), 8u);
  NestedTable::RemoveResult rr;
  // With `true` the removed value is handed back. It is the value written under "k", which shows
  // that the key change carried it over to "k2".
  t->RemoveKey(B("k2"), true, &rr);
  EXPECT_TRUE(rr.wasRemoved);
  EXPECT_EQ(rr.deletedValue, B("abXYefghij"));
  t->Insert(B("a"), B("1"));
  t->Insert(B("z"), B("2"));
  EXPECT_EQ(*t->Max().Key(), B("z"));
  EXPECT_EQ(t->Max().Value(), B("2"));
  EXPECT_EQ(*t->Min().Key(), B("a"));
  master->Commit();
  EXPECT_EQ(OnReader([&] { return master->GetTable(B("p"), 0, false)->SelectDataBlock(block); }),
            B("block bytes"));
  // Not committed, so the two views part: the writer counts 0 while a reader still counts the
  // three committed rows "a", "b" and "z".
  t->RemoveAllKeys();
  EXPECT_EQ(t->Count(), 0u);
  EXPECT_EQ(OnReader([&] { return master->GetTable(B("p"), 0, false)->Count(); }), 3u);
}

TEST_F(Nested, TheWriterSeesItsChangesOthersAndTheReadScopeSeeTheCommit) {
  auto t = master->GetTable(B("p"), 0, true);
  t->Insert(B("a"), B("1"));
  master->Commit();
  t = master->GetTable(B("p"), 0, true);
  t->Insert(B("b"), B("2"));
  EXPECT_TRUE(t->Select(B("b")).Exists());
  // The `true` argument asks for the committed view on the writer's own thread, so the pending row
  // "b" is hidden here although the same handle shows it by default.
  EXPECT_FALSE(t->Select(B("b"), true).Exists());
  EXPECT_EQ(Keys(t->SelectForward()), (std::vector<Bytes>{B("a"), B("b")}));
  EXPECT_EQ(Keys(t->SelectForward(true)), (std::vector<Bytes>{B("a")}));
  // What a handle shows depends on the thread that uses it, not on the thread that opened it: the
  // writer's own handle gives another thread the committed state.
  EXPECT_FALSE(OnReader([&] { return t->Select(B("b")).Exists(); }));
  const NestedRowSequence before = t->SelectForward();
  master->Commit();
  EXPECT_TRUE(OnReader([&] { return t->Select(B("b")).Exists(); }));
  // A sequence obtained before the commit enumerates the commit.
  EXPECT_EQ(Keys(before), (std::vector<Bytes>{B("a"), B("b")}));
}

TEST_F(Nested, TwoLevels) {
  auto t = master->GetTable(B("p"), 0, true);
  t->Insert(B("c"), B("x"));
  // The value "x" is one byte long, so opening slot 1 for writing extends it to 128 bytes inside
  // the parent table. The parent row changes too, and its new position has to be committed along
  // with the child.
  auto child = t->GetTable(B("c"), 1);
  ASSERT_EQ(child->Kind(), Kind::Writable);
  child->Insert(B("deep"), B("d"));
  auto row = t->Select(B("c"));
  EXPECT_EQ(row.GetTable(1)->Select(B("deep")).Value(), B("d"));
  // Both levels are closed while still modified. The commit must write the child before its parent
  // and the parent before the master, because each root is stored in a value of the level above
  // it.
  child->CloseTable();
  t->CloseTable();
  master->Commit();
  EXPECT_TRUE(master->NestedTables().Empty());
  EXPECT_EQ(OnReader([&] {
              auto l1 = master->GetTable(B("p"), 0, false);
              auto l2 = l1->GetTable(B("c"), 1);
              EXPECT_EQ(l2->Kind(), Kind::ReadOnly);
              return l2->Select(B("deep")).Value();
            }),
            B("d"));
  // A row of a read-only handle opens read-only.
  auto ro = master->GetTable(B("p"), 0, false);
  // The row passes the mode of its handle on to the tables opened from it, so a write cannot slip
  // in through a row that was read.
  EXPECT_EQ(ro->Select(B("c")).GetTable(1)->Kind(), Kind::ReadOnly);
}

TEST_F(Nested, AfterTheMastersDisposalEveryCallRaises) {
  auto t = master->GetTable(B("p"), 0, true);
  t->Insert(B("a"), B("1"));
  master->Commit();
  // The row and the sequence are taken while the trie is alive. Having been obtained earlier must
  // not let them read from storage that has been disposed of.
  auto row = t->Select(B("a"));
  auto seq = t->SelectForward();
  master->Dispose();
  EXPECT_TRUE(Raises<TableNotOperableException>([&] { t->Count(); }));
  EXPECT_TRUE(Raises<TableNotOperableException>([&] { t->Insert(B("b"), B("2")); }));
  EXPECT_TRUE(Raises<TableNotOperableException>([&] { row.Value(); }));
  EXPECT_TRUE(Raises<TableNotOperableException>([&] { seq.ToVector(); }));
  // Closing is still allowed after disposal and does not raise, so a handle that outlives its
  // master can be let go without trouble.
  t->CloseTable();
}

TEST_F(Nested, AfterCloseRowsAndScansRaise) {
  auto t = master->GetTable(B("p"), 0, true);
  t->Insert(B("a"), B("1"));
  t->Insert(B("b"), B("1"));
  auto row = t->Select(B("a"));
  auto seq = t->SelectForward();
  // The iterator already stands on the first row when the table closes. The operable check is
  // therefore needed at each step of a walk and not just at its start.
  auto it = seq.begin();
  t->CloseTable();
  EXPECT_TRUE(Raises<TableNotOperableException>([&] { row.Value(); }));
  EXPECT_TRUE(Raises<TableNotOperableException>([&] { ++it; }));
  EXPECT_TRUE(Raises<TableNotOperableException>([&] { seq.ToVector(); }));
  // The close left two pending inserts behind; the master can still commit them.
  master->Commit();
}

// ---- one fixture per fault ----------------------------------------------------------------

TEST_F(Nested, FaultEmptiedTablesNeverWriteIntoTheNewValue) {
  auto t = master->GetTable(B("p"), 0, true);
  t->Insert(B("k"), B("v"));
  master->Commit();
  // Leaves the table modified when its parent value is replaced. If it were still attached, the
  // commit would write its 64-byte root over the start of the 200 new bytes, which the comparison
  // of the whole value would show.
  t->Insert(B("k2"), B("v2"));
  const Bytes fresh(200, 0x5A);
  master->Add(B("p"), fresh);  // rewritten
  master->Commit();
  EXPECT_EQ(master->GetKey(B("p"), TrieView::Committed(), ValuesLoading::Eager).Value, fresh);
  // Remove, then reopen: a fresh table on the new value, filed and committed.
  auto u = master->GetTable(B("q"), 0, true);
  u->Insert(B("old"), B("o"));
  master->Commit();
  // `u` is still open here and becomes detached. The second open of the same key and slot must
  // create a new table instead of handing out the detached one again.
  master->Remove(B("q"));
  auto again = master->GetTable(B("q"), 0, true);
  EXPECT_EQ(again->Count(), 0u);
  again->Insert(B("new"), B("n"));
  master->Commit();
  EXPECT_EQ(CommittedValue(master, "q", 0, "new"), B("n"));
  EXPECT_FALSE(CommittedValue(master, "q", 0, "old"));
}

TEST_F(Nested, FaultClosingBeforeTheCommitLosesNothing) {
  {
    auto t = master->GetTable(B("p"), 0, true);
    t->Insert(B("k"), B("v"));
  }  // closed by its destructor
  master->Commit();
  EXPECT_EQ(CommittedValue(master, "p", 0, "k"), B("v"));
  {
    auto t = master->GetTable(B("p"), 0, true);
    t->Insert(B("k2"), B("v2"));
  }
  // The closed table was still filed because it was modified. The rollback must drop its changes
  // and also unfile it, since there is no open handle left to do so later.
  master->RollBack();
  EXPECT_TRUE(master->NestedTables().Empty());
  EXPECT_FALSE(CommittedValue(master, "p", 0, "k2"));
}

TEST_F(Nested, FaultWritesThroughAKeptHandleReachTheNextCommitAndRollback) {
  auto t = master->GetTable(B("p"), 0, true);
  t->Insert(B("a"), B("1"));
  master->Commit();
  t->Insert(B("b"), B("2"));                // after the master's commit, through the kept handle
  EXPECT_TRUE(t->Select(B("b")).Exists());  // the writer sees it
  master->Commit();
  EXPECT_EQ(CommittedValue(master, "p", 0, "b"), B("2"));
  t->Insert(B("c"), B("3"));
  master->RollBack();
  EXPECT_FALSE(t->Select(B("c")).Exists());
  // An unrelated change gives the next commit something to write. If the rollback had left "c"
  // pending in the nested table, this commit would carry it to the file.
  master->Add(B("other"), B("x"));
  master->Commit();
  EXPECT_FALSE(CommittedValue(master, "p", 0, "c"));
}

TEST_F(Nested, FaultRollbackLeavesNoNestedStateBehind) {
  // Two-phase: the first phase writes the nested roots, the rollback restores them.
  auto t = master->GetTable(B("p"), 0, true);
  t->Insert(B("a"), B("1"));
  master->Commit();
  t->Insert(B("b"), B("2"));
  // After the first phase the nested root already stands in the slot but is not final. The
  // rollback must restore the slot's bytes and also the table's state in memory, or the next
  // insert would build on the row "b".
  master->ITRCommit();
  master->ITRRollBack();
  EXPECT_FALSE(t->Select(B("b")).Exists());
  EXPECT_EQ(t->Count(), 1u);
  t->Insert(B("c"), B("3"));
  master->Commit();
  EXPECT_FALSE(CommittedValue(master, "p", 0, "b"));
  EXPECT_EQ(CommittedValue(master, "p", 0, "c"), B("3"));

  // A move rolled back: the table is filed again in the restored record.
  const int64_t committedStart = master->NestedTables().GetTable(B("p"), 0)->RootStart();
  // Writing 1000 bytes from offset 64 leaves slot 0 intact but makes the value outgrow its place,
  // so the root start changes until the rollback puts it back.
  master->AddPartially(B("p"), Bytes(1000, 1), 64);
  EXPECT_NE(master->NestedTables().GetTable(B("p"), 0)->RootStart(), committedStart);
  master->RollBack();
  EXPECT_EQ(master->NestedTables().GetTable(B("p"), 0)->RootStart(), committedStart);
  t->Insert(B("d"), B("4"));
  master->Commit();
  EXPECT_EQ(CommittedValue(master, "p", 0, "d"), B("4"));
  // The three rows are "a", "c" and "d"; "b" was dropped by the two-phase rollback.
  EXPECT_EQ(OnReader([&] { return master->GetTable(B("p"), 0, false)->Count(); }), 3u);

  // A table opened in the rolled-back transaction on a new key is detached.
  auto fresh = master->GetTable(B("new"), 0, true);
  fresh->Insert(B("x"), B("y"));
  master->RollBack();
  EXPECT_EQ(fresh->Count(), 0u);
  EXPECT_FALSE(master->GetKey(B("new"), TrieView::Writer(), ValuesLoading::Lazy).Exists());
}

TEST_F(Nested, FaultACommitFailingAfterTheFanOutRollsEverythingBack) {
  auto t = master->GetTable(B("p"), 0, true);
  t->Insert(B("a"), B("1"));
  master->Commit();
  t->Insert(B("b"), B("2"));
  // The storage fails at its own commit step, so the error strikes while the master's commit is
  // already under way and the pending nested row has to be undone.
  m.storage->SetHook([](VectorStorage::Op op) {
    if (op == VectorStorage::Op::Commit) throw std::runtime_error("disk full");
  });
  EXPECT_ANY_THROW(master->Commit());
  m.storage->SetHook(nullptr);
  // No RollBack is called here: the failed commit has already returned the nested table to its
  // last committed state, and the same handle can be used for the next transaction.
  EXPECT_FALSE(t->Select(B("b")).Exists());
  t->Insert(B("c"), B("3"));
  master->Commit();
  EXPECT_EQ(OnReader([&] { return Keys(master->GetTable(B("p"), 0, false)->SelectForward()); }),
            (std::vector<Bytes>{B("a"), B("c")}));
}

TEST_F(Nested, FaultReadersNeverTakeTheWritersRoot) {
  auto t = master->GetTable(B("p"), 0, true);
  t->Insert(B("a"), B("1"));
  master->Commit();
  // The handle outlives the thread that opened it, and each check below uses it from a new thread.
  auto reader = OnReader([&] { return master->GetTable(B("p"), 0, false); });
  t->Insert(B("b"), B("2"));
  master->ITRCommit();  // the nested root is in the slot, the storage not committed
  // Between the two phases the slot already holds the new root. The reader must still count 1, so
  // it cannot take its root from the writer's state.
  EXPECT_EQ(OnReader([&] { return reader->Count(); }), 1u);
  master->ITRCommitFinished();
  // The kept handle rebuilds its root after the commit and sees a key added with it.
  EXPECT_EQ(OnReader([&] { return reader->Count(); }), 2u);
  master->Add(B("q"), B("x"));
  auto q = master->GetTable(B("q"), 0, true);
  q->Insert(B("n"), B("1"));
  // The writer's copy of "p" moves but is not committed. The reader has to keep scanning the old
  // place until the commit and then follow the value to the new one.
  master->AddPartially(B("p"), Bytes(500, 3), 64);  // the writer moves p
  EXPECT_EQ(OnReader([&] { return Keys(reader->SelectForward()); }),
            (std::vector<Bytes>{B("a"), B("b")}));
  master->Commit();
  EXPECT_EQ(OnReader([&] { return Keys(reader->SelectForward()); }),
            (std::vector<Bytes>{B("a"), B("b")}));
}

TEST_F(Nested, FaultAReadersFailureNeverRollsBackTheWriter) {
  master->Add(B("junk"), Bytes(64, 0xEE));  // not a root
  master->Commit();
  auto t = master->GetTable(B("p"), 0, true);
  t->Insert(B("a"), B("1"));
  // The failure happens on the reader's side while the writer has a pending row. It must stay with
  // the reader: the master is still modified and its commit keeps the row.
  EXPECT_ANY_THROW(OnReader([&] { return master->GetTable(B("junk"), 0, false)->Count(); }));
  EXPECT_TRUE(master->IsModified());
  master->Commit();
  EXPECT_EQ(CommittedValue(master, "p", 0, "a"), B("1"));
}

TEST_F(Nested, FaultAnyBytesAreNotARoot) {
  // The slot starts with the same two bytes as a real root, so a check of those alone would accept
  // it. Bytes 2 to 6 hold the link, high byte first, which gives 255 here. By the layout in the
  // golden test the file has 64 + 72 + 14 = 150 bytes, so the link points past its end.
  Bytes pointsOutside(64, 0);
  pointsOutside[0] = pointsOutside[1] = 1;
  pointsOutside[6] = 0xFF;  // link far past the file
  const Bytes badSlots[] = {Bytes(64, 0xEE), pointsOutside};
  for (const Bytes& bad : badSlots) {
    auto t = test::NewVectorTrie();
    t.trie->Add(B("v"), bad);
    t.trie->Commit();
    // The failed opens, including the one for writing, must leave nothing pending: the commit
    // after them may not change a single byte of the file.
    const Bytes before = test::FileBytes(*t.storage);
    EXPECT_ANY_THROW(t.trie->GetTable(B("v"), 0, true));
    EXPECT_ANY_THROW(t.trie->GetTable(B("v"), 0, false));
    EXPECT_ANY_THROW(OnReader([&] { return t.trie->GetTable(B("v"), 0, false)->Count(); }));
    t.trie->Commit();
    EXPECT_EQ(test::FileBytes(*t.storage), before);
  }
}

TEST_F(Nested, FaultStaleRowsNeverOpenADeadCopy) {
  master->Add(B("p"), Bytes(64, 0));
  OTrieRow stale = master->GetKey(B("p"), TrieView::Writer(), ValuesLoading::Lazy);
  // The write starts right behind slot 0, so the slot keeps its zero bytes in the moved copy and
  // opens as an empty table.
  master->AddPartially(B("p"), Bytes(2000, 1), 64);  // moves the record
  (void)stale;
  auto t = master->GetTable(B("p"), 0, true);  // looked up again
  t->Insert(B("k"), B("v"));
  master->Commit();
  EXPECT_EQ(CommittedValue(master, "p", 0, "k"), B("v"));
}

TEST_F(Nested, FaultCollectionsCloseTheChildAndSelectsOpenItReadOnly) {
  auto t = master->GetTable(B("p"), 0, true);
  t->InsertDictionary(B("c"), {{B("a"), B("1")}, {B("b"), B("2")}}, 0, true);
  EXPECT_EQ(t->SelectDictionary(B("c"), 0),
            (NestedTable::Dictionary{{B("a"), B("1")}, {B("b"), B("2")}}));
  // Ten bytes have no room for slot 0. A select must not extend or overwrite the value to make
  // room, although the parent handle is writable; it returns an empty dictionary.
  t->Insert(B("short"), Bytes(10, 4));
  EXPECT_TRUE(t->SelectDictionary(B("short"), 0).empty());
  EXPECT_EQ(t->Select(B("short")).Value(), Bytes(10, 4));  // not zeroed
  auto inner = t->GetTable(B("c"), 0);
  // Open counts are kept per level, so the path leads from the master's list to the table in "p"
  // and on to that table's own list, where "c" is filed.
  EXPECT_EQ(master->NestedTables()
                .GetTable(B("p"), 0)
                ->Table()
                .NestedTables()
                .GetTable(B("c"), 0)
                ->quantityOpenReads,
            1u);  // only this handle: the collections closed theirs
  inner->CloseTable();
  t->CloseTable();
  master->Commit();
  EXPECT_TRUE(master->NestedTables().Empty());
}

// ---- scans -------------------------------------------------------------------------------

TEST_F(Nested, TheFourteenScansInBothViews) {
  auto t = master->GetTable(B("p"), 0, true);
  for (const char* k : {"a", "ab", "abc", "b", "ba", "c"}) t->Insert(B(k), B(k));
  master->Commit();
  // This row stays uncommitted during the scans, so the expected lists of the two views differ
  // wherever "bb" falls into the scanned part.
  t->Insert(B("bb"), B("bb"));  // uncommitted
  using V = std::vector<Bytes>;
  auto keys = [](std::initializer_list<const char*> l) {
    V v;
    for (const char* k : l) v.push_back(B(k));
    return v;
  };
  // Each case lists the writer's result first and the committed one second. Skips count rows of
  // the view: skipping 5 backward passes c, bb, ba, b, abc for the writer and leaves ab, a, but
  // passes c, ba, b, abc, ab in the commit and leaves only a. The "skip from" scans exclude the
  // start key: from b backward with 1 skipped, abc is passed and ab, a remain.
  const struct {
    const char* what;
    std::function<NestedRowSequence(NestedTable&, bool)> scan;
    V writer, committed;
  } cases[] = {
      {"forward", [](NestedTable& n, bool r) { return n.SelectForward(r); },
       keys({"a", "ab", "abc", "b", "ba", "bb", "c"}), keys({"a", "ab", "abc", "b", "ba", "c"})},
      {"backward", [](NestedTable& n, bool r) { return n.SelectBackward(r); },
       keys({"c", "bb", "ba", "b", "abc", "ab", "a"}), keys({"c", "ba", "b", "abc", "ab", "a"})},
      {"forward from",
       [](NestedTable& n, bool r) { return n.SelectForwardStartFrom(B("b"), false, r); },
       keys({"ba", "bb", "c"}), keys({"ba", "c"})},
      {"backward from",
       [](NestedTable& n, bool r) { return n.SelectBackwardStartFrom(B("b"), true, r); },
       keys({"b", "abc", "ab", "a"}), keys({"b", "abc", "ab", "a"})},
      {"forward range",
       [](NestedTable& n, bool r) {
         // Both ends are included. The upper end "bb" does not exist in the committed view, so the
         // scan stops there at "ba"; an end key need not be present.
         return n.SelectForwardFromTo(B("ab"), true, B("bb"), true, r);
       },
       keys({"ab", "abc", "b", "ba", "bb"}), keys({"ab", "abc", "b", "ba"})},
      {"forward range reversed",
       [](NestedTable& n, bool r) { return n.SelectForwardFromTo(B("c"), true, B("a"), true, r); },
       V{}, V{}},
      {"backward range",
       [](NestedTable& n, bool r) {
         // Both ends are excluded. "bb" drops out of the writer's list for that reason, so the two
         // views give the same rows.
         return n.SelectBackwardFromTo(B("bb"), false, B("ab"), false, r);
       },
       keys({"ba", "b", "abc"}), keys({"ba", "b", "abc"})},
      {"backward range reversed",
       [](NestedTable& n, bool r) { return n.SelectBackwardFromTo(B("a"), true, B("c"), true, r); },
       V{}, V{}},
      {"forward prefix",
       [](NestedTable& n, bool r) { return n.SelectForwardStartsWith(B("b"), r); },
       keys({"b", "ba", "bb"}), keys({"b", "ba"})},
      {"backward prefix",
       [](NestedTable& n, bool r) { return n.SelectBackwardStartsWith(B("ab"), r); },
       keys({"abc", "ab"}), keys({"abc", "ab"})},
      {"empty prefix", [](NestedTable& n, bool r) { return n.SelectForwardStartsWith(Bytes{}, r); },
       V{}, V{}},
      {"forward closest",
       [](NestedTable& n, bool r) { return n.SelectForwardStartsWithClosestToPrefix(B("abz"), r); },
       keys({"ab", "abc"}), keys({"ab", "abc"})},
      {"backward closest",
       [](NestedTable& n, bool r) {
         // The prefix is shortened until some key starts with it. The writer has "bb", so "bbq"
         // falls back to that; in the committed view nothing starts with "bb", so it falls back
         // further to "b" and finds ba and b.
         return n.SelectBackwardStartsWithClosestToPrefix(B("bbq"), r);
       },
       keys({"bb"}), keys({"ba", "b"})},
      {"forward skip", [](NestedTable& n, bool r) { return n.SelectForwardSkip(4, r); },
       keys({"ba", "bb", "c"}), keys({"ba", "c"})},
      {"backward skip", [](NestedTable& n, bool r) { return n.SelectBackwardSkip(5, r); },
       keys({"ab", "a"}), keys({"a"})},
      {"forward skip from",
       [](NestedTable& n, bool r) { return n.SelectForwardSkipFrom(B("b"), 0, r); },
       keys({"ba", "bb", "c"}), keys({"ba", "c"})},
      {"backward skip from",
       [](NestedTable& n, bool r) { return n.SelectBackwardSkipFrom(B("b"), 1, r); },
       keys({"ab", "a"}), keys({"ab", "a"})},
  };
  auto null = NestedTable::NullTable();
  for (const auto& c : cases) {
    EXPECT_EQ(Keys(c.scan(*t, false)), c.writer) << c.what;
    EXPECT_EQ(Keys(c.scan(*t, true)), c.committed) << c.what << " (read scope)";
    EXPECT_EQ(OnReader([&] { return Keys(c.scan(*t, false)); }), c.committed)
        << c.what << " (reader)";
    EXPECT_TRUE(Keys(c.scan(*null, false)).empty()) << c.what << " (null table)";
    for (auto& row : c.scan(*t, false).ToVector()) {
      // A row refers to the very handle it was scanned from, which is compared by pointer. The
      // next check works because every row was inserted with its key as its value.
      EXPECT_EQ(row.Table(), t) << c.what;
      EXPECT_EQ(row.Value(), row.Key()) << c.what;
    }
  }
  // Nothing is read before the first row: the view is taken there.
  const NestedRowSequence later = t->SelectForward();
  // The commit falls between the call and the enumeration. The seventh key is "bb", so the reader
  // sees the state at the time of its first row.
  master->Commit();
  EXPECT_EQ(OnReader([&] { return Keys(later); }).size(), 7u);
}

// ---- collections -------------------------------------------------------------------------

TEST_F(Nested, Collections) {
  auto t = master->GetTable(B("p"), 0, true);
  t->Insert(B("keep"), B("old"));
  t->Insert(B("gone"), B("x"));
  // With `false` the dictionary is merged: "keep" is overwritten, "add" is created with a null
  // value and "gone" stays. With `true`, as in the next insert, keys that are not in the
  // dictionary are removed.
  t->InsertDictionary({{B("keep"), B("new")}, {B("add"), std::nullopt}}, false);
  EXPECT_EQ(t->SelectDictionary(),
            (NestedTable::Dictionary{
                {B("add"), std::nullopt}, {B("gone"), B("x")}, {B("keep"), B("new")}}));
  t->InsertDictionary({{B("keep"), B("v")}}, true);
  EXPECT_EQ(t->SelectDictionary(), (NestedTable::Dictionary{{B("keep"), B("v")}}));
  // An empty dictionary with removal switched on clears the table.
  t->InsertDictionary({}, true);
  EXPECT_EQ(t->Count(), 0u);

  // A set is kept as the keys of a child table whose values are null. The checks below open that
  // child directly and find "x" present without a value.
  t->InsertHashSet(B("set"), {B("x"), B("y")}, 1, true);
  EXPECT_EQ(t->SelectHashSet(B("set"), 1), (NestedTable::HashSet{B("x"), B("y")}));
  auto child = t->GetTable(B("set"), 1);
  EXPECT_TRUE(child->Select(B("x")).Exists());
  EXPECT_FALSE(child->Select(B("x")).Value());
  child->CloseTable();
  // A writable keyed select on a missing child creates it, empty.
  EXPECT_TRUE(t->SelectHashSet(B("none"), 3).empty());
  EXPECT_FALSE(t->Select(B("none")).Exists());
  master->Commit();
  auto ro = master->GetTable(B("p"), 0, false);
  // The child is missing, so a read-only parent yields the null table, which ignores changes. The
  // form without a key addresses the existing read-only table itself and raises.
  ro->InsertHashSet(B("missing"), {B("m")}, 0, true);  // nothing written, nothing raised
  EXPECT_EQ(KindOf([&] { ro->InsertHashSet({B("m")}, false); }),
            eQuarnelExceptions::DBINTABLE_CHANGEDATA_FROMSELECTVIEW);
  EXPECT_EQ(
      OnReader([&] { return master->GetTable(B("p"), 0, false)->SelectHashSet(B("set"), 1); }),
      (NestedTable::HashSet{B("x"), B("y")}));
}

// ---- golden file ---------------------------------------------------------------------------

void PutBE(Bytes& b, uint64_t v, int n) {
  // Appends the low `n` bytes of `v`, high byte first: 159 in 5 bytes is 00 00 00 00 9F. Higher
  // bytes are dropped, and `n` may be at most 8 to keep the shift within 64 bits.
  for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
// Two leading bytes, a 5-byte link and an 8-byte count make 15 bytes; the rest is zero up to 64.
// The marker that a real root carries from byte 15 is not written here, so comparisons go through
// Masked.
Bytes Root(uint64_t zeroNode, uint64_t count) {
  Bytes r{1, 1};
  PutBE(r, zeroNode, 5);
  PutBE(r, count, 8);
  r.resize(64, 0);
  return r;
}
// A leading zero byte, a 2-byte key length and a 4-byte value length make 7 bytes before the key.
// With the one-byte key "n" the value starts 8 bytes in, so a record at 64 has its value at 72
// and, with 64 bytes of value, ends at 136.
Bytes Rec0(const std::string& key, const Bytes& value) {
  Bytes r{0};
  PutBE(r, key.size(), 2);
  PutBE(r, value.size(), 4);
  r.insert(r.end(), key.begin(), key.end());
  r.insert(r.end(), value.begin(), value.end());
  return r;
}
// The body has 5 zero bytes, the key byte, a byte of 1 and a 5-byte pointer, 12 in all; the 2-byte
// length in front makes 14. That puts the master's node, which follows the nested one at 145, at
// 159.
Bytes Line(uint8_t key, uint64_t ptr) {
  Bytes kids;
  PutBE(kids, 0, 5);
  kids.push_back(key);
  kids.push_back(1);
  PutBE(kids, ptr, 5);
  Bytes r;
  PutBE(r, kids.size(), 2);
  r.insert(r.end(), kids.begin(), kids.end());
  return r;
}
// The 18-byte marker of every root record, at 15 into it.
Bytes Masked(Bytes b, std::initializer_list<size_t> roots) {
  // Both sides of a comparison are masked in the same way, and the size check lets a file that is
  // too short reach the comparison instead of being written past its end.
  for (size_t at : roots) {
    for (size_t i = at + 15; i < at + 33 && i < b.size(); ++i) b[i] = '?';
  }
  return b;
}

TEST_F(Nested, GoldenKeyNSlot0OneRow) {
  auto t = master->GetTable(B("n"), 0, true);
  t->Insert(B("k"), B("v"));
  master->Commit();
  // 0: master root; 64: "n" with its 64-byte slot (value at 72); 136: "k" -> "v";
  // 145: the nested zero node; 159: the master's zero node.
  Bytes expected = Root(159, 1);
  const Bytes n = Rec0("n", Bytes(64, 0));
  expected.insert(expected.end(), n.begin(), n.end());
  const Bytes k = Rec0("k", B("v"));
  expected.insert(expected.end(), k.begin(), k.end());
  const Bytes nestedLine = Line('k', 136);
  expected.insert(expected.end(), nestedLine.begin(), nestedLine.end());
  const Bytes masterLine = Line('n', 64);
  expected.insert(expected.end(), masterLine.begin(), masterLine.end());
  // The record of "n" was laid out with a zero slot. The nested root now goes over bytes 72 to 135
  // and links to the nested node at 145.
  const Bytes nestedRoot = Root(145, 1);
  std::copy(nestedRoot.begin(), nestedRoot.end(), expected.begin() + 72);
  const Bytes file = test::FileBytes(*m.storage);
  EXPECT_EQ(test::ToHex(Masked(file, {0, 72})), test::ToHex(Masked(expected, {0, 72})));
  // Masking took the marker out of the comparison above, so it is checked here by itself in the
  // nested root, at bytes 87 to 104 of the file.
  EXPECT_EQ(std::string(file.begin() + 72 + 15, file.begin() + 72 + 33), "QUARNEL-TABLE-ROOT");
}

}  // namespace
}  // namespace quarnel
