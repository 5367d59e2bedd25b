// A nested table through its public handle against a model: seeded random inserts, value
// parts, removes and key changes of plain rows; rows carrying tables nested in them (reached
// through GetTable and through Row::GetTable, moved by key changes and growing values); data
// blocks written anew and in place; commits, rollbacks and reopens. After every step the writer's
// view, the committed view, ranges in both directions, the nested tables and the blocks are
// compared with the model, and now and then another thread reads the last commit. QV_SEED
// replays a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/Quarnel.h"
#include "support/engine/Seeds.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using S = std::string;
using Kid = std::map<int, S>;

struct Model {
  std::map<S, Bytes> plain;   // plain rows and their values
  std::map<S, Kid> carriers;  // rows whose slot 0 holds a table, and its rows
  std::map<S, Bytes> blocks;  // rows whose value is a block reference, and the block
  std::vector<S> Keys() const {
    std::vector<S> k;
    for (auto& [key, v] : plain) k.push_back(key);
    for (auto& [key, v] : carriers) k.push_back(key);
    for (auto& [key, v] : blocks) k.push_back(key);
    std::sort(k.begin(), k.end());
    return k;
  }
};

struct Rng {
  std::mt19937_64 g;
  uint64_t Below(uint64_t n) { return g() % n; }
  S Plain() {
    S k(1 + Below(2), 'a');
    for (char& c : k) c = static_cast<char>('a' + Below(4));
    return k;
  }
  S Carrier() { return "C" + std::to_string(Below(3)); }
  S Block() { return "B" + std::to_string(Below(3)); }
  Bytes Data(size_t max) {
    Bytes b(Below(max + 1));
    for (uint8_t& x : b) x = static_cast<uint8_t>(g());
    return b;
  }
};

std::vector<S> KeysOf(const RowRange<S, Bytes>& r) {
  std::vector<S> out;
  for (auto& row : r) out.push_back(row.Key());
  return out;
}

// The committed state as another transaction on another thread sees it.
void CheckFromAnotherThread(TestDb& db, const Model& committed, const std::string& where) {
  std::thread([&] {
    Transaction other = db.Engine().GetTransaction();
    NestedTableHandle a = other.SelectTable("m", 1, 0);
    EXPECT_EQ(KeysOf(a.SelectForward<S, Bytes>()), committed.Keys()) << where;
    for (auto& [c, kid] : committed.carriers) {
      EXPECT_EQ((a.Select<S, Bytes>(c).GetTable(0).SelectDictionary<Kid>()), kid) << where;
    }
  }).join();
}

