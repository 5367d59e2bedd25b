// The nested-table handle as a user sees it: the null table and read-only handles over every
// operation, slots and values, references, views, shared tables, moves of the parent, tables
// nested in nested tables, Row::GetTable, references from callers, and lifetimes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/Quarnel.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using Kind = eQuarnelExceptions;
using S = std::string;

// Enumerates the range from its start on each call, so a range kept by a test can be passed again
// later, or from another thread, to see what it yields then.
std::vector<int> Keys(const RowRange<int, S>& r) {
  std::vector<int> out;
  for (auto& row : r) out.push_back(row.Key());
  return out;
}

// Every scan kind in both directions, for tables that must yield nothing.
std::vector<std::function<RowRange<int, S>(NestedTableHandle&)>> EveryScan() {
  // Bounds come in the order of travel, so the backward range starts at 9 and stops at 1. The
  // skips pass over 0 rows, so an empty result there is due to the table and not to the skip.
  return {
      [](NestedTableHandle& n) { return n.SelectForward<int, S>(); },
      [](NestedTableHandle& n) { return n.SelectBackward<int, S>(AsReadVisibilityScope); },
      [](NestedTableHandle& n) { return n.SelectForwardStartFrom<int, S>(1, true); },
      [](NestedTableHandle& n) { return n.SelectBackwardStartFrom<int, S>(1, true); },
      [](NestedTableHandle& n) { return n.SelectForwardFromTo<int, S>(1, true, 9, true); },
      [](NestedTableHandle& n) { return n.SelectBackwardFromTo<int, S>(9, true, 1, true); },
      [](NestedTableHandle& n) {
        return n.SelectForwardFromTo<int, S>(1, true, 9, true, LeadingRows{2});
      },
      [](NestedTableHandle& n) { return n.SelectForwardStartsWith<int, S>(1); },
      [](NestedTableHandle& n) { return n.SelectBackwardStartsWith<int, S>(1); },
      [](NestedTableHandle& n) { return n.SelectForwardStartsWithClosestToPrefix<int, S>(1); },
      [](NestedTableHandle& n) { return n.SelectBackwardStartsWithClosestToPrefix<int, S>(1); },
      [](NestedTableHandle& n) { return n.SelectForwardSkip<int, S>(0); },
      [](NestedTableHandle& n) { return n.SelectBackwardSkip<int, S>(0); },
      [](NestedTableHandle& n) { return n.SelectForwardSkipFrom<int, S>(1, 0); },
      [](NestedTableHandle& n) { return n.SelectBackwardSkipFrom<int, S>(1, 0); },
  };
}

TEST(NestedHandle, TheNullTableReadsEmptyAndIgnoresChanges) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Insert("t", 1, Bytes(10, 1));
  t.Commit();
  std::vector<NestedTableHandle> nulls;
  // A default-made handle has no transaction behind it, yet must answer like the null tables that
  // a transaction hands out below.
  nulls.emplace_back();
  // Slot i takes the 64 bytes from offset 64 * i, so slot 0 needs a value of at least 64 bytes and
  // this one has 10.
  nulls.push_back(t.SelectTable("t", 1, 0));                  // value too short
  nulls.push_back(t.Select<int, Bytes>("t", 2).GetTable(0));  // no such row
  nulls.push_back(t.Select<int, Bytes>("t", 1).GetTable(0));  // value too short
  nulls.push_back(t.SelectTable("t", 1, 0).GetTable(1, 0));   // the null table's child
  for (NestedTableHandle& n : nulls) {
    EXPECT_FALSE(n.Exists());
    EXPECT_FALSE(n.IsWritable());
    EXPECT_EQ(n.Count(), 0u);
    EXPECT_FALSE((n.Select<int, S>(1).Exists()));
    EXPECT_FALSE((n.SelectDirect<int, S>(ValueRef::FromPosition(100)).Exists()));
    EXPECT_FALSE((n.Max<int, S>().Exists()));
    EXPECT_FALSE((n.Min<int, S>().Exists()));
    EXPECT_FALSE(n.SelectDataBlock(DataBlockRef{100, 4, 4, false}));
    // A dropped insert shows in the missing reference. wasUpdated alone cannot tell, since it is
    // false for a newly made row too.
    const InsertResult ins = n.Insert(1, S("x"));
    EXPECT_FALSE(ins.ref || ins.wasUpdated);
    EXPECT_FALSE(n.InsertPart(1, S("x"), 3).ref);
    EXPECT_FALSE(n.RemoveKey(1, RetrieveDeletedValue).wasRemoved);
    EXPECT_FALSE(n.ChangeKey(1, 2).wasChanged);
    n.RemoveAllKeys();
    EXPECT_TRUE(n.InsertDataBlock(std::nullopt, Bytes{1}).IsEmpty());
    n.Technical_SetTable_OverwriteIsNotAllowed();
    EXPECT_FALSE(n.GetTable(1, 0).Exists());
    n.InsertDictionary(std::map<int, S>{{1, "a"}}, true);
    n.InsertHashSet(5, std::set<int>{1}, 0, true);
    EXPECT_TRUE((n.SelectDictionary<std::map<int, S>>().empty()));
    for (auto& scan : EveryScan()) EXPECT_TRUE(Keys(scan(n)).empty());
    // Closing the null table is allowed, and so is closing it twice.
    n.CloseTable();
    n.CloseTable();
  }
  EXPECT_EQ((t.Select<int, Bytes>("t", 1).Value()), Bytes(10, 1));  // nothing written
  EXPECT_EQ(t.Count("t"), 1u);
}

