// Nested tables and collections of a transaction: InsertTable and SelectTable over slots, the
// dictionary and hash-set forms with and without a key (of a transaction and of a nested
// table), handles past their transaction, and a model of dictionaries kept in a table and in
// nested tables through commits, rollbacks and reopens.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "VessaTrie/NestedTables/NestedTableInternal.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/Quarnel.h"
#include "support/engine/Seeds.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using Kind = eQuarnelExceptions;
using Dict = std::map<int, std::string>;

// The arguments are table, key and slot index. A slot takes 64 bytes of the key's value, so
// opening slot 2 makes the value 3 * 64 = 192 bytes long, all zero while the nested table holds
// nothing.
TEST(Nested, InsertTableCreatesTheKeyAndSlot) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  {
    NestedTableHandle n = t.InsertTable("t", 7, 2);
    EXPECT_TRUE(n.Exists());
    EXPECT_TRUE(n.IsWritable());
    EXPECT_EQ(n.Count(), 0u);
  }
  EXPECT_EQ((t.Select<int, Bytes>("t", 7).Value()), Bytes(3 * 64, 0));
}

TEST(Nested, TheSlotOverwritesAShortValue) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Insert("t", 1, Bytes(10, 0xAB));
  // Slot 0 needs 64 bytes and the value has only 10. The slot replaces it, and the old 0xAB bytes
  // do not survive in front of it.
  NestedTableHandle n = t.InsertTable("t", 1, 0);
  EXPECT_EQ(n.Count(), 0u);
  EXPECT_EQ((t.Select<int, Bytes>("t", 1).Value()), Bytes(64, 0));
}

TEST(Nested, TwoHandlesOfOneSlotShareTheTable) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  NestedTableHandle a = t.InsertTable("t", 1, 0);
  NestedTableHandle b = t.InsertTable("t", 1, 0);
  // The row is written through one handle and read through the other before any commit, so both
  // work on the same table in memory.
  a.Insert(5, std::string("five"));
  EXPECT_EQ((b.Select<int, std::string>(5).Value()), "five");
}

TEST(Nested, SelectTableOfMissingThingsIsTheNullTable) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Insert("t", 1, Bytes(10, 1));
  t.Commit();
  std::vector<NestedTableHandle> handles;
  // Three ways to find no nested table: the table is missing, the key is missing, or the value of
  // 10 bytes is too short for a 64-byte slot. Each gives a handle that reads as empty instead of
  // raising.
  handles.push_back(t.SelectTable("missing", 1, 0));
  handles.push_back(t.SelectTable("t", 2, 0));
  handles.push_back(t.SelectTable("t", 1, 0));
  for (NestedTableHandle& n : handles) {
    EXPECT_FALSE(n.Exists());
    EXPECT_EQ(n.Count(), 0u);
    EXPECT_TRUE((n.SelectForward<int, int>().ToVector().empty()));
  }
  EXPECT_EQ((t.Select<int, Bytes>("t", 1).Value()), Bytes(10, 1));  // nothing written
}

TEST(Nested, UncommittedRowsAreSeenByTheWriterOnly) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  NestedTableHandle w = t.InsertTable("t", 1, 0);
  w.Insert(3, std::string("x"));
  EXPECT_EQ((t.SelectTable("t", 1, 0).Select<int, std::string>(3).Value()), "x");
  // The second transaction runs while the first is still uncommitted. Joining the thread at once
  // guarantees that its check ends before the commit below.
  std::thread([&] {
    Transaction other = db.Engine().GetTransaction();
    EXPECT_FALSE(other.SelectTable("t", 1, 0).Exists());
  }).join();
  t.Commit();
  std::thread([&] {
    Transaction other = db.Engine().GetTransaction();
    // SelectTable gives a handle for reading only. Its rows can be read, but an insert through it
    // raises.
    NestedTableHandle r = other.SelectTable("t", 1, 0);
    EXPECT_FALSE(r.IsWritable());
    EXPECT_EQ((r.Select<int, std::string>(3).Value()), "x");
    EXPECT_EQ(KindOf([&] { r.Insert(4, 4); }), Kind::DBINTABLE_CHANGEDATA_FROMSELECTVIEW);
  }).join();
}

