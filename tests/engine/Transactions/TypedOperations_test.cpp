// The typed point operations of a transaction and the rows they answer: the case tables of
// inserts, partial inserts, removes, key changes, selects, edges, direct selects and data
// blocks; rows of missing, null and empty values; value parts in both branches; keys of none;
// the sorted buffer's last word; a round trip for every key and value type.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionUnit.h"
#include "quarnel/Quarnel.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using Kind = eQuarnelExceptions;

// Takes the characters without a terminator, so B("v") is exactly one byte.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ---- Part cases: writes

TEST(TypedOperations, InsertGivesARecordReferenceAndSaysWhetherTheKeyExisted) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const InsertResult first = t.Insert("t", 1, std::string("a"));
  ASSERT_TRUE(first.ref);
  EXPECT_FALSE(first.wasUpdated);
  // The OR is 0 only when all three leading bytes are 0, so one comparison covers them.
  EXPECT_EQ(first.ref->bytes[0] | first.ref->bytes[1] | first.ref->bytes[2], 0);
  EXPECT_FALSE(first.ref->IsEmpty());
  const InsertResult second = t.Insert("t", 1, std::string("b"));
  EXPECT_TRUE(second.wasUpdated);
  // The inner parentheses keep the comma between the template arguments from splitting the macro's
  // arguments; the same form recurs below.
  EXPECT_EQ((t.Select<int, std::string>("t", 1).Value()), "b");
}

TEST(TypedOperations, DontUpdateIfExistsKeepsTheValueAndPointsAtTheExistingRecord) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const InsertResult first = t.Insert("t", std::string("k"), std::string("old"));
  const InsertResult again =
      t.Insert("t", std::string("k"), std::string("new"), DontUpdateIfExists);
  // wasUpdated says that the key was already there, not that its value was written: it is true
  // here although "old" stays.
  EXPECT_TRUE(again.wasUpdated);
  EXPECT_EQ(again.ref, first.ref);
  EXPECT_EQ((t.Select<std::string, std::string>("t", "k").Value()), "old");
}

TEST(TypedOperations, ANoneValueIsStoredAsTheNullValueApartFromEmpty) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Insert("t", 1, NBytes());
  t.Insert("t", 2, Bytes());
  // Read as NBytes, the two records stay apart: none for key 1, zero bytes for key 2.
  auto none = t.Select<int, NBytes>("t", 1);
  auto empty = t.Select<int, NBytes>("t", 2);
  EXPECT_TRUE(none.Exists());
  EXPECT_EQ(none.Value(), std::nullopt);
  EXPECT_EQ(none.GetValuePart(0), std::nullopt);
  EXPECT_EQ(none.GetDataBlock(0), std::nullopt);
  EXPECT_EQ(empty.Value(), NBytes(Bytes()));
  EXPECT_EQ(empty.GetValuePart(0), NBytes(Bytes()));
  // A type that cannot hold none turns the stored null into its default, so null and empty look
  // alike here. A caller that must tell them apart has to select an optional type.
  EXPECT_EQ((t.Select<int, std::string>("t", 1).Value()), "");  // the default of the type
}

TEST(TypedOperations, AKeyTooLongRollsTheTableBackAndTheLongestKeyIsAccepted) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Insert("t", Bytes{1}, B("committed"));
  t.Commit();
  t.Insert("t", Bytes{2}, B("uncommitted"));
  // 65535 bytes is the longest key, so 65536 is one too many. The refusal also undoes the table's
  // uncommitted work: key 2 disappears while the committed key 1 stays.
  EXPECT_EQ(KindOf([&] { t.Insert("t", Bytes(65536, 7), B("v")); }), Kind::KEY_IS_TOO_LONG);
  EXPECT_FALSE((t.Select<Bytes, Bytes>("t", Bytes{2}).Exists()));
  EXPECT_TRUE((t.Select<Bytes, Bytes>("t", Bytes{1}).Exists()));
  // The same transaction goes on writing after the refusal, this time with a key exactly at the
  // limit.
  t.Insert("t", Bytes(65535, 7), B("v"));
  EXPECT_EQ((t.Select<Bytes, Bytes>("t", Bytes(65535, 7)).Value()), B("v"));
}