TEST(NestedHandle, AReadOnlyHandleRefusesEveryChange) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  {
    NestedTableHandle w = t.InsertTable("t", 1, 0);
    w.Insert(1, S("one"));
    // GetTable on a writable handle makes the row it lacks, so the table ends up with keys 1 and
    // 2, the two that Count reports further down.
    w.GetTable(2, 0).Insert(7, S("deep"));
  }
  t.Commit();
  NestedTableHandle r = t.SelectTable("t", 1, 0);
  ASSERT_TRUE(r.Exists());
  EXPECT_FALSE(r.IsWritable());
  // Each change is wrapped in a function so that one loop can run them all on the same handle and
  // compare the kind of error.
  const std::vector<std::function<void()>> changes = {
      [&] { r.Insert(2, S("two")); },
      [&] { r.InsertPart(1, S("x"), 0); },
      [&] { r.RemoveKey(1); },
      [&] { r.ChangeKey(1, 3); },
      [&] { r.RemoveAllKeys(); },
      [&] {
        r.InsertDataBlock(std::nullopt, Bytes{1, 2});
      },
      [&] {
        r.InsertDictionary(std::map<int, S>{{4, "d"}}, false);
      },
      [&] { r.InsertDictionary(std::map<int, S>{}, true); },  // removes key 1
      [&] { r.Select<int, S>(2).GetTable(0).Insert(8, S("x")); },
  };
  // The changes share one handle, so a refused one must leave nothing behind: the count of 2 and
  // the value "one" are checked after the whole loop.
  for (size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(KindOf(changes[i]), Kind::DBINTABLE_CHANGEDATA_FROMSELECTVIEW) << "change " << i;
  }
  // Nothing to change is no change: no error.
  r.InsertDictionary(std::map<int, S>{}, false);
  r.InsertHashSet(9, std::set<int>{1}, 0, false);  // the child is missing: nothing written
  r.Technical_SetTable_OverwriteIsNotAllowed();
  EXPECT_EQ(r.Count(), 2u);
  EXPECT_EQ((r.Select<int, S>(1).Value()), "one");
  NestedTableHandle child = r.GetTable(2, 0);
  EXPECT_FALSE(child.IsWritable());
  EXPECT_EQ((child.Select<int, S>(7).Value()), "deep");
  // The read-only GetTable gives the null table for a missing row. It also confirms that the
  // InsertHashSet call above did not make row 9.
  EXPECT_FALSE(r.GetTable(9, 0).Exists());
  EXPECT_EQ(t.Count("t"), 1u);
}

