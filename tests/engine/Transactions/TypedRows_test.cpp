// Rows and references against what could break them: rows kept past their transaction, a
// deleted table and the engine; random value and data-block references on a small table (a
// storage wrapper watches every read); an injected storage failure inside an insert.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <random>

#include "Storage/ForwardingStorage.h"
#include "quarnel/Quarnel.h"
#include "support/engine/Seeds.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using Kind = eQuarnelExceptions;

// Builds a fresh TestDb per case and checks rows and references by whether a call answers or
// raises. The lifetime cases select a row, end the transaction, table or engine under it, and then
// ask again for its key, value and parts. The reference cases feed hand-made and random positions
// into the parse, select and insert calls. Two cases go through a wrapper placed under the user
// tables by the storage seam. The Watch they share with it carries read counts out and an armed
// write failure in.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Watches the user tables' storages: counts reads that start at or past the data's end or
// ask for more than a read window beyond it, and fails the next write when armed.
struct Watch {
  std::atomic<int> reads{0};
  std::atomic<int> readsPastTheEnd{0};
  // One-shot: the write that finds it true clears it in the same atomic exchange, so writes after
  // the failed one, including those of a rollback, go through.
  std::atomic<bool> failNextWrite{false};
};

class WatchedStorage final : public ForwardingStorage {
 public:
  WatchedStorage(std::unique_ptr<IStorage> inner, Watch& watch)
      : ForwardingStorage(std::move(inner)), watch_(watch) {}
  Bytes Table_Read(bool useCache, int64_t offset, int32_t quantity) override {
    ++watch_.reads;
    // The writer's view reads its own appends, which the committed length does not count.
    const int64_t length = std::max<int64_t>(Length(), written_);
    // A read must start before the end but may run up to 4096 bytes over it. With length 100,
    // offset 64 and quantity 4096 stop at 4160, under the limit of 4196, and pass; offset 100 is
    // counted even for a single byte.
    if (offset >= length || offset + quantity > length + 4096) {
      ++watch_.readsPastTheEnd;
      std::cout << "read past the end: " << offset << " + " << quantity << " of " << length
                << (useCache ? " committed" : " writer") << "\n";
    }
    return ForwardingStorage::Table_Read(useCache, offset, quantity);
  }
  Bytes Table_WriteToTheEnd(ByteSpan data) override {
    if (watch_.failNextWrite.exchange(false)) throw std::runtime_error("injected: write failed");
    Bytes at = ForwardingStorage::Table_WriteToTheEnd(data);
    uint64_t offset = 0;
    // The inner storage returns the position of the append as big-endian bytes, so {0, 0, 1, 0}
    // folds to 256. Position plus data size is the end of this append.
    for (uint8_t b : at) offset = (offset << 8) | b;
    written_ = std::max<int64_t>(written_, static_cast<int64_t>(offset + data.size()));
    return at;
  }
  void Table_WriteByOffset(int64_t offset, ByteSpan data) override {
    if (watch_.failNextWrite.exchange(false)) throw std::runtime_error("injected: write failed");
    ForwardingStorage::Table_WriteByOffset(offset, data);
    written_ = std::max<int64_t>(written_, offset + static_cast<int64_t>(data.size()));
  }

 private:
  Watch& watch_;
  // Furthest end of the writes made through this wrapper. It never shrinks, not even on a
  // rollback.
  int64_t written_ = 0;
};

// The factory must be set before Reopen, so that the tables opened afterwards get the wrapper.
// Internal tables keep the plain storage, which keeps the engine's own traffic out of the counters
// and away from the injected failure. The factory holds watch by reference, so a test declares its
// Watch before its TestDb and thereby destroys it later.
void WatchUserTables(TestDb& db, Watch& watch) {
  db.seams.storage = [&watch](const std::string& fileName, TrieSettings& settings,
                              StorageConfiguration& configuration) -> std::unique_ptr<IStorage> {
    auto inner = DefaultTableStorage(fileName, settings, configuration);
    if (settings.InternalTable) return inner;
    return std::make_unique<WatchedStorage>(std::move(inner), watch);
  };
  db.Reopen();
}

// ---- lifetime

