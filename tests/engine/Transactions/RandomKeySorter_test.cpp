#include "Transactions/RandomKeySorter.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelException.h"
#include "support/engine/Seeds.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;

// The owning transaction's write entry step over real tries. With `maxTables` set, a table
// beyond that many is refused, as the reservation refuses a further table that was not
// reserved ahead.
class FakeTransaction : public ITransactionWriteTables {
 public:
  // The request is logged before the limit is checked, so `fetched` also holds refused requests;
  // the overwrite test relies on this when it expects "t" twice.
  std::shared_ptr<OTrie> GetWriteTableFromBuffer(const std::string& tableName) override {
    fetched.push_back(tableName);
    // A name that is already registered passes even at the limit. With `maxTables` 1 and "a"
    // registered, "a" is served again while "b" throws, because 1 >= 1.
    if (!registered.contains(tableName) && maxTables && registered.size() >= *maxTables) {
      throw std::runtime_error("Put table \"" + tableName +
                               "\" into tran.SynchronizeTables statement, because it will be "
                               "modified");
    }
    // Reached only when the table was not refused, so a refused name stays unregistered and is
    // checked afresh on the next request.
    registered.insert(tableName);
    return Trie(tableName);
  }

  // Gives tests direct access to a table without logging or registering it, so setup and read-back
  // don't disturb `fetched` or use up the limit.
  std::shared_ptr<OTrie> Trie(const std::string& tableName) {
    // The map creates an entry on first use; its missing trie is what the next line detects and
    // fills. The reference stays valid because std::map doesn't move its elements.
    test::VectorTrie& t = tables[tableName];
    if (!t.trie) t = test::NewVectorTrie();
    return t.trie;
  }

  // The writer's view of one key: none when missing.
  std::optional<NBytes> Stored(const std::string& tableName, const Bytes& key) {
    // The writer's view is needed because most tests never commit the trie after a flush; the
    // flushed rows are visible there.
    OTrieRow row = Trie(tableName)->GetKey(key, TrieView::Writer(), ValuesLoading::Eager);
    if (!row.Exists()) return std::nullopt;
    // The result has two levels: an empty outer optional means the key is missing, while a present
    // but null NBytes means the key exists with a null value.
    return row.ValueIsReadOut ? row.Value : row.GetFullValue(false);
  }

  std::map<std::string, test::VectorTrie> tables;
  std::vector<std::string> fetched;
  std::set<std::string> registered;
  // Unset means no limit, and 0 refuses any table not registered yet.
  std::optional<size_t> maxTables;
};

// The sorter is given the address of `tran`. `tran` is declared first, so it is destroyed last and
// outlives the sorter that points to it.
struct Fixture {
  Fixture() { sorter.SetTransaction(&tran); }
  FakeTransaction tran;
  RandomKeySorter sorter;
};