TEST(NestedHandle, PointOperationsReportAsTransactionDoes) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  NestedTableHandle n = t.InsertTable("t", S("k"), 0);
  const InsertResult first = n.Insert(1, S("abcdef"));
  ASSERT_TRUE(first.ref);
  EXPECT_FALSE(first.wasUpdated);
  // The OR is 0 only when all three bytes are 0, so one check covers them.
  EXPECT_EQ(first.ref->bytes[0] | first.ref->bytes[1] | first.ref->bytes[2], 0);
  EXPECT_EQ((n.SelectDirect<int, S>(*first.ref).Key()), 1);
  EXPECT_FALSE((n.SelectDirect<int, S>(ValueRef{}).Exists()));
  EXPECT_EQ((n.Select<int, S>(1).LinkToValue()), first.ref);

  // wasUpdated says that the key was already there, not that the value was written: it is true
  // here although "zz" is dropped.
  const InsertResult kept = n.Insert(1, S("zz"), DontUpdateIfExists);
  EXPECT_TRUE(kept.wasUpdated);
  EXPECT_EQ((n.Select<int, S>(1).Value()), "abcdef");
  // The part overlays bytes 4 and 5 and leaves the rest, so "abcdef" becomes "abcdXY" and keeps
  // its length of 6.
  const InsertResult part = n.InsertPart(1, S("XY"), 4);
  EXPECT_TRUE(part.wasUpdated);
  EXPECT_EQ((n.Select<int, S>(1).Value()), "abcdXY");
  // The row is missing, so the part starts from an empty value: bytes 0 and 1 are filled with
  // zeros, Q lands at offset 2, and wasUpdated is false because the row is new.
  EXPECT_FALSE(n.InsertPart(2, S("Q"), 2).wasUpdated);
  EXPECT_EQ((n.Select<int, Bytes>(2).Value()), (Bytes{0, 0, 'Q'}));

  const ChangeKeyResult moved = n.ChangeKey(1, 5);
  EXPECT_TRUE(moved.wasChanged);
  ASSERT_TRUE(moved.ptrToNewKey);
  EXPECT_EQ((n.SelectDirect<int, S>(*moved.ptrToNewKey).Value()), "abcdXY");
  // Key 1 went away with the change to 5, so there is no row left to move.
  EXPECT_FALSE(n.ChangeKey(1, 6).wasChanged);

  const RemoveResult removed = n.RemoveKey(5, RetrieveDeletedValue);
  EXPECT_TRUE(removed.wasRemoved);
  EXPECT_EQ(removed.deletedValue, (Bytes{'a', 'b', 'c', 'd', 'X', 'Y'}));
  // The row is removed, but its old value comes back only when RetrieveDeletedValue is passed.
  EXPECT_FALSE(n.RemoveKey(2).deletedValue);
  EXPECT_FALSE(n.RemoveKey(5).wasRemoved);

  // The table is empty at this point, because row 1 moved to 5 and both 5 and 2 were removed. Min
  // and Max therefore see just the keys 10 to 14.
  for (int k = 10; k < 15; ++k) n.Insert(k, std::to_string(k));
  EXPECT_EQ((n.Max<int, S>().Key()), 14);
  EXPECT_EQ((n.Min<int, S>().Value()), "10");
  n.RemoveAllKeys();
  EXPECT_EQ(n.Count(), 0u);
  EXPECT_FALSE((n.Max<int, S>().Exists()));

  // A key of none is refused by changes and found nowhere by reads.
  EXPECT_THROW(n.Insert(std::optional<S>{}, 1), std::runtime_error);
  EXPECT_THROW(n.GetTable(std::optional<S>{}, 0), std::runtime_error);
  EXPECT_FALSE((n.Select<std::optional<S>, int>(std::nullopt).Exists()));

  // A failed trie write rolls the master back, the slot made in this transaction included.
  n.Insert(1, S("kept?"));
  EXPECT_EQ(KindOf([&] { n.InsertPart(3, std::optional<S>{}, 0); }),
            Kind::PARTIAL_VALUE_CANT_BE_NULL);
  // Nothing was committed before the failure, so the rollback goes back to a user table without
  // row "k", not merely to a nested table without its last rows.
  EXPECT_EQ(t.Count("t"), 0u);
}