TEST(TypedOperations, InsertPartWritesAtTheStartIndexAndFillsTheGapWithZeros) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Insert("t", 1, Bytes{1, 2, 3, 4});
  // Start 10 plus three bytes gives a length of 13: the four old bytes stay, positions 4 to 9
  // become zero and the part follows.
  const InsertResult grown = t.InsertPart("t", 1, Bytes{9, 9, 9}, 10);
  EXPECT_TRUE(grown.wasUpdated);
  EXPECT_EQ((t.Select<int, Bytes>("t", 1).Value()), (Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 9, 9, 9}));
  // A missing key is created by a partial insert, as if it had held an empty value, so the ten
  // bytes before the part are zeros.
  const InsertResult created = t.InsertPart("t", 2, Bytes{9, 9, 9}, 10);
  EXPECT_FALSE(created.wasUpdated);
  EXPECT_EQ((t.Select<int, Bytes>("t", 2).Value()), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9}));
  EXPECT_EQ(KindOf([&] { t.InsertPart("t", 3, NBytes(), 0); }), Kind::PARTIAL_VALUE_CANT_BE_NULL);
}

TEST(TypedOperations, RemoveKeyReturnsTheOldBytesOnlyWhenAsked) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  // Even with the old bytes asked for, a missing key gives none.
  const RemoveResult missing = t.RemoveKey("t", 5, RetrieveDeletedValue);
  EXPECT_FALSE(missing.wasRemoved);
  EXPECT_EQ(missing.deletedValue, std::nullopt);
  t.Insert("t", 5, std::string("five"));
  t.Insert("t", 6, std::string("six"));
  const RemoveResult quiet = t.RemoveKey("t", 6);
  EXPECT_TRUE(quiet.wasRemoved);
  // None here only means that the bytes were not requested. Whether a key was removed has to be
  // read from wasRemoved.
  EXPECT_EQ(quiet.deletedValue, std::nullopt);
  const RemoveResult told = t.RemoveKey("t", 5, RetrieveDeletedValue);
  EXPECT_TRUE(told.wasRemoved);
  EXPECT_EQ(told.deletedValue, NBytes(B("five")));
  EXPECT_EQ(t.Count("t"), 0u);
}

TEST(TypedOperations, ChangeKeyMovesTheValueAndReplacesAnExistingNewKey) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Insert("t", 1, std::string("one"));
  // Moving a missing key creates nothing at the target: the count stays 1 and there is no
  // reference to follow.
  const ChangeKeyResult missing = t.ChangeKey("t", 9, 10);
  EXPECT_FALSE(missing.wasChanged);
  EXPECT_EQ(missing.ptrToNewKey, std::nullopt);
  EXPECT_EQ(t.Count("t"), 1u);
  t.Insert("t", 2, std::string("two"));
  // Key 2 already holds "two". The move overwrites it with "one" and removes key 1, so one record
  // remains of two.
  const ChangeKeyResult moved = t.ChangeKey("t", 1, 2);
  EXPECT_TRUE(moved.wasChanged);
  ASSERT_TRUE(moved.ptrToNewKey);
  EXPECT_FALSE((t.Select<int, std::string>("t", 1).Exists()));
  EXPECT_EQ((t.Select<int, std::string>("t", 2).Value()), "one");
  // The returned reference leads to a record that carries the new key, not the one it was moved
  // from.
  EXPECT_EQ((t.SelectDirect<int, std::string>("t", *moved.ptrToNewKey).Key()), 2);
}

// ---- Part cases: reads

TEST(TypedOperations, ASelectOfATableNeverWrittenFindsNothingAndCreatesNothing) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  auto row = t.Select<int, std::string>("never", 1);
  EXPECT_FALSE(row.Exists());
  // A missing row answers defaults for key and value instead of throwing. 0 and "" are also valid
  // data, so Exists() is the only way to tell.
  EXPECT_EQ(row.Key(), 0);
  EXPECT_EQ(row.Value(), "");
  EXPECT_EQ(row.GetValuePart(0), std::nullopt);
  EXPECT_EQ(row.LinkToValue(), std::nullopt);
  EXPECT_EQ(row.GetDataBlock(0), std::nullopt);
  EXPECT_FALSE((t.Max<int, std::string>("never").Exists()));
  // Position 64 is made up; without a table behind it the answer is a missing row, not an error.
  EXPECT_FALSE((t.SelectDirect<int, std::string>("never", ValueRef::FromPosition(64)).Exists()));
  EXPECT_EQ(t.SelectDataBlock("never", DataBlockRef{64, 1, 1, false}), std::nullopt);
  // Reading must not register the table, or a mistyped name in a select would leave a new table
  // behind.
  EXPECT_FALSE(db.Engine().Scheme().IfUserTableExists("never"));
}