TEST(TypedRows, ARowKeptPastItsTransactionRaisesAndKeepsWhatItHolds) {
  TestDb db;
  Row<int, std::string> lazy, held;
  {
    Transaction t = db.Engine().GetTransaction();
    t.Insert("t", 1, std::string("one"));
    t.Insert("t", 2, Bytes(40, 7));
    t.Commit();
    lazy = t.Select<int, std::string>("t", 2);
    held = t.Select<int, std::string>("t", 1);
    // Asking for the value here is what makes this row hold it; lazy is left unasked, and that is
    // the whole difference between the two rows below.
    EXPECT_EQ(held.Value(), "one");
  }
  EXPECT_EQ(KindOf([&] { lazy.Value(); }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(KindOf([&] { lazy.GetValuePart(1, 2); }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(KindOf([&] { lazy.GetDataBlock(0); }), Kind::TRANSACTION_DOESNT_EXIST);
  // Key and link came with the select, so they need no transaction.
  EXPECT_EQ(lazy.Key(), 2);
  EXPECT_TRUE(lazy.LinkToValue().has_value());
  EXPECT_EQ(held.Value(), "one");
  EXPECT_EQ(held.GetValuePart(1), NBytes(B("ne")));
}

TEST(TypedRows, ARowKeptPastADeletedTableRaises) {
  TestDb db;
  Transaction w = db.Engine().GetTransaction();
  w.Insert("t", 1, std::string("one"));
  w.Commit();
  w.Dispose();
  Transaction t = db.Engine().GetTransaction();
  auto lazy = t.Select<int, std::string>("t", 1);
  // The reader is closed before the delete, so no transaction of this test is open on the table
  // when it goes.
  t.Dispose();
  db.Engine().Scheme().DeleteTable("t");
  EXPECT_THROW(lazy.Value(), std::exception);
  EXPECT_THROW(lazy.GetDataBlock(0), std::exception);
  EXPECT_EQ(lazy.Key(), 1);
}

TEST(TypedRows, ARowOfAnOpenTransactionRaisesOnceItsTableIsDeleted) {
  TestDb db;
  Transaction w = db.Engine().GetTransaction();
  w.Insert("t", 1, std::string("one"));
  w.Commit();
  w.Dispose();
  Transaction t = db.Engine().GetTransaction();
  auto lazy = t.Select<int, std::string>("t", 1);
  // Two outcomes are accepted: a refused delete skips the test, while a delete that succeeds must
  // make the open row raise instead of returning data.
  try {
    db.Engine().Scheme().DeleteTable("t");
  } catch (const std::exception&) {
    GTEST_SKIP() << "the catalogue keeps a table open for reading";
  }
  EXPECT_THROW(lazy.Value(), std::exception);
}

TEST(TypedRows, ARowKeptPastTheEnginesDisposeRaises) {
  // Held by pointer so that the engine can be destroyed while the transaction and the row are
  // still in scope. The row then has to report its lost transaction with no engine left to ask.
  auto db = std::make_unique<TestDb>();
  Transaction t = db->Engine().GetTransaction();
  t.Insert("t", 1, std::string("one"));
  t.Commit();
  auto lazy = t.Select<int, std::string>("t", 1);
  db->Engine().Dispose();
  EXPECT_EQ(KindOf([&] { lazy.Value(); }), Kind::TRANSACTION_DOESNT_EXIST);
  db.reset();  // the engine object gone as well
  EXPECT_EQ(KindOf([&] { lazy.Value(); }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(lazy.Key(), 1);
}

// ---- references from the caller

TEST(TypedRows, StaleAndGarbageReferencesRaiseClearly) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const InsertResult r = t.Insert("t", 1, std::string("one"));
  t.Commit();
  // References are big-endian. The leading 1 makes this position 2^56 + 64, which Parse refuses;
  // the next two have the wrong size, 3 bytes instead of 8 and 15 instead of 16.
  EXPECT_THROW(ValueRef::Parse(Bytes{1, 0, 0, 0, 0, 0, 0, 64}), std::invalid_argument);
  EXPECT_THROW(ValueRef::Parse(Bytes{0, 0, 64}), std::invalid_argument);
  EXPECT_THROW(DataBlockRef::Parse(Bytes(15, 0)), std::invalid_argument);
  // Bytes 0 to 7 give position 64, 8 to 11 the capacity and 12 to 15 the length, so this block
  // claims more data than it has room for.
  Bytes longer(16, 0);
  longer[7] = 64;
  longer[11] = 1;  // capacity 1
  longer[15] = 2;  // length 2
  EXPECT_THROW(DataBlockRef::Parse(longer), std::invalid_argument);
  // The call needs its own parentheses, since the macro would otherwise split its argument at the
  // comma between the template arguments.
  EXPECT_THROW((t.SelectDirect<int, std::string>("t", ValueRef::FromPosition(3))), std::exception);
  EXPECT_THROW((t.SelectDirect<int, std::string>("t", ValueRef::FromPosition(1u << 30))),
               std::invalid_argument);
  // These are not parsed from bytes, so it is the table call that has to notice that position or
  // size lies far outside the data.
  EXPECT_THROW(t.SelectDataBlock("t", DataBlockRef{1ull << 40, 10, 10, false}),
               std::invalid_argument);
  EXPECT_THROW(t.SelectDataBlock("t", DataBlockRef{1ull << 60, 10, 10, false}),
               std::invalid_argument);
  EXPECT_THROW(t.InsertDataBlock("t", DataBlockRef{64, 1u << 30, 1, false}, B("x")),
               std::invalid_argument);
  // The refused calls must leave both the transaction and the genuine reference usable.
  EXPECT_EQ((t.SelectDirect<int, std::string>("t", *r.ref).Value()), "one");
}

TEST(TypedRows, RandomReferencesReturnOrRaiseAndNeverReadPastTheData) {
  Watch watch;
  TestDb db;
  WatchUserTables(db, watch);
  const uint64_t seed = Seeds(1)[0];
  PrintSeed("random references", seed);
  SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  Transaction t = db.Engine().GetTransaction();
  t.SynchronizeTables({"t", "r"});
  std::vector<DataBlockRef> blocks;
  for (int i = 0; i < 30; ++i) {
    t.Insert("t", i, Bytes(rng() % 60, static_cast<uint8_t>(i)));
    blocks.push_back(t.InsertDataBlock("t", std::nullopt, Bytes(rng() % 40, 1)));
  }
  t.Commit();
  // That is 8064, while the values and blocks hold at most 30 * 59 + 30 * 39 = 2940 bytes between
  // them, so random positions fall both inside the data and after it.
  const uint64_t end = 64 + 40 * 200;  // beyond the data
  int returned = 0, raised = 0;
  auto attempt = [&](const std::function<void()>& call) {
    try {
      call();
      ++returned;
    } catch (const std::exception&) {
      ++raised;
    }
  };
  for (int i = 0; i < 1000; ++i) {
    Bytes ref8(8);
    for (auto& b : ref8) b = static_cast<uint8_t>(rng());
    // Three in four references get a plausible position; the rest stay random bytes and mainly try
    // the parser.
    if (rng() % 4 != 0) ref8 = ValueRef::FromPosition(rng() % end).ToBytes();
    Bytes ref16(16);
    for (auto& b : ref16) b = static_cast<uint8_t>(rng());
    if (rng() % 4 != 0) {
      // Capacity and length are drawn separately, so the length is often the larger one, as in the
      // reference Parse refuses in the test above.
      DataBlockRef d{rng() % end, static_cast<uint32_t>(rng() % 100),
                     static_cast<uint32_t>(rng() % 100), rng() % 10 == 0};
      if (d.isNull) d.length = 0;
      ref16 = d.ToBytes();
    }
    attempt([&] {
      // The first call that raises ends the attempt, so parts and blocks are tried only where the
      // value itself could be read.
      auto row = t.SelectDirect<int, Bytes>("t", ValueRef::Parse(ref8));
      row.Value();
      row.GetValuePart(rng() % 80, rng() % 80);
      row.GetDataBlock(rng() % 80);
    });
    attempt([&] { t.SelectDataBlock("t", DataBlockRef::Parse(ref16)); });
    attempt([&] {
      // A reference kept inside a value, read through a row of either view.
      t.Insert("r", i, ref16);
      // Steps 0, 50, 100 and so on read the row after a commit, the others read it as the writer's
      // own pending change.
      if (i % 50 == 0) t.Commit();
      t.Select<int, Bytes>("r", i).GetDataBlock(0);
    });
  }
  // Both outcomes have to occur, or the random references covered just one side.
  EXPECT_GT(returned, 0);
  EXPECT_GT(raised, 0);
  EXPECT_GT(watch.reads.load(), 0);
  EXPECT_EQ(watch.readsPastTheEnd.load(), 0);
  // The genuine blocks must have survived, and one of zero bytes still counts as a value.
  for (const DataBlockRef& b : blocks) EXPECT_TRUE(t.SelectDataBlock("t", b).has_value());
}

// ---- failures inside a write

TEST(TypedRows, AStorageFailureInsideInsertRollsThatTableBackAndRaises) {
  Watch watch;
  TestDb db;
  WatchUserTables(db, watch);
  Transaction t = db.Engine().GetTransaction();
  t.SynchronizeTables({"t", "u"});
  t.Insert("t", 1, std::string("committed"));
  t.Commit();
  t.Insert("t", 2, std::string("uncommitted"));
  t.Insert("u", 1, std::string("other table"));
  // Armed after the other inserts, so the next storage write belongs to the insert of key 3.
  watch.failNextWrite = true;
  EXPECT_THROW(t.Insert("t", 3, std::string("fails")), std::exception);
  // Key 2 was inserted without error but goes too, as the whole uncommitted part of "t" is undone.
  // Table "u" keeps its pending row, which the later commit makes visible.
  EXPECT_FALSE((t.Select<int, std::string>("t", 2).Exists()));
  EXPECT_FALSE((t.Select<int, std::string>("t", 3).Exists()));
  EXPECT_EQ((t.Select<int, std::string>("t", 1).Value()), "committed");
  EXPECT_EQ((t.Select<int, std::string>("u", 1).Value()), "other table");
  t.Insert("t", 4, std::string("after"));
  t.Commit();
  Transaction r = db.Engine().GetTransaction();
  // Keys 1 and 4; 2 and 3 were undone.
  EXPECT_EQ(r.Count("t"), 2u);
  EXPECT_EQ((r.Select<int, std::string>("u", 1).Value()), "other table");
}

}  // namespace
}  // namespace quarnel