void RunModel(uint64_t seed) {
  Rng rng{std::mt19937_64(seed)};
  TestDb db;
  std::unique_ptr<Transaction> t;
  std::optional<NestedTableHandle> a;
  auto open = [&] {
    t = std::make_unique<Transaction>(db.Engine().GetTransaction());
    t->SynchronizeTables({"m"});
    a.emplace(t->InsertTable("m", 1, 0));
  };
  open();
  t->Commit();
  Model pending, committed;
  for (int step = 0; step < 150; ++step) {
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const uint64_t op = rng.Below(20);
    if (op < 3) {
      const S k = rng.Plain();
      const Bytes v = rng.Data(40);
      a->Insert(k, v);
      pending.plain[k] = v;
    } else if (op < 5) {
      const S k = rng.Plain();
      const Bytes v = rng.Data(10);
      const uint32_t at = static_cast<uint32_t>(rng.Below(20));
      a->InsertPart(k, v, at);
      Bytes& m = pending.plain[k];
      if (m.size() < at + v.size()) m.resize(at + v.size(), 0);
      std::copy(v.begin(), v.end(), m.begin() + at);
    } else if (op < 6) {
      const S k = rng.Plain();
      EXPECT_EQ(a->RemoveKey(k).wasRemoved, pending.plain.erase(k) == 1) << where;
    } else if (op < 7) {
      const S from = rng.Plain(), to = rng.Plain();
      const bool had = pending.plain.count(from) == 1;
      EXPECT_EQ(a->ChangeKey(from, to).wasChanged, had) << where;
      if (had && from != to) {
        pending.plain[to] = pending.plain[from];
        pending.plain.erase(from);
      }
    } else if (op < 10) {
      // A row of a carried table, through GetTable or through the carrier's row.
      const S c = rng.Carrier();
      const int k = static_cast<int>(rng.Below(10));
      const bool viaRow = rng.Below(2) == 0 && pending.carriers.count(c) == 1;
      NestedTableHandle kid = viaRow ? a->Select<S, Bytes>(c).GetTable(0) : a->GetTable(c, 0);
      ASSERT_TRUE(kid.IsWritable()) << where;
      Kid& m = pending.carriers[c];
      if (rng.Below(4) == 0) {
        kid.RemoveKey(k);
        m.erase(k);
      } else {
        const S v = std::to_string(rng.Below(1000));
        kid.Insert(k, v);
        m[k] = v;
      }
    } else if (op < 11) {
      // Carried tables move with their row's key.
      const S from = rng.Carrier(), to = rng.Carrier();
      const bool had = pending.carriers.count(from) == 1;
      EXPECT_EQ(a->ChangeKey(from, to).wasChanged, had) << where;
      if (had && from != to) {
        pending.carriers[to] = pending.carriers[from];
        pending.carriers.erase(from);
      }
    } else if (op < 12) {
      // A part past the slot grows (and may move) the carrier's value; the table stays.
      const S c = rng.Carrier();
      a->InsertPart(c, rng.Data(200), 64 + static_cast<uint32_t>(rng.Below(100)));
      pending.carriers[c];  // a missing carrier is made with an empty slot
    } else if (op < 13) {
      const S c = rng.Carrier();
      a->RemoveKey(c);
      pending.carriers.erase(c);
    } else if (op < 15) {
      const S b = rng.Block();
      Bytes data = rng.Data(300);
      data.push_back(1);
      std::optional<DataBlockRef> previous;
      if (pending.blocks.count(b) == 1 && rng.Below(2) == 0) {
        previous = DataBlockRef::Parse(a->Select<S, Bytes>(b).Value());
      }
      const DataBlockRef ref = a->InsertDataBlock(previous, data);
      if (previous && previous->capacity >= data.size()) {
        EXPECT_EQ(ref.position, previous->position) << where;  // rewritten in place
      }
      a->Insert(b, ref.ToBytes());
      pending.blocks[b] = data;
    } else if (op < 16) {
      const S b = rng.Block();
      a->RemoveKey(b);
      pending.blocks.erase(b);
    } else if (op < 18) {
      t->Commit();
      committed = pending;
    } else if (op < 19) {
      t->Rollback();
      pending = committed;
    } else {
      t->Commit();
      committed = pending;
      a.reset();
      t.reset();
      db.Reopen();
      open();
    }

    // The writer's view, then the last commit.
    std::vector<S> keys = pending.Keys();
    ASSERT_EQ(KeysOf(a->SelectForward<S, Bytes>()), keys) << where;
    ASSERT_EQ(a->Count(), keys.size()) << where;
    for (auto& row : a->SelectBackward<S, Bytes>()) {
      if (auto it = pending.plain.find(row.Key()); it != pending.plain.end()) {
        ASSERT_EQ(row.Value(), it->second) << where << " key " << row.Key();
      }
    }
    std::vector<S> old = committed.Keys();
    std::reverse(old.begin(), old.end());
    ASSERT_EQ(KeysOf(a->SelectBackward<S, Bytes>(AsReadVisibilityScope)), old) << where;

    // A range with random bounds in both directions.
    S lo = rng.Plain(), hi = rng.Plain();
    if (hi < lo) std::swap(lo, hi);
    std::vector<S> in;
    for (const S& k : keys) {
      if (k >= lo && k <= hi) in.push_back(k);
    }
    ASSERT_EQ(KeysOf(a->SelectForwardFromTo<S, Bytes>(lo, true, hi, true)), in) << where;
    std::reverse(in.begin(), in.end());
    ASSERT_EQ(KeysOf(a->SelectBackwardFromTo<S, Bytes>(hi, true, lo, true)), in) << where;

    for (auto& [c, kid] : pending.carriers) {
      ASSERT_EQ((a->SelectDictionary<Kid>(c, 0)), kid) << where << " carrier " << c;
    }
    for (auto& [b, data] : pending.blocks) {
      auto row = a->Select<S, Bytes>(b);
      ASSERT_EQ(row.GetDataBlock(0), data) << where << " block " << b;
      ASSERT_EQ(a->SelectDataBlock(DataBlockRef::Parse(row.Value())), data) << where;
    }
    if (step % 25 == 24) CheckFromAnotherThread(db, committed, where);
  }
}

TEST(NestedTableModel, AgainstMaps) {
  for (uint64_t seed : Seeds(3)) {
    PrintSeed("NestedTableModel", seed);
    RunModel(seed);
  }
}

}  // namespace
}  // namespace quarnel