TEST(TypedOperations, AWriterSeesItsUncommittedInsertUnlessItAsksForTheCommittedView) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Insert("t", 1, std::string("old"));
  t.Commit();
  t.Insert("t", 1, std::string("new"));
  EXPECT_EQ((t.Select<int, std::string>("t", 1).Value()), "new");
  EXPECT_EQ((t.Select<int, std::string>("t", 1, AsReadVisibilityScope).Value()), "old");
  // The committed value is checked again with eager loading, because the value is then fetched at
  // the select itself and must come from the same view.
  t.ValuesLazyLoadingIsOn(ValuesLoading::Eager);
  EXPECT_EQ((t.Select<int, std::string>("t", 1, AsReadVisibilityScope).Value()), "old");
}

TEST(TypedOperations, MaxAndMinFollowUnsignedByteOrder) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Insert("t", Bytes{9}, B("x"));
  // A table whose last key was removed has to answer Max and Min like one that was never filled.
  t.RemoveKey("t", Bytes{9});
  EXPECT_FALSE((t.Max<Bytes, Bytes>("t").Exists()));
  EXPECT_FALSE((t.Min<Bytes, Bytes>("t").Exists()));
  // A key sorts before any longer key it is a prefix of, so the order is 01, then 01 00, then 02.
  // Comparing by length first would put 01 00 last and make it the maximum.
  t.Insert("t", Bytes{0x01}, B("a"));
  t.Insert("t", Bytes{0x01, 0x00}, B("b"));
  t.Insert("t", Bytes{0x02}, B("c"));
  auto max = t.Max<Bytes, Bytes>("t");
  EXPECT_EQ(max.Key(), Bytes{0x02});
  EXPECT_EQ(max.Value(), B("c"));
  EXPECT_EQ((t.Min<Bytes, Bytes>("t").Key()), Bytes{0x01});
}

TEST(TypedOperations, SelectDirectReadsTheRecordAtTheReference) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const InsertResult r = t.Insert("t", std::string("k"), std::string("v"));
  auto row = t.SelectDirect<std::string, std::string>("t", *r.ref);
  EXPECT_TRUE(row.Exists());
  EXPECT_EQ(row.Key(), "k");
  EXPECT_EQ(row.Value(), "v");
  EXPECT_EQ(row.LinkToValue(), r.ref);
  // An empty reference finds no row and does not throw.
  EXPECT_FALSE((t.SelectDirect<std::string, std::string>("t", ValueRef{}).Exists()));
  // The record at a reference, whatever became of its key.
  t.Insert("t", std::string("k"), std::string("a much longer value that does not fit"));
  // The longer value went into another record, so the old reference still yields "v". A caller
  // that wants the current value must use the reference of the latest insert or select by key.
  EXPECT_EQ((t.SelectDirect<std::string, std::string>("t", *r.ref).Value()), "v");
}