TEST(Nested, AHandleKeptPastItsTransactionRaises) {
  TestDb db;
  // Both are declared outside the inner block so that they outlive the transaction, which ends
  // there without a commit.
  std::optional<NestedTableHandle> kept;
  std::optional<RowRange<int, std::string>> scan;
  {
    Transaction t = db.Engine().GetTransaction();
    kept.emplace(t.InsertTable("t", 1, 0));
    kept->Insert(1, std::string("a"));
    // The scan is prepared while the transaction lives but not started. It is the later call of
    // begin that finds the transaction gone.
    scan = kept->SelectForward<int, std::string>();
  }
  EXPECT_EQ(KindOf([&] { kept->Insert(2, std::string("b")); }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(KindOf([&] { kept->Count(); }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(KindOf([&] { (void)scan->begin(); }), Kind::TRANSACTION_DOESNT_EXIST);
  // A later transaction commits nothing the stale handle tried to write.
  Transaction u = db.Engine().GetTransaction();
  u.Insert("other", 1, 1);
  u.Commit();
  // Neither the row inserted before the transaction ended nor the refused insert left anything
  // behind, so the slot does not exist.
  EXPECT_FALSE(u.SelectTable("t", 1, 0).Exists());
}

TEST(Nested, NestedScans) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  NestedTableHandle n = t.InsertTable("t", 1, 0);
  // Rows run from 1 -> 10 to 6 -> 60, so a key can be told from its value in the checks.
  for (int k = 1; k <= 6; ++k) n.Insert(k, k * 10);
  auto keys = [](const RowRange<int, int>& r) {
    std::vector<int> out;
    for (auto& row : r) out.push_back(row.Key());
    return out;
  };
  // Each bound is followed by a flag that says whether it is included: from 2 with it, up to 4
  // without it, gives 2 and 3.
  EXPECT_EQ((keys(n.SelectForwardFromTo<int, int>(2, true, 4, false))), (std::vector<int>{2, 3}));
  // A backward scan takes the higher key first, as its start.
  EXPECT_EQ((keys(n.SelectBackwardFromTo<int, int>(4, true, 2, true))),
            (std::vector<int>{4, 3, 2}));
  EXPECT_EQ((keys(n.SelectBackward<int, int>()).size()), 6u);
  EXPECT_EQ((n.SelectForwardStartsWith<int, int>(5).ToVector().front().Value()), 50);
}

// ---- collections

TEST(Collections, CaseTable) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  // All three tables are reserved together before the first write. Where NotifyAhead is on,
  // writing a second table that was not reserved is refused and rolls back the earlier changes.
  t.SynchronizeTables({"d", "h", "k"});
  const Dict d{{1, "a"}, {2, "b"}, {3, "c"}};
  // The last argument chooses between merging and replacing: false keeps rows whose keys are not
  // in the dictionary, true removes them.
  t.InsertDictionary("d", d, false);
  EXPECT_EQ((t.SelectDictionary<Dict>("d")), d);
  t.InsertDictionary("d", Dict{}, false);  // changes nothing
  EXPECT_EQ((t.SelectDictionary<Dict>("d")), d);
  // With true, keys 1 and 3 disappear, 2 gets its new value and 9 is added.
  t.InsertDictionary("d", Dict{{2, "B"}, {9, "i"}}, true);
  EXPECT_EQ((t.SelectDictionary<Dict>("d")), (Dict{{2, "B"}, {9, "i"}}));
  t.InsertDictionary("d", std::unordered_map<int, std::string>{}, true);  // empties it
  EXPECT_EQ(t.Count("d"), 0u);

  const std::set<std::string> s{"x", "y"};
  t.InsertHashSet("h", s, false);
  EXPECT_EQ((t.SelectHashSet<std::set<std::string>>("h")), s);
  // The members of a hash set are the keys of ordinary rows, so Select finds one directly.
  auto member = t.Select<std::string, int>("h", std::string("x"));
  EXPECT_TRUE(member.Exists());
  EXPECT_EQ(member.Value(), 0);
  t.InsertHashSet("h", std::unordered_set<std::string>{"y", "z"}, true);
  EXPECT_EQ((t.SelectHashSet<std::set<std::string>>("h")), (std::set<std::string>{"y", "z"}));

  // Keyed: a missing key's slot is created by the insert, never by the select.
  EXPECT_TRUE((t.SelectDictionary<Dict>("k", 5, 1).empty()));
  EXPECT_EQ(t.Count("k"), 0u);
  // Here the arguments are key, dictionary, slot index and the removal flag. Slot 1 makes the
  // value of key 5 two slots long, which is the 128 bytes checked below.
  t.InsertDictionary("k", 5, d, 1, false);
  EXPECT_EQ((t.SelectDictionary<Dict>("k", 5, 1)), d);
  EXPECT_EQ((t.Select<int, Bytes>("k", 5).Value().size()), 128u);
  t.InsertDictionary("k", 6, Dict{}, 0, true);  // even an empty one opens the slot
  EXPECT_EQ((t.Select<int, Bytes>("k", 6).Value()), Bytes(64, 0));
  // The removal flag concerns slot 0 only. The dictionary in slot 1 of the same key must survive
  // it.
  t.InsertHashSet("k", 5, std::set<int>{1, 2}, 0, true);
  EXPECT_EQ((t.SelectHashSet<std::set<int>>("k", 5, 0)), (std::set<int>{1, 2}));
  EXPECT_EQ((t.SelectDictionary<Dict>("k", 5, 1)), d);  // slot 1 untouched
  t.Commit();
  std::thread([&] {
    Transaction r = db.Engine().GetTransaction();
    EXPECT_EQ((r.SelectDictionary<Dict>("k", 5, 1)), d);
    // Key 7 was never written, and reading a set from it gives an empty set, not an error.
    EXPECT_TRUE((r.SelectHashSet<std::set<int>>("k", 7, 0).empty()));
  }).join();
}

TEST(Collections, KeyedFormsCloseTheirHandles) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const Bytes key = *DataTypesConvertor::ConvertKey(1);
  std::shared_ptr<OTrie> trie = TransactionAccess::Of(t).GetWriteTableFromBuffer("k");
  // Counts the handles still open on slot 0 of key 1. No nested table in memory counts as zero.
  auto openCount = [&] {
    std::shared_ptr<NestedTableInternal> n = trie->NestedTables().GetTable(key, 0);
    return n ? n->quantityOpenReads : 0u;
  };
  // Nothing is removed between the calls, so the keys 0 to 19 add up over the loop.
  for (int i = 0; i < 20; ++i) t.InsertDictionary("k", 1, Dict{{i, "v"}}, 0, false);
  for (int i = 0; i < 20; ++i) t.InsertHashSet("k", 1, std::set<int>{i}, 0, false);
  // The forty calls each had to open the nested table. A count above zero would mean that one of
  // them kept its handle.
  EXPECT_EQ(openCount(), 0u);
  {
    NestedTableHandle kept = t.InsertTable("k", 1, 0);
    EXPECT_EQ(openCount(), 1u);
  }
  EXPECT_EQ(openCount(), 0u);
  // Both loops wrote the same keys 0 to 19 into the same slot, so there are 20 rows and not 40.
  EXPECT_EQ(t.SelectHashSet<std::set<int>>("k", 1, 0).size(), 20u);
}

// Dictionaries kept in a table and in nested tables of its keys: through Transaction's forms,
// or through a nested table's own forms (its rows, and tables nested in them).
void CollectionsModel(uint64_t seed, bool throughHandle) {
  std::mt19937_64 rng(seed);
  TestDb db;
  // committed and pending models: the table itself and slots 0-1 of keys 1-3
  using Models = std::map<std::pair<int, int>, Dict>;  // {key, slot}; key 0: the table
  // pending follows each write at once. A commit copies it to committed, and a rollback copies
  // committed back.
  Models committed, pending;
  // The transaction sits behind a pointer because it must be destroyed and made anew around each
  // reopening of the database.
  std::unique_ptr<Transaction> t;
  // Through handles: keys 1-3 of table h carry the keyed forms' tables, and the table itself is
  // `own`, nested in key 100 of h. Both are made and committed first.
  std::optional<NestedTableHandle> h, own;
  auto open = [&] {
    t = std::make_unique<Transaction>(db.Engine().GetTransaction());
    t->SynchronizeTables({"d", "n", "h"});
    if (throughHandle) {
      h.emplace(t->InsertTable("h", 0, 0));
      // Key 100 lies outside the keys 1 to 3 that the steps draw, so this table never shares a key
      // with the keyed forms.
      own.emplace(h->GetTable(100, 0));
    }
  };
  open();
  // From here on a rollback returns to a state in which the tables behind the handles already
  // exist.
  t->Commit();
  for (int step = 0; step < 120; ++step) {
    // Of ten equal chances, six write a dictionary, two commit, one rolls back and one commits and
    // reopens the database.
    const int op = static_cast<int>(rng() % 10);
    const int key = static_cast<int>(rng() % 4);
    const int slot = static_cast<int>(rng() % 2);
    // Key 0 means the table itself, which has no slots. Folding the slot to 0 keeps one model for
    // it instead of two that would drift apart.
    const auto where = std::make_pair(key, key == 0 ? 0 : slot);
    if (op < 6) {
      Dict d;
      const int n = static_cast<int>(rng() % 8);
      // Up to seven entries from only 20 keys make overwriting frequent. n may be 0, which tests
      // an empty dictionary with and without removal.
      for (int i = 0; i < n; ++i) d[static_cast<int>(rng() % 20)] = std::to_string(rng() % 100);
      const bool remove = rng() % 2;
      if (throughHandle) {
        if (key == 0) {
          own->InsertDictionary(d, remove);
        } else {
          h->InsertDictionary(key, d, where.second, remove);
        }
      } else if (key == 0) {
        t->InsertDictionary("d", d, remove);
      } else {
        t->InsertDictionary("n", key, d, where.second, remove);
      }
      Dict& m = pending[where];
      // This mirrors the removal flag: the old content goes first, and then the new entries
      // overwrite or add.
      if (remove) m.clear();
      for (auto& [k, v] : d) m[k] = v;
    } else if (op < 8) {
      t->Commit();
      committed = pending;
    } else if (op < 9) {
      // The handles are not reopened after a commit or rollback, so they must go on working on the
      // restored state.
      t->Rollback();
      pending = committed;
    } else {
      t->Commit();
      committed = pending;
      // The order matters: the handles depend on the transaction, and the transaction on the open
      // database, so they are released in that order before reopening.
      own.reset();
      h.reset();
      t.reset();
      db.Reopen();
      open();
    }
    // The place drawn for this step is read back after every kind of step, so commits, rollbacks
    // and reopens are checked as well as writes.
    Dict got;
    if (throughHandle) {
      got = key == 0 ? own->SelectDictionary<Dict>() : h->SelectDictionary<Dict>(key, where.second);
    } else {
      got = key == 0 ? t->SelectDictionary<Dict>("d")
                     : t->SelectDictionary<Dict>("n", key, where.second);
    }
    // A place never written gets an empty dictionary in the model, matching the empty result of
    // selecting a missing table.
    ASSERT_EQ((got), pending[where]) << "seed " << seed << " step " << step;
  }
}

TEST(Collections, ModelThroughCommitsRollbacksAndReopens) {
  for (uint64_t seed : Seeds(3)) {
    PrintSeed("Collections.Model", seed);
    CollectionsModel(seed, false);
  }
}

TEST(Collections, ModelThroughANestedTable) {
  for (uint64_t seed : Seeds(3)) {
    PrintSeed("Collections.NestedModel", seed);
    CollectionsModel(seed, true);
  }
}

// ---- the holder's view after a commit

TEST(Nested, TheHolderSeesItsOwnRemovalOfATableAfterACommit) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  // The handle is a temporary that is gone at the end of the statement, so no open handle takes
  // part in what follows.
  t.InsertTable("t", 1, 0).Insert(5, std::string("five"));
  t.Commit();  // no thread writes the nested tables now
  // The removal is not committed. The transaction must still see it at once, although the nested
  // table was committed before.
  t.RemoveKey("t", 1);
  EXPECT_FALSE(t.SelectTable("t", 1, 0).Exists());
  t.Rollback();
  // The rollback brings back the key together with the rows of its nested table.
  EXPECT_EQ((t.SelectTable("t", 1, 0).Select<int, std::string>(5).Value()), "five");
}

}  // namespace
}  // namespace quarnel