// Runs each sequence on one key in a fresh fixture and looks at the table only after the full
// flush, so what counts is the net effect and not the intermediate steps.
TEST(RandomKeySorter, PendingOperationsOfOneKeyEndInTheTableAsBuffered) {
  struct Op {
    char kind;  // 'i' insert, 'r' remove, 'c' cancel (CancelInsertOrRemove)
    const char* value;
  };
  struct Case {
    const char* name;
    std::optional<std::string> before;  // committed value before the transaction
    std::vector<Op> ops;
    // No value means the key must be absent; an empty string means the key must exist with an
    // empty value.
    std::optional<std::string> after;
  };
  // In "remove, insert, cancel" the cancel drops just the insert of "1". The earlier remove is
  // still pending, so "old" is gone after the flush, unlike in "insert then cancel", where "old"
  // survives.
  const Case cases[] = {
      {"insert twice keeps the second value", std::nullopt, {{'i', "1"}, {'i', "2"}}, "2"},
      {"insert then remove of a new key", std::nullopt, {{'i', "1"}, {'r', ""}}, std::nullopt},
      // The last word wins: the key that existed is removed, not left with its old value.
      {"insert then remove of an existing key", "old", {{'i', "1"}, {'r', ""}}, std::nullopt},
      {"remove then insert", "old", {{'r', ""}, {'i', "new"}}, "new"},
      {"remove of an existing key", "old", {{'r', ""}}, std::nullopt},
      {"remove, insert, remove", "old", {{'r', ""}, {'i', "1"}, {'r', ""}}, std::nullopt},
      {"insert, remove, insert", "old", {{'i', "1"}, {'r', ""}, {'i', "2"}}, "2"},
      {"insert of an empty value", "old", {{'i', ""}}, ""},
      // The object layer's cancel only drops the pending insert of a key stored before.
      {"insert then cancel of an existing key", "old", {{'i', "1"}, {'c', ""}}, "old"},
      {"insert then cancel of a new key", std::nullopt, {{'i', "1"}, {'c', ""}}, std::nullopt},
      {"cancel without a pending insert removes", "old", {{'c', ""}}, std::nullopt},
      {"remove, insert, cancel", "old", {{'r', ""}, {'i', "1"}, {'c', ""}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.before) {
      f.tran.Trie("t")->Add(B("k"), B(*c.before));
      f.tran.Trie("t")->Commit();
    }
    for (const Op& op : c.ops) {
      if (op.kind == 'i') {
        f.sorter.Insert("t", B("k"), B(op.value));
      } else if (op.kind == 'r') {
        f.sorter.Remove("t", B("k"));
      } else {
        f.sorter.CancelInsertOrRemove("t", B("k"));
      }
    }
    f.sorter.Flush();
    // A full flush that succeeds leaves nothing pending, whatever the sequence was.
    EXPECT_FALSE(f.sorter.IsUsed());
    const std::optional<NBytes> stored = f.tran.Stored("t", B("k"));
    // This has to be an ASSERT: it leaves the test on a mismatch, so `*c.after` below is read only
    // when it holds a value.
    ASSERT_EQ(stored.has_value(), c.after.has_value());
    if (stored) {
      EXPECT_EQ(*stored, NBytes(B(*c.after)));
    }
  }
}

// Once a one-table flush has run, a cancelled insert may have an earlier version already in the
// table, so dropping the pending insert is not enough. Here "1" is stored by the first flush;
// cancelling "2" must also take "1" out, or the key would survive the cancel.
TEST(RandomKeySorter, AfterAOneTableFlushACancelAlsoRemovesWhatItCancels) {
  Fixture f;
  f.sorter.Insert("t", B("k"), B("1"));
  f.sorter.Flush("t");  // "k" is in the table now
  EXPECT_TRUE(f.sorter.WasAutomaticallyFlushed());
  EXPECT_EQ(f.tran.Stored("t", B("k")), NBytes(B("1")));
  f.sorter.Insert("t", B("k"), B("2"));
  f.sorter.CancelInsertOrRemove("t", B("k"));
  f.sorter.Flush();
  EXPECT_EQ(f.tran.Stored("t", B("k")), std::nullopt);
  // The full flush ends the special treatment of cancels by clearing the mark.
  EXPECT_FALSE(f.sorter.WasAutomaticallyFlushed());
}

// Two rules are checked through the request log: removes run first across tables, and a table once
// taken is not requested again.
TEST(RandomKeySorter, RemovesOfEveryTableComeBeforeInsertsOfAnyTable) {
  Fixture f;
  f.tran.Trie("b")->Add(B("x"), B("old"));
  f.sorter.Insert("a", B("k"), B("1"));
  f.sorter.Insert("b", B("y"), B("2"));
  f.sorter.Remove("b", B("x"));
  EXPECT_TRUE(f.tran.fetched.empty());  // buffering reserves nothing
  f.sorter.Flush();
  // "a" was buffered first, yet "b" is requested first because it has the only remove. The insert
  // phase then asks for "a" and reuses "b", which gives two requests and not three.
  EXPECT_EQ(f.tran.fetched, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(f.tran.Stored("a", B("k")), NBytes(B("1")));
  EXPECT_EQ(f.tran.Stored("b", B("y")), NBytes(B("2")));
  EXPECT_EQ(f.tran.Stored("b", B("x")), std::nullopt);

  // A later commit takes the same tables without asking again; a table whose only insert
  // was cancelled is not taken at all.
  f.sorter.Insert("a", B("k2"), B("3"));
  f.sorter.Insert("c", B("z"), B("4"));
  f.sorter.CancelInsertOrRemove("c", B("z"));
  f.sorter.Flush();
  // The log is unchanged after the second flush: "a" was kept from the first one, and "c" had no
  // operation left to apply.
  EXPECT_EQ(f.tran.fetched, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(f.tran.Stored("a", B("k2")), NBytes(B("3")));
}

TEST(RandomKeySorter, ARefusedTableStopsTheFlushAndKeepsItsPhasePending) {
  // Inserts into two tables, only one of them may be written (the reservation's rule for a
  // table that was not reserved ahead): the second one fails at commit, naming it.
  Fixture f;
  // One table may be registered, so the insert phase gets through "a" and is refused at "b".
  f.tran.maxTables = 1;
  f.sorter.Insert("a", B("k"), B("1"));
  f.sorter.Insert("b", B("k"), B("2"));
  try {
    f.sorter.Flush();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("\"b\""), std::string::npos);
  }
  // The failed flush must not count as done; otherwise the insert into "b" would be lost without a
  // trace.
  EXPECT_TRUE(f.sorter.IsUsed());
  EXPECT_EQ(f.tran.Stored("a", B("k")), NBytes(B("1")));  // applied before the error
  // The lookup takes the key as hex text: "k" is the byte 0x6B. Finding the value shows that the
  // insert into "b" is still buffered.
  EXPECT_EQ(f.sorter.TryGetValueByKey("b", "6B"), NBytes(B("2")));

  f.tran.maxTables.reset();
  // With the limit gone, flushing again is enough to finish; the caller doesn't buffer the insert
  // a second time.
  f.sorter.Flush();
  EXPECT_FALSE(f.sorter.IsUsed());
  EXPECT_EQ(f.tran.Stored("b", B("k")), NBytes(B("2")));
}

// The flush stops inside the remove phase: "x" is removed from "a", then "b" is refused. The next
// flush has to repeat the whole remove phase, including the part already applied, before the
// inserts run.
TEST(RandomKeySorter, AnInterruptedRemovePhaseIsAppliedAgainWithTheInserts) {
  Fixture f;
  f.tran.Trie("a")->Add(B("x"), B("old"));
  f.tran.maxTables = 1;
  f.sorter.Remove("a", B("x"));
  f.sorter.Remove("b", B("y"));
  f.sorter.Insert("a", B("n"), B("1"));
  EXPECT_THROW(f.sorter.Flush(), std::runtime_error);
  EXPECT_EQ(f.tran.Stored("a", B("x")), std::nullopt);
  EXPECT_EQ(f.tran.Stored("a", B("n")), std::nullopt);  // inserts never started

  // Putting "x" back makes the repetition visible. If the remove on "a" had been dropped after its
  // first run, "again" would still be there at the end.
  f.tran.Trie("a")->Add(B("x"), B("again"));  // the pending remove still stands
  f.tran.maxTables.reset();
  f.sorter.Flush();
  EXPECT_EQ(f.tran.Stored("a", B("x")), std::nullopt);
  EXPECT_EQ(f.tran.Stored("a", B("n")), NBytes(B("1")));
}

// The lookup matches the exact key text: two uppercase hex digits per byte, so {0x0A, 0xB0} is
// found as "0AB0".
TEST(RandomKeySorter, PendingInsertsAreFoundByTheirKeyTextUntilFlushed) {
  Fixture f;
  f.sorter.Insert("t", Bytes{0x0A, 0xB0}, B("v"));
  // The empty key is a valid key, and its text is the empty string.
  f.sorter.Insert("t", Bytes{}, B("empty key"));
  f.sorter.Remove("t", Bytes{0x01});
  struct Case {
    const char* table;
    const char* keyText;
    NBytes value;
  };
  // Lowercase digits, an odd number of digits, a trailing space and a non-hex letter give no value
  // instead of an error. "01" gives none because its pending operation is a remove.
  const Case cases[] = {
      {"t", "0AB0", B("v")},       {"t", "", B("empty key")},    {"t", "0ab0", std::nullopt},
      {"t", "0AB", std::nullopt},  {"t", "0AB0 ", std::nullopt}, {"t", "01", std::nullopt},
      {"u", "0AB0", std::nullopt}, {"t", "0G", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyText);
    EXPECT_EQ(f.sorter.TryGetValueByKey(c.table, c.keyText), c.value);
  }
  f.sorter.Flush();
  // After the flush the value is found in the table and no longer in the buffer.
  EXPECT_EQ(f.sorter.TryGetValueByKey("t", "0AB0"), std::nullopt);
  EXPECT_EQ(f.tran.Stored("t", Bytes{0x0A, 0xB0}), NBytes(B("v")));
}

// Expected bytes follow big-endian order, and signed numbers have their sign bit flipped so that
// negatives sort before positives: int32 5 becomes 80 00 00 05 and int64 -1 becomes 7F followed by
// seven FF bytes.
TEST(RandomKeySorter, KeysAndValuesAreStoredInTheirKeyEncodings) {
  Fixture f;
  f.sorter.Insert("t", int32_t{5}, int64_t{-1});
  f.sorter.Insert("t", std::string("abc"), uint16_t{0x0102});
  f.sorter.Insert("t", std::optional<Bytes>(Bytes{7}), std::optional<Bytes>());
  f.sorter.Flush();
  EXPECT_EQ(f.tran.Stored("t", test::Hex("80 00 00 05")),
            NBytes(test::Hex("7F FF FF FF FF FF FF FF")));
  EXPECT_EQ(f.tran.Stored("t", B("abc")), NBytes(test::Hex("01 02")));
  // The outer optional is set and the inner value is null: a null value is stored as a row and is
  // not treated as a missing key.
  EXPECT_EQ(f.tran.Stored("t", Bytes{7}), std::optional<NBytes>(NBytes()));
}

// A refused call must throw before it changes the buffer, so that the sorter stays unused and a
// later flush requests no table.
TEST(RandomKeySorter, RefusedKeysAndValuesBufferNothing) {
  Fixture f;
  try {
    f.sorter.Insert("t", std::optional<Bytes>(), B("v"));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "RandomKeySorter, key can't be null");
  }
  EXPECT_THROW(f.sorter.Remove("t", std::optional<std::string>()), std::runtime_error);
  EXPECT_THROW(f.sorter.Insert("t", static_cast<const char*>(nullptr), B("v")), std::runtime_error);
  try {
    // The key is fine here and the value is refused, so this also covers a failure halfway through
    // the arguments.
    f.sorter.Insert("t", B("k"), true);  // bool has a value encoding but no key encoding
    FAIL();
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(), eQuarnelExceptions::UNSUPPORTED_DATATYPE);
  }
  EXPECT_FALSE(f.sorter.IsUsed());
  EXPECT_EQ(f.sorter.PendingCount("t"), 0);
  f.sorter.Flush();
  EXPECT_TRUE(f.tran.fetched.empty());
}