TEST(TypedOperations, DataBlocksAreRewrittenInPlaceWhenTheyFit) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  // The first write fixes the block's capacity at its own length, 12 bytes here.
  const DataBlockRef first = t.InsertDataBlock("t", std::nullopt, B("twelve bytes"));
  EXPECT_EQ(first.capacity, 12u);
  EXPECT_EQ(first.length, 12u);
  // Five bytes fit into twelve, so the position stays and only the length shrinks. The capacity
  // stays 12, which lets a later block of up to 12 bytes reuse the same place.
  const DataBlockRef second = t.InsertDataBlock("t", first, B("short"));
  EXPECT_EQ(second.position, first.position);
  EXPECT_EQ(second.capacity, 12u);
  EXPECT_EQ(second.length, 5u);
  EXPECT_EQ(t.SelectDataBlock("t", second), NBytes(B("short")));
  // Writing none gives back a null reference, and reading through that gives none, just as a
  // default reference does.
  const DataBlockRef none = t.InsertDataBlock("t", second, std::nullopt);
  EXPECT_TRUE(none.isNull);
  EXPECT_EQ(t.SelectDataBlock("t", none), std::nullopt);
  EXPECT_EQ(t.SelectDataBlock("t", DataBlockRef{}), std::nullopt);
  // A block kept inside a value, read through the row.
  Bytes value = B("head");
  // The reference takes 16 bytes. Behind the four bytes of "head" it fills positions 4 to 19 of a
  // 20-byte value.
  const Bytes ref = second.ToBytes();
  value.insert(value.end(), ref.begin(), ref.end());
  t.Insert("t", 1, value);
  t.Commit();
  // The block still reads "short" through the older reference, although none was written with that
  // reference in between. From offset 5 only 15 bytes remain, too few for a reference, so the next
  // read gives none.
  EXPECT_EQ((t.Select<int, Bytes>("t", 1).GetDataBlock(4)), NBytes(B("short")));
  EXPECT_EQ((t.Select<int, Bytes>("t", 1).GetDataBlock(5)), std::nullopt);  // fewer than 16
}

// ---- rows

// GetValuePart answers the same whether or not the value was read before.
TEST(TypedOperations, ValuePartsAgreeInBothBranchesAtEveryStartAndLength) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const Bytes ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  t.Insert("t", 1, ten);
  t.Insert("t", 2, Bytes());
  t.Insert("t", 3, NBytes());
  t.Commit();
  // The largest signed 32-bit number. Starts and lengths around it and at the unsigned maximum
  // would expose a signed cast or a 32-bit sum that wraps: 9 plus 4294967295 would become 8.
  const uint32_t big = 2147483647u;
  // 9, 10 and 11 are the last byte of the ten-byte value, its end and one past its end.
  const uint32_t starts[] = {0,  2,   5,       9,           10,
                             11, big, big + 1, 4000000000u, std::numeric_limits<uint32_t>::max()};
  const uint32_t lengths[] = {0, 1, 3, 100, big, big + 1, std::numeric_limits<uint32_t>::max()};
  for (int key : {1, 2, 3}) {
    for (uint32_t s : starts) {
      for (uint32_t l : lengths) {
        SCOPED_TRACE("key " + std::to_string(key) + " start " + std::to_string(s) + " length " +
                     std::to_string(l));
        // Two rows of the same key take the two branches: lazy is asked for a part straight away,
        // held only after Value() has been called on it.
        auto lazy = t.Select<int, NBytes>("t", key);
        auto held = t.Select<int, NBytes>("t", key);
        const NBytes value = held.Value();
        // Stays none for a null value and for a start past the end. An empty value is the
        // exception: it answers empty bytes at every start, even far past its end.
        NBytes expected;
        if (value && value->empty()) {
          expected = Bytes();
        } else if (value && s <= value->size()) {
          // The subtraction cannot wrap because the start was checked against the size. Start 9
          // with length 3 leaves one byte; start 10 leaves zero bytes, which is an empty part and
          // not none.
          const size_t n = std::min<uint64_t>(l, value->size() - s);
          expected = Bytes(value->begin() + s, value->begin() + s + n);
        }
        EXPECT_EQ(lazy.GetValuePart(s, l), expected);
        EXPECT_EQ(held.GetValuePart(s, l), expected);
      }
    }
  }
  auto row = t.Select<int, Bytes>("t", 1);
  EXPECT_EQ(row.GetValuePart(5), NBytes(Bytes({5, 6, 7, 8, 9})));
  EXPECT_EQ(row.GetValuePart(2, 100)->size(), 8u);
  EXPECT_EQ(row.GetValuePart(10), NBytes(Bytes()));  // at the end: empty, not none
  // From here the value is held, and the same parts are asked for again through the other branch.
  row.Value();
  EXPECT_EQ(row.GetValuePart(5), NBytes(Bytes({5, 6, 7, 8, 9})));
  EXPECT_EQ(row.GetValuePart(10), NBytes(Bytes()));
}

TEST(TypedOperations, AValueIsReadOnceAndKeptThoughTheRecordChanges) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Insert("t", 1, std::string("first"));
  auto row = t.Select<int, std::string>("t", 1);
  // This first Value() call fixes what the row answers from now on.
  EXPECT_EQ(row.Value(), "first");
  t.Insert("t", 1, std::string("second, and longer"));
  EXPECT_EQ(row.Value(), "first");
  // The part comes from the held bytes too. A fresh read of the record could mix the new text with
  // the old.
  EXPECT_EQ(row.GetValuePart(0, 5), NBytes(B("first")));
}