TEST(NestedHandle, DataBlocksAndReferencesFromCallers) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  NestedTableHandle n = t.InsertTable("t", 1, 0);
  const DataBlockRef b = n.InsertDataBlock(std::nullopt, Bytes(300, 'x'));
  ASSERT_FALSE(b.IsEmpty());
  // The reference is stored as an ordinary value. That lets Row::GetDataBlock(0) find it at offset
  // 0 of the value and follow it to the block.
  n.Insert(1, b.ToBytes());
  EXPECT_EQ(n.SelectDataBlock(b), Bytes(300, 'x'));
  EXPECT_EQ((n.Select<int, Bytes>(1).GetDataBlock(0)), Bytes(300, 'x'));
  // The block was made for 300 bytes, so 10 fit where it stands. Readers need the returned
  // reference for the new content; row 1 keeps the bytes of the old one, as nothing here writes
  // them again.
  const DataBlockRef rewritten = n.InsertDataBlock(b, Bytes(10, 'y'));  // fits: in place
  EXPECT_EQ(rewritten.position, b.position);
  EXPECT_EQ(n.SelectDataBlock(rewritten), Bytes(10, 'y'));
  // A null block can be stored too; reading through its reference gives no value.
  const DataBlockRef null = n.InsertDataBlock(std::nullopt, std::nullopt);
  EXPECT_FALSE(n.SelectDataBlock(null));
  t.Commit();
  EXPECT_EQ(t.SelectTable("t", 1, 0).SelectDataBlock(rewritten), Bytes(10, 'y'));

  // References that lead outside the file are refused before anything is read or written.
  const uint64_t far = uint64_t{1} << 30;
  EXPECT_THROW((n.SelectDirect<int, Bytes>(ValueRef::FromPosition(far))), std::invalid_argument);
  EXPECT_THROW(n.SelectDataBlock(DataBlockRef{far, 4, 4, false}), std::invalid_argument);
  // The position is that of a real block, but the size given runs 1 << 30 bytes on from it. A good
  // start is not enough: the whole extent must lie inside the file.
  EXPECT_THROW(n.InsertDataBlock(DataBlockRef{b.position, 1u << 30, 4, false}, Bytes(1 << 20, 1)),
               std::invalid_argument);
  EXPECT_THROW(n.SelectDataBlock(DataBlockRef{uint64_t{1} << 41, 4, 4, false}),
               std::invalid_argument);
  // The refused write named this block's own position, so its 10 bytes show that nothing was
  // overwritten before the exception.
  EXPECT_EQ(n.SelectDataBlock(rewritten), Bytes(10, 'y'));
}

TEST(NestedHandle, ViewsOfTheWriterAndOfOthers) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  NestedTableHandle n = t.InsertTable("t", 1, 0);
  n.Insert(1, S("committed"));
  t.Commit();
  n.Insert(2, S("pending"));
  EXPECT_TRUE((n.Select<int, S>(2).Exists()));
  // The handle reads its own uncommitted rows by default; AsReadVisibilityScope switches a single
  // read to the last commit.
  EXPECT_FALSE((n.Select<int, S>(2, AsReadVisibilityScope).Exists()));
  EXPECT_EQ(Keys(n.SelectForward<int, S>()), (std::vector<int>{1, 2}));
  EXPECT_EQ(Keys(n.SelectForward<int, S>(AsReadVisibilityScope)), (std::vector<int>{1}));
  // The range is only made here and not yet walked. Which view it shows is settled when it is
  // enumerated, by the thread that does so.
  auto later = n.SelectBackward<int, S>();
  // The thread is joined at once because the lambda borrows the test's locals, and because the
  // commit below must come after its reads.
  std::thread([&] {
    EXPECT_EQ(Keys(later), (std::vector<int>{1}));  // another thread: the last commit
    Transaction other = db.Engine().GetTransaction();
    EXPECT_EQ(other.SelectTable("t", 1, 0).Count(), 1u);
  }).join();
  t.Commit();
  // The same range object, enumerated again, now includes row 2, and lists it first because the
  // scan runs backward.
  std::thread([&] { EXPECT_EQ(Keys(later), (std::vector<int>{2, 1})); }).join();

  // A committed walk that commits overtake reads its own commit to the end, values included.
  auto walk = n.SelectForward<int, S>(AsReadVisibilityScope);
  // The walk starts on the commit that holds 1 "committed" and 2 "pending". The two commits that
  // follow add 3, rewrite 2 and remove 1, and none of that may show in this walk.
  auto it = walk.begin();
  ASSERT_EQ(it->Key(), 1);
  n.Insert(3, S("x"));
  n.Insert(2, S("rewritten"));
  t.Commit();
  n.RemoveKey(1);
  t.Commit();
  std::vector<std::pair<int, S>> rest;
  // Row 1 was already checked, so the loop steps on before its first test. Values are read here,
  // after the commits, so "pending" shows that they too come from the older commit.
  for (++it; it != walk.end(); ++it) rest.emplace_back(it->Key(), it->Value());
  EXPECT_EQ(rest, (std::vector<std::pair<int, S>>{{2, S("pending")}}));
  EXPECT_EQ(Keys(walk), (std::vector<int>{2, 3}));  // a new enumeration: the last commit
}