// A table counts as switched off only once its reservation has succeeded, so a failed call can be
// repeated, while a call after a success does nothing.
TEST(RandomKeySorter, OverwritingIsSwitchedOffOncePerTable) {
  Fixture f;
  f.tran.maxTables = 0;  // the first reservation fails
  EXPECT_THROW(f.sorter.TablesWithOverwriteIsNotAllowed("t"), std::runtime_error);
  EXPECT_TRUE(f.tran.Trie("t")->OverWriteIsAllowed);
  f.tran.maxTables.reset();
  f.sorter.TablesWithOverwriteIsNotAllowed("t");  // tried again after the failure
  EXPECT_FALSE(f.tran.Trie("t")->OverWriteIsAllowed);
  // Switched back on by hand: if the next call still acted on the table, the flag would become
  // false again.
  f.tran.Trie("t")->OverWriteIsAllowed = true;
  f.sorter.TablesWithOverwriteIsNotAllowed("t");
  EXPECT_TRUE(f.tran.Trie("t")->OverWriteIsAllowed);
  // One entry is the refused request and one the successful retry; the third call made no request.
  EXPECT_EQ(f.tran.fetched, (std::vector<std::string>{"t", "t"}));
}

TEST(RandomKeySorter, CountsPendingOperationsPerTable) {
  Fixture f;
  f.sorter.Insert("t", B("a"), B("1"));
  f.sorter.Insert("t", B("a"), B("2"));
  f.sorter.Insert("t", B("b"), B("3"));
  f.sorter.CancelInsertOrRemove("t", B("b"));  // cancels one insert
  f.sorter.Remove("u", B("c"));
  // Operations are counted, not distinct keys: three inserts, including the repeated one on "a",
  // less the one cancelled make 2.
  EXPECT_EQ(f.sorter.PendingCount("t"), 2);
  EXPECT_EQ(f.sorter.PendingCount("u"), 1);
  f.sorter.Flush("u");
  EXPECT_EQ(f.sorter.PendingCount("u"), 0);
  f.sorter.Flush();
  EXPECT_EQ(f.sorter.PendingCount("t"), 0);
}