TEST(TypedOperations, ARowOfRecreatedFilesRefusesItsLinkButKeepsAHeldValue) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Insert("t", 1, std::string("v"));
  t.Insert("t", 2, std::string("w"));
  t.Commit();
  auto held = t.Select<int, std::string>("t", 1);
  // Calling Value() here is the whole difference between the two rows: held has its bytes in
  // memory, while lazy still depends on its link.
  EXPECT_EQ(held.Value(), "v");
  auto lazy = t.Select<int, std::string>("t", 2);
  // With true the table's files are recreated, so positions taken before no longer lead to the
  // records they were taken from.
  t.RemoveAllKeys("t", true);
  t.Commit();
  EXPECT_EQ(KindOf([&] { held.LinkToValue(); }), Kind::TABLE_WAS_CHANGED_LINKS_ARE_NOT_ACTUAL);
  // A value not yet read needs the link, so the row throws instead of returning whatever now lies
  // at the old position.
  EXPECT_EQ(KindOf([&] { lazy.Value(); }), Kind::TABLE_WAS_CHANGED_LINKS_ARE_NOT_ACTUAL);
  // Value and key that are already in memory need no link and outlive the recreation.
  EXPECT_EQ(held.Value(), "v");
  EXPECT_EQ(held.Key(), 1);
}

// ---- keys of none

TEST(TypedOperations, KeysOfNoneAreRefusedBeforeTheTableIsTaken) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const std::optional<std::string> none;
  // A text wrapper without text counts as a key of none, just like an empty optional.
  const DbAscii noneText(std::nullopt);
  // Compares the whole message, since callers may see it. A call that returns counts as a failure,
  // as the next line after it reports.
  const auto refused = [&](const std::function<void()>& call, const char* text) {
    try {
      call();
      ADD_FAILURE() << "not refused: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  };
  refused([&] { t.Insert("t", none, std::string("v")); },
          "Quarnel.Transaction.Insert: key can't be null");
  refused([&] { t.Insert("t", noneText, std::string("v")); },
          "Quarnel.Transaction.Insert: key can't be null");
  refused([&] { t.InsertPart("t", none, Bytes{1}, 0); },
          "Quarnel.Transaction.InsertPart: key can't be null");
  refused([&] { t.RemoveKey("t", none); }, "Quarnel.Transaction.RemoveKey: key can't be null");
  // Both ends of a key change are checked: here the old key is none, in the next call the new one.
  refused([&] { t.ChangeKey("t", none, std::optional<std::string>("a")); },
          "Quarnel.Transaction.ChangeKey: key can't be null");
  refused([&] { t.ChangeKey("t", std::optional<std::string>("a"), none); },
          "Quarnel.Transaction.ChangeKey: key can't be null");
  // The key check comes before the table is reserved, so after all these refusals the table is
  // neither in the scheme nor held for writing.
  EXPECT_FALSE(db.Engine().Scheme().IfUserTableExists("t"));
  EXPECT_FALSE(TransactionAccess::Of(t).Unit()->If_TableIsReservedForWrite("t"));

  t.Insert("t", std::optional<std::string>("a"), std::string("kept"));
  // Reading with a key of none is no error, unlike writing: it finds nothing.
  EXPECT_FALSE((t.Select<std::optional<std::string>, std::string>("t", none).Exists()));
  // A key change onto none would have lost the record of "a".
  EXPECT_EQ((t.Select<std::string, std::string>("t", "a").Value()), "kept");
}

TEST(TypedOperations, AConversionFailureLeavesTheTableReserved) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  // The key converts, but std::any has no codec as a value. Unlike a key of none, this is found
  // only after the table has been taken.
  EXPECT_EQ(KindOf([&] { t.Insert("t", 1, std::any(5)); }), Kind::UNSUPPORTED_DATATYPE);
  // The reservation stays with the transaction after the failure, and the table now exists, though
  // with no record in it.
  EXPECT_TRUE(TransactionAccess::Of(t).Unit()->If_TableIsReservedForWrite("t"));
  EXPECT_TRUE(db.Engine().Scheme().IfUserTableExists("t"));
  EXPECT_EQ(t.Count("t"), 0u);
}