TEST(NestedHandle, SlotsOfShortValuesAndSharedTables) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  {
    NestedTableHandle top = t.InsertTable("t", 1, 0);
    top.Insert(S("p"), Bytes(100, 0xEE));
    // A read-only handle may not grow the value to fit slot 1, so it gives the null table, while
    // the writable one below makes the slot.
    EXPECT_FALSE(t.SelectTable("t", 1, 0).GetTable(S("p"), 1).Exists());  // 100 < 128
    NestedTableHandle made = top.GetTable(S("p"), 1);
    EXPECT_TRUE(made.Exists());
    EXPECT_EQ(made.Count(), 0u);
    // Slot 0 keeps its 64 bytes of 0xEE. Slot 1 covers bytes 64 to 127: bytes 64 to 99 held 0xEE
    // and are cleared, and 100 to 127 are new, so the second half is all zeros.
    Bytes want(128, 0);
    std::fill(want.begin(), want.begin() + 64, 0xEE);
    EXPECT_EQ((top.Select<S, Bytes>(S("p")).Value()), want);

    NestedTableHandle a = top.GetTable(S("p"), 1);
    // The second handle reaches the same table through a row of the writable parent, so it is
    // writable as well and must see what the first one inserts.
    NestedTableHandle b = top.Select<S, Bytes>(S("p")).GetTable(1);
    EXPECT_TRUE(b.IsWritable());
    a.Insert(1, S("shared"));
    EXPECT_EQ((b.Select<int, S>(1).Value()), "shared");
    a.CloseTable();
    // A closed handle throws on use, unlike the null table, which answers with nothing.
    EXPECT_THROW(a.Count(), TableNotOperableException);
    EXPECT_EQ(b.Count(), 1u);  // the other handle still reads
    b.Insert(2, S("two"));

    // The parent value moves (a part past its end) and its key changes: the handle follows.
    top.InsertPart(S("p"), Bytes(500, 1), 200);
    // The part made the value 200 + 500 = 700 bytes long but lay wholly past slot 1, which ends at
    // byte 128, so the nested table itself is untouched.
    b.Insert(3, S("three"));
    top.ChangeKey(S("p"), S("q"));
    b.Insert(4, S("four"));
    EXPECT_EQ(b.Count(), 4u);
  }
  t.Commit();
  Transaction u = db.Engine().GetTransaction();
  NestedTableHandle back = u.SelectTable("t", 1, 0).GetTable(S("q"), 1);
  EXPECT_EQ((back.SelectDictionary<std::map<int, S>>()),
            (std::map<int, S>{{1, "shared"}, {2, "two"}, {3, "three"}, {4, "four"}}));
  // The table went to "q" with its row, so the old key has no row and gives the null table.
  EXPECT_FALSE(u.SelectTable("t", 1, 0).GetTable(S("p"), 1).Exists());
}