// ---- model: random operations on two tables against what each sequence must leave

class Model {
 public:
  void Insert(const std::string& t, const Bytes& k, const Bytes& v) {
    // Operations are appended and not merged, because Apply needs the history of a key and not
    // just its last operation.
    batch_[t][k].push_back({true, v, false});
    used_ = true;
  }
  // A remove always takes effect on the table (the last word wins).
  void Remove(const std::string& t, const Bytes& k) {
    batch_[t][k].push_back({false, {}, true});
    used_ = true;
  }
  // A cancel takes effect on the table unless it only cancels the insert just before it
  // (and no one-table flush ran since the last full flush).
  void Cancel(const std::string& t, const Bytes& k) {
    auto& ops = batch_[t][k];
    // After insert, cancel, cancel the first cancel is ineffective, but the second no longer
    // follows an insert and so removes the key from the table.
    const bool effective = autoFlushed_ || ops.empty() || !ops.back().insert;
    // Recorded even when ineffective: as the last operation it hides the cancelled insert from
    // Pending and keeps Apply from storing it.
    ops.push_back({false, {}, effective});
    used_ = true;
  }
  // Sets the mark even if the table had nothing buffered, and leaves `used_` alone, so a later
  // full flush still runs and clears the mark if anything was buffered since the last one.
  void Flush(const std::string& t) {
    Apply(t);
    autoFlushed_ = true;
  }
  // A full flush with nothing buffered since the last one changes nothing, not even the
  // one-table flush mark.
  void Flush() {
    if (!used_) return;
    for (auto& [t, keys] : batch_) Apply(t);
    autoFlushed_ = false;
    used_ = false;
  }
  // Looks at the last operation alone: a remove or cancel after an insert means that no value is
  // pending.
  std::optional<Bytes> Pending(const std::string& t, const Bytes& k) {
    const auto& ops = batch_[t][k];
    if (ops.empty() || !ops.back().insert) return std::nullopt;
    return ops.back().value;
  }
  std::map<std::string, std::map<Bytes, Bytes>> content;