// ---- the sorted buffer through the transaction

TEST(TypedOperations, TheSortedBufferAppliesTheLastWordOnEachKey) {
  // None in before means that the key is absent at the start, and none in after that it must be
  // absent once the commit is done.
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::vector<std::optional<std::string>> ops;  // a value inserts, none removes
    std::optional<std::string> after;
  };
  // Each row ends with the state its last operation asks for. In the last one "1" is dropped by
  // the remove and the remove by "2", so the stored "old" becomes "2".
  const Case cases[] = {
      {"insert twice", std::nullopt, {"1", "2"}, "2"},
      {"insert then remove of a new key", std::nullopt, {"1", std::nullopt}, std::nullopt},
      {"insert then remove of a stored key: remove wins", "old", {"1", std::nullopt}, std::nullopt},
      {"remove then insert", "old", {std::nullopt, "new"}, "new"},
      {"remove, insert, remove", "old", {std::nullopt, "1", std::nullopt}, std::nullopt},
      {"insert, remove, insert", "old", {"1", std::nullopt, "2"}, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine per case, so that a key left by one case cannot serve as the start of the next.
    TestDb db;
    Transaction t = db.Engine().GetTransaction();
    if (c.before) {
      // Committed first, so the buffered operations meet a stored record and not one from the same
      // uncommitted work.
      t.Insert("t", std::string("k"), *c.before);
      t.Commit();
    }
    for (const auto& op : c.ops) {
      if (op) {
        t.InsertRandomKeySorter("t", std::string("k"), *op);
      } else {
        t.RemoveRandomKeySorter("t", std::string("k"));
      }
    }
    // Buffered: nothing reached the table yet.
    EXPECT_EQ((t.Select<std::string, std::optional<std::string>>("t", "k").Value()), c.before);
    // The commit is what applies the buffer to the table.
    t.Commit();
    auto row = t.Select<std::string, std::string>("t", "k");
    EXPECT_EQ(row.Exists(), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(row.Value(), *c.after);
    }
  }
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  try {
    // A key of none is refused at the call itself, not later at the commit.
    t.InsertRandomKeySorter("t", std::optional<std::string>(), 1);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "RandomKeySorter, key can't be null");
  }
}

// ---- a round trip for every key and value type

template <class T>
bool Same(const T& a, const T& b) {
  // Text wrappers are compared by the text they hold, where none equals none. With if constexpr
  // the branch not taken is never instantiated, so a wrapper needs no operator== and other types
  // need no Get().
  if constexpr (datatypes_detail::IsTextWrapper<T>) {
    return a.Get() == b.Get();
  } else {
    return a == b;
  }
}

// Writes one pair and reads it by four paths: the writer's view lazily and eagerly, the committed
// view from a second transaction, and directly through the record's reference. All pairs share one
// table; each is checked right after its own write, so a later pair that encodes to the same key
// bytes may overwrite it.
template <class K, class V>
void RoundTrip(TestDb& db, const K& key, const V& value, const std::string& what) {
  SCOPED_TRACE(what);
  const std::string table = "rt";
  {
    Transaction t = db.Engine().GetTransaction();
    t.Insert(table, key, value);
    for (ValuesLoading loading : {ValuesLoading::Lazy, ValuesLoading::Eager}) {
      // Switches the mode for the selects that follow in this transaction; the record itself is
      // not written again.
      t.ValuesLazyLoadingIsOn(loading);
      auto row = t.Select<K, V>(table, key);  // the writer's view
      ASSERT_TRUE(row.Exists());
      EXPECT_TRUE(Same(row.Key(), key));
      EXPECT_TRUE(Same(row.Value(), value));
    }
    t.Commit();
  }
  // The first transaction has ended and this one writes nothing, so its reads can only find what
  // was committed.
  Transaction r = db.Engine().GetTransaction();
  auto row = r.Select<K, V>(table, key);  // the committed view
  // Must be fatal: the link of a missing row is none, and it is dereferenced below.
  ASSERT_TRUE(row.Exists());
  EXPECT_TRUE(Same(row.Key(), key));
  EXPECT_TRUE(Same(row.Value(), value));
  EXPECT_TRUE(Same((r.SelectDirect<K, V>(table, *row.LinkToValue()).Value()), value));
}