TEST(NestedHandle, CollectionsOfAHandle) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  NestedTableHandle n = t.InsertTable("t", 1, 0);
  NestedTableHandle own = n.GetTable(S("own"), 0);
  // The last argument decides what happens to keys absent from the set: false keeps them, true
  // removes them, as the second insert does with "x".
  own.InsertHashSet(std::set<S>{"x", "y"}, false);
  EXPECT_EQ(own.SelectHashSet<std::set<S>>(), (std::set<S>{"x", "y"}));
  // Members of a set are stored as keys whose value is null, so the row exists but has no value
  // part to return.
  auto member = own.Select<S, S>(S("x"));
  EXPECT_TRUE(member.Exists());
  EXPECT_FALSE(member.GetValuePart(0));  // the null value
  own.InsertHashSet(std::set<S>{"y", "z"}, true);
  EXPECT_EQ(own.SelectHashSet<std::set<S>>(), (std::set<S>{"y", "z"}));
  // The replace also drops "y" and "z", left over from the set. The new keys are chosen so that
  // one is a prefix of the other, and both must survive as separate rows.
  own.InsertDictionary(std::map<Bytes, int>{{Bytes{1}, 1}, {Bytes{1, 0}, 2}}, true);
  EXPECT_EQ((own.SelectDictionary<std::map<Bytes, int>>()),
            (std::map<Bytes, int>{{Bytes{1}, 1}, {Bytes{1, 0}, 2}}));

  // Keyed: the inserts make the child, the selects never do.
  EXPECT_TRUE((n.SelectDictionary<std::map<int, S>>(7, 1).empty()));
  // The select named slot 1 of row 7, yet the row is still missing afterwards.
  EXPECT_FALSE((n.Select<int, Bytes>(7).Exists()));
  // Even an empty dictionary makes the row and its slot. Slot 1 ends at byte 128, and an empty
  // table is 64 zero bytes, so the whole value is zeros.
  n.InsertDictionary(7, std::map<int, S>{}, 1, true);
  EXPECT_EQ((n.Select<int, Bytes>(7).Value()), Bytes(128, 0));
  n.InsertHashSet(7, std::set<int>{3, 4}, 1, false);
  EXPECT_EQ((n.SelectHashSet<std::set<int>>(7, 1)), (std::set<int>{3, 4}));
  t.Commit();
  std::thread([&] {
    Transaction other = db.Engine().GetTransaction();
    NestedTableHandle r = other.SelectTable("t", 1, 0);
    EXPECT_EQ((r.SelectHashSet<std::set<int>>(7, 1)), (std::set<int>{3, 4}));
    EXPECT_EQ((r.GetTable(S("own"), 0).SelectDictionary<std::map<Bytes, int>>().size()), 2u);
  }).join();
}

TEST(NestedHandle, AKeyChangedToItselfKeepsItsTables) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  NestedTableHandle top = t.InsertTable("t", 1, 0);
  NestedTableHandle kid = top.GetTable(S("c"), 0);
  kid.Insert(1, S("uncommitted"));
  // The child is open and holds an uncommitted row. Handling this as a removal followed by an
  // insert could cut it off from its table, so the later inserts through the same handle must
  // still arrive.
  EXPECT_TRUE(top.ChangeKey(S("c"), S("c")).wasChanged);
  kid.Insert(2, S("after"));
  // One level up, row 1 carries the parent table and with it the child, so both open handles have
  // to stay attached.
  EXPECT_EQ(t.ChangeKey("t", 1, 1).wasChanged, true);  // the same through the user table
  kid.Insert(3, S("last"));
  t.Commit();
  EXPECT_EQ((t.SelectTable("t", 1, 0).GetTable(S("c"), 0).SelectDictionary<std::map<int, S>>()),
            (std::map<int, S>{{1, "uncommitted"}, {2, "after"}, {3, "last"}}));
}