 private:
  struct Op {
    bool insert;
    Bytes value;
    bool effective;
  };
  // A final insert settles the outcome by itself. Otherwise one effective remove anywhere in the
  // history erases the key: for remove, insert, cancel the cancel is ineffective, yet the first
  // remove still counts.
  void Apply(const std::string& t) {
    for (auto& [k, ops] : batch_[t]) {
      // Pending creates empty histories just by looking a key up, and `back()` on an empty vector
      // is undefined.
      if (ops.empty()) continue;
      if (ops.back().insert) {
        content[t][k] = ops.back().value;
      } else {
        for (const Op& op : ops) {
          if (!op.insert && op.effective) content[t].erase(k);
        }
      }
    }
    batch_[t].clear();
  }
  // Table, then key, then the operations in call order since that table was last flushed.
  std::map<std::string, std::map<Bytes, std::vector<Op>>> batch_;
  bool autoFlushed_ = false;
  bool used_ = false;
};

TEST(RandomKeySorter, RandomOperationsLeaveWhatTheModelPredicts) {
  const std::vector<std::string> tables = {"A", "B"};
  // Chosen for edge cases: a key that is a prefix of another, a high first byte, a trailing zero
  // byte and the empty key. So few keys make repeated operations on one key frequent.
  const std::vector<Bytes> keys = {{0x01}, {0x01, 0x02}, {0x02}, {0xFF}, {0x10, 0x00}, {}};
  for (uint64_t seed : test::Seeds(20)) {
    test::PrintSeed("sorter", seed);
    std::mt19937_64 rng(seed);
    Fixture f;
    Model model;
    for (const std::string& t : tables) {
      for (const Bytes& k : keys) {
        // About half of the keys exist beforehand, so removes and cancels meet both stored and
        // missing keys.
        if (rng() % 2) continue;
        const Bytes v{static_cast<uint8_t>(rng())};
        f.tran.Trie(t)->Add(k, v);
        model.content[t][k] = v;
      }
    }
    // The ASSERTs leave just this lambda, not the test; the HasFatalFailure check in the step loop
    // is what stops the run.
    auto check = [&](int step) {
      for (const std::string& t : tables) {
        for (const Bytes& k : keys) {
          const std::optional<NBytes> stored = f.tran.Stored(t, k);
          const auto it = model.content[t].find(k);
          ASSERT_EQ(stored.has_value(), it != model.content[t].end())
              << "step " << step << " table " << t << " key " << test::ToHex(k);
          if (stored) {
            ASSERT_EQ(*stored, NBytes(it->second)) << "step " << step << " key " << test::ToHex(k);
          }
        }
      }
    };
    for (int step = 0; step < 300; ++step) {
      const std::string& t = tables[rng() % tables.size()];
      const Bytes& k = keys[rng() % keys.size()];
      // Out of ten draws, four insert, two remove, and one each cancels, flushes one table,
      // flushes everything and looks up a pending value. Several operations thus pile up between
      // flushes.
      switch (rng() % 10) {
        case 0:
        case 1:
        case 2:
        case 3: {
          Bytes v(rng() % 3, static_cast<uint8_t>(rng()));
          f.sorter.Insert(t, k, v);
          model.Insert(t, k, v);
          break;
        }
        case 4:
        case 5:
          f.sorter.Remove(t, k);
          model.Remove(t, k);
          break;
        case 6:
          f.sorter.CancelInsertOrRemove(t, k);
          model.Cancel(t, k);
          break;
        case 7:
          f.sorter.Flush(t);
          model.Flush(t);
          check(step);
          break;
        case 8:
          f.sorter.Flush();
          model.Flush();
          check(step);
          break;
        default: {
          const std::optional<Bytes> pending = model.Pending(t, k);
          // Looks into the buffer, not the table: a key that is stored but has no pending insert
          // must give null.
          ASSERT_EQ(f.sorter.TryGetValueByKey(t, BytesProcessing::ToBytesString(k)),
                    pending ? NBytes(*pending) : NBytes())
              << "step " << step;
        }
      }
      if (HasFatalFailure()) return;
    }
    f.sorter.Flush();
    model.Flush();
    // Step -1 in a failure message marks this final comparison after the loop.
    check(-1);
  }
}

}  // namespace
}  // namespace quarnel