// A negative member on a 16-bit base shows whether the sign survives the codec.
enum class Colour : int16_t { Red = -3, Blue = 7 };

// The codecs are picked from the argument types, so the exact type of each literal matters:
// uint8_t{200} tests the byte codec where a plain 200 would test int.
TEST(TypedOperations, EveryKeyAndValueTypeRoundTrips) {
  TestDb db;
  // The types the system uses first.
  RoundTrip(db, Bytes{1, 2}, Bytes{3}, "bytes -> bytes");
  // An empty key is a real key, unlike a key of none, which a write refuses.
  RoundTrip(db, Bytes{}, Bytes{}, "empty bytes -> empty bytes");
  RoundTrip(db, Bytes{4}, NBytes(), "bytes -> null bytes");
  RoundTrip(db, std::string("κλειδί"), std::string("τιμή"), "text -> text");
  RoundTrip(db, std::string(""), std::string(""), "empty text -> empty text");
  RoundTrip(db, std::string("n"), std::optional<std::string>(), "text -> null text");
  RoundTrip(db, uint8_t{200}, uint32_t{4000000000u}, "byte -> uint");
  RoundTrip(db, int32_t{-5}, int64_t{-9000000000}, "int -> long");
  RoundTrip(db, int32_t{7}, std::string("seven"), "int -> text");
  // The rest of the codecs.
  RoundTrip(db, int8_t{-100}, int8_t{-1}, "sbyte");
  RoundTrip(db, int16_t{-300}, uint16_t{60000}, "short -> ushort");
  RoundTrip(db, uint16_t{65535}, int16_t{-2}, "ushort -> short");
  RoundTrip(db, uint32_t{4000000001u}, uint64_t{18000000000000000000u}, "uint -> ulong");
  // The smallest int is written as a difference because 2147483648 does not fit an int before the
  // minus is applied.
  RoundTrip(db, int64_t{-1}, int32_t{-2147483647 - 1}, "long -> int");
  // Only the top bit is set, so a codec that went through a signed number would turn the key
  // negative.
  RoundTrip(db, uint64_t{1} << 63, uint8_t{0}, "ulong -> byte");
  RoundTrip(db, -2.5f, 1.0e300, "float -> double");
  RoundTrip(db, 3.25, -0.0f, "double -> float");
  RoundTrip(db, Decimal(12345, 0, 0, true, 2), Decimal(1, 2, 3, false, 5), "decimal");
  RoundTrip(db, DateTime(637000000000000000), DateTime(1), "date");
  RoundTrip(db, char16_t{u'λ'}, char16_t{u'x'}, "char");
  const Bytes g{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  RoundTrip(db, Guid(g), Guid(Bytes(16, 0xAB)), "guid");
  RoundTrip(db, DbUTF8(std::string("utf8")), DbUTF8(std::string("v")), "DbUTF8");
  // None is allowed for this wrapper as a value, while the same wrapper as a key is refused.
  RoundTrip(db, DbAscii(std::string("ascii")), DbAscii(std::nullopt), "DbAscii, null value");
  RoundTrip(db, DbUnicode(std::string("uni")), DbUnicode(std::string("")), "DbUnicode");
  RoundTrip(db, Colour::Red, Colour::Blue, "enum");
  // The int keys from here on differ from pair to pair, so each optional value, null or set, gets
  // a record of its own.
  RoundTrip(db, 11, true, "bool");
  RoundTrip(db, 12, std::optional<bool>(), "null bool");
  RoundTrip(db, 13, std::optional<int32_t>(-4), "optional int");
  RoundTrip(db, 14, std::optional<int64_t>(), "null long");
  RoundTrip(db, 15, std::optional<uint32_t>(9), "optional uint");
  RoundTrip(db, 16, std::optional<double>(2.5), "optional double");
  RoundTrip(db, 17, std::optional<DateTime>(DateTime(5)), "optional date");
  RoundTrip(db, 18, std::optional<Decimal>(), "null decimal");
  RoundTrip(db, 19, std::optional<char16_t>(u'q'), "optional char");
  RoundTrip(db, 20, std::optional<uint8_t>(), "null byte");
}

}  // namespace
}  // namespace quarnel