TEST(NestedHandle, RowGetTable) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  {
    NestedTableHandle n = t.InsertTable("t", 1, 1);  // value of 128 bytes, slot 1
    n.Insert(5, S("five"));
    // This puts a table inside the nested table: row 50 gets a slot 0 of its own, next to the
    // plain row 5.
    n.GetTable(50, 0).Insert(6, S("six"));
  }
  t.Insert("t", 2, Bytes(100, 0));
  t.Commit();

  auto row = t.Select<int, Bytes>("t", 1);
  NestedTableHandle viaRow = row.GetTable(1);
  EXPECT_FALSE(viaRow.IsWritable());  // rows of user tables open read-only
  EXPECT_EQ((viaRow.Select<int, S>(5).Value()), "five");
  EXPECT_EQ(row.Value().size(), 128u);
  // The two rows are 5 and 50.
  EXPECT_EQ(row.GetTable(1).Count(), 2u);  // the same table after the value was read
  // Slot 3 would end at byte 256 and slot 1 at byte 128, both beyond the 100 bytes of this value.
  EXPECT_FALSE((t.Select<int, Bytes>("t", 2).GetTable(3).Exists()));
  EXPECT_FALSE((t.Select<int, Bytes>("t", 2).GetTable(1).Exists()));
  EXPECT_TRUE((t.Select<int, Bytes>("t", 2).GetTable(0).Exists()));  // 64 zero bytes: empty
  EXPECT_EQ(KindOf([&] { viaRow.Insert(9, S("x")); }), Kind::DBINTABLE_CHANGEDATA_FROMSELECTVIEW);

  // Rows of a read-only nested table open read-only; of a writable one, writable.
  auto deepRow = viaRow.SelectBackward<int, S>().ToVector().front();
  // The backward scan puts key 50 first, and that row carries the inner table. The row was copied
  // out of the range, so it must be able to open its table on its own.
  NestedTableHandle deepRead = deepRow.GetTable(0);
  EXPECT_FALSE(deepRead.IsWritable());
  EXPECT_EQ((deepRead.Select<int, S>(6).Value()), "six");
  // The table is opened for writing while read-only handles to it are still alive in the same
  // transaction.
  NestedTableHandle w = t.InsertTable("t", 1, 1);
  NestedTableHandle deepWrite = w.Select<int, S>(50).GetTable(0);
  EXPECT_TRUE(deepWrite.IsWritable());
  deepWrite.Insert(7, S("seven"));
  // Row 50 is the greatest key, and its table holds 6 from the commit and 7 just written.
  EXPECT_EQ((w.Max<int, S>().GetTable(0).Count()), 2u);
  // A writable row makes the slot it lacks: "five" gives way to 64 zero bytes.
  EXPECT_TRUE((w.Min<int, S>().GetTable(0).Exists()));
  EXPECT_EQ((w.Select<int, Bytes>(5).Value()), Bytes(64, 0));
  // The row lookup does not make row 8, and the insert is dropped without an error. The handle's
  // own GetTable(8, 0) would have made the row.
  w.Select<int, S>(8).GetTable(0).Insert(1, 1);  // a missing row gives the null table
  EXPECT_FALSE((w.Select<int, S>(8).Exists()));
}

TEST(NestedHandle, EverythingOfAHandleEndsWithItsTransaction) {
  TestDb db;
  // These are declared outside the block so that they outlive the transaction that gave them out.
  std::optional<NestedTableHandle> viaRow, child;
  std::optional<Row<int, S>> row;
  {
    Transaction t = db.Engine().GetTransaction();
    NestedTableHandle n = t.InsertTable("t", 1, 0);
    n.Insert(1, S("a"));
    n.GetTable(1, 0).Insert(2, S("b"));
    t.Commit();
    viaRow.emplace(t.Select<int, Bytes>("t", 1).GetTable(0));
    child.emplace(n.GetTable(1, 0));
    row.emplace(n.Select<int, S>(1));
  }
  // The handles came by different routes, one through a row and one through a parent handle, and
  // each must report the ended transaction.
  EXPECT_EQ(KindOf([&] { viaRow->Count(); }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(KindOf([&] { child->Insert(3, S("c")); }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(KindOf([&] { row->GetTable(0); }), Kind::TRANSACTION_DOESNT_EXIST);
  // The value is refused because a row still needs its transaction to give it, while the key below
  // is answered without one.
  EXPECT_EQ(KindOf([&] { (void)row->Value(); }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(row->Key(), 1);
  Transaction u = db.Engine().GetTransaction();
  // The one row is the 2 that was committed; the refused insert of 3 left no trace.
  EXPECT_EQ(u.SelectTable("t", 1, 0).GetTable(1, 0).Count(), 1u);
}

}  // namespace
}  // namespace quarnel
