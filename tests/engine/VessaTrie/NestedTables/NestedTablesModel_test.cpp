// Seeded scripts against a std::map model, two levels: opens, nested writes, parent
// writes that move or rewrite values, key changes, closes before commits, kept
// handles, both commit kinds, rollbacks, failures injected in commits and reopens.
// After every step the writer's view and a reader's committed view equal the model.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

#include "VessaTrie/NestedTables/NestedTable.h"
#include "VessaTrie/OTrie.h"
#include "support/engine/Seeds.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;
using test::VectorStorage;

using Rows = std::map<Bytes, Bytes>;
struct Table {
  Rows rows;   // nested key "c" carries the level-2 table; its value is not compared
  Rows child;  // table 0 of "c", when "c" exists
  // Compares member by member. The ASSERT_EQ calls on whole models in RunScript depend on this and
  // on the one in Parent.
  bool operator==(const Table&) const = default;
};
struct Parent {
  uint32_t length = 0;
  std::map<uint32_t, Table> slots;  // 0 and 1, where the value holds them
  bool operator==(const Parent&) const = default;
};
using Model = std::map<Bytes, Parent>;

const Bytes kC = B("c");

// Lengthens a value in the model and adds the slots that now fit: 64 bytes hold slot 0, 128 hold
// both. It does not shrink a value, and try_emplace leaves the rows of existing slots as they are.
void Grow(Parent& p, uint32_t length) {
  p.length = std::max(p.length, length);
  for (uint32_t s = 0; s < 2; ++s) {
    if (p.length >= 64 * (s + 1)) p.slots.try_emplace(s);
  }
}

// What the trie shows, through read-only opens (the writer's view on the writer's
// thread, the committed view on others).
Table ReadTable(NestedTable& t) {
  Table out;
  for (NestedRow& r : t.SelectForward().ToVector()) {
    // The value of "c" holds the level-2 table's slot, whose bytes the model does not know, so it
    // is blanked and the child's rows are compared instead.
    out.rows[*r.Key()] = *r.Key() == kC ? Bytes{} : r.Value().value_or(Bytes{});
  }
  if (out.rows.count(kC)) {
    auto child = t.GetTable(kC, 0);
    for (NestedRow& r : child->SelectForward().ToVector()) out.child[*r.Key()] = *r.Value();
    child->CloseTable();
  }
  return out;
}

// writersView steers only the reads of the parent row. The nested opens take no view and go by the
// calling thread, so the flag has to fit the thread this runs on.
Model Observe(const std::shared_ptr<OTrie>& master, const std::vector<Bytes>& parents,
              bool writersView) {
  Model m;
  for (const Bytes& k : parents) {
    OTrieRow row = master->GetKey(k, writersView ? TrieView::Writer() : TrieView::Committed(),
                                  ValuesLoading::Lazy);
    if (!row.Exists()) continue;
    row.GetPartialValue(0, 1, !writersView);
    Parent& p = m[k];
    p.length = row.ValueFullLength;
    for (uint32_t s = 0; s < 2; ++s) {
      auto t = master->GetTable(k, s, false);
      // A slot that exists but is empty still gets an entry in the result, so the comparison also
      // covers which slots exist.
      if (!t->Exists()) continue;
      p.slots[s] = ReadTable(*t);
      t->CloseTable();
    }
  }
  return m;
}

Model Normalised(Model m) {
  for (auto& [k, p] : m) {
    for (auto& [s, t] : p.slots) {
      if (t.rows.count(kC)) t.rows[kC] = Bytes{};
    }
  }
  return m;
}

// Handles kept open across steps, keyed by parent key and slot. Whatever replaces or removes a
// parent's value must also drop its handles here, or a later step would write through a stale one.
struct Handles {
  std::map<std::pair<Bytes, uint32_t>, std::shared_ptr<NestedTable>> level1;
  std::map<std::pair<Bytes, uint32_t>, std::shared_ptr<NestedTable>> level2;  // table 0 of "c"
  void DropKey(const Bytes& k) {
    for (auto* m : {&level1, &level2}) {
      for (auto it = m->begin(); it != m->end();) {
        // The comma operator closes the table first, then erases the entry and moves on to the
        // next.
        it = it->first.first == k ? (it->second->CloseTable(), m->erase(it)) : std::next(it);
      }
    }
  }
  // The handles themselves stay open and only their keys change; map keys are const, so both maps
  // are rebuilt. Call DropKey(to) first, or entries of the two parents could collide and one
  // handle would be overwritten without being closed.
  void Rekey(const Bytes& from, const Bytes& to) {
    for (auto* m : {&level1, &level2}) {
      std::map<std::pair<Bytes, uint32_t>, std::shared_ptr<NestedTable>> next;
      for (auto& [k, h] : *m) next[{k.first == from ? to : k.first, k.second}] = h;
      m->swap(next);
    }
  }
  void CloseAll() {
    for (auto* m : {&level1, &level2}) {
      for (auto& [k, h] : *m) h->CloseTable();
      m->clear();
    }
  }
};

// Runs random steps on trie and model side by side. pending mirrors the uncommitted state and
// committed the last commit; each step updates them by hand, then both views are compared.
void RunScript(uint64_t seed, int steps) {
  std::mt19937_64 rng(seed);
  auto R = [&](uint32_t n) { return uint32_t(rng() % n); };
  test::VectorTrie vt = test::NewVectorTrie();
  const auto files = vt.storage->GetFiles();
  std::shared_ptr<OTrie> master = vt.trie;
  const std::vector<Bytes> parents{B("p0"), B("p1"), B("p2")};
  Model committed, pending;
  Handles handles;

  // Returns the kept handle or opens one for writing. Opening makes the parent's value long enough
  // for the slot, so the model grows too: slot 1 needs 128 bytes, which also brings slot 0 into
  // being.
  auto handle1 = [&](const Bytes& k, uint32_t s) -> NestedTable& {
    auto& h = handles.level1[{k, s}];
    if (!h) h = master->GetTable(k, s, true);
    Grow(pending[k], 64 * (s + 1));
    return *h;
  };

  for (int step = 0; step < steps; ++step) {
    const Bytes k = parents[R(3)];
    const uint32_t s = R(2);
    const Bytes rowKey = B("r" + std::to_string(R(5)));
    std::string what;
    switch (R(16)) {
      case 0:
      case 1:
      case 2: {
        what = "nested insert";
        const Bytes v(1 + R(30), uint8_t('a' + R(26)));
        handle1(k, s).Insert(rowKey, v);
        pending[k].slots[s].rows[rowKey] = v;
        break;
      }
      case 3: {
        what = "nested remove";
        // Even when the row is missing, handle1 has opened the table, so parent and slot now exist
        // in the model.
        handle1(k, s).RemoveKey(rowKey);
        pending[k].slots[s].rows.erase(rowKey);
        break;
      }
      case 4: {
        what = "level-2 insert";
        NestedTable& t = handle1(k, 0);
        auto& h = handles.level2[{k, 0}];
        if (!h) h = t.GetTable(kC, 0);
        Table& mt = pending[k].slots[0];
        mt.rows.try_emplace(kC);
        const Bytes v(1 + R(10), uint8_t('A' + R(26)));
        h->Insert(rowKey, v);
        mt.child[rowKey] = v;
        break;
      }
      case 5: {
        what = "parent partial write that moves";
        // The write begins right after the two slots, so their rows and the open handles must stay
        // valid while the value changes its length.
        master->AddPartially(k, Bytes(100 + R(400), 0), 128);
        Grow(pending[k], 128);
        break;
      }
      case 6: {
        what = "parent whole rewrite";
        // 0, 1 or 2 slots, giving a value of 0, 64 or 128 bytes. With 0 the parent still exists in
        // the model, just without tables.
        const uint32_t slots = R(3);
        master->Add(k, Bytes(64 * slots, 0));
        handles.DropKey(k);
        Parent p;
        Grow(p, 64 * slots);
        p.length = 64 * slots;
        pending[k] = p;
        break;
      }
      case 7: {
        what = "parent remove";
        master->Remove(k);
        handles.DropKey(k);
        pending.erase(k);
        break;
      }
      case 8: {
        const Bytes to = parents[R(3)];
        // Changing a key to itself or changing a missing key is skipped; the views are still
        // compared after the switch.
        if (to == k || !pending.count(k)) break;
        what = "parent key change";
        master->ChangeKey(k, to);
        // The target's old value is replaced, so its handles go first; those of k then move to the
        // new key.
        handles.DropKey(to);
        handles.Rekey(k, to);
        pending[to] = pending[k];
        pending.erase(k);
        break;
      }
      case 9:
      case 10: {
        what = "close a handle";
        if (handles.level1.empty()) break;
        auto it = std::next(handles.level1.begin(), R(uint32_t(handles.level1.size())));
        // Only the level-1 handle closes. pending is left alone, because rows written through it
        // must outlive the handle, and a level-2 handle under it stays open.
        it->second->CloseTable();
        handles.level1.erase(it);
        break;
      }
      case 11:
      case 12: {
        what = R(2) ? "commit" : "two-phase commit";
        // The handles stay open over the commit, so later steps write through handles from before
        // it.
        if (what == "commit") {
          master->Commit();
        } else {
          master->ITRCommit();
          master->ITRCommitFinished();
        }
        committed = pending;
        break;
      }
      case 13: {
        what = "rollback";
        // Half of the rollbacks come after the first commit phase, which must be undone as well.
        if (R(2)) {
          master->RollBack();
        } else {
          master->ITRCommit();
          master->ITRRollBack();
        }
        pending = committed;
        handles.CloseAll();
        break;
      }
      case 14: {
        what = "failing commit";
        vt.storage->SetHook([](VectorStorage::Op op) {
          if (op == VectorStorage::Op::Commit) throw std::runtime_error("injected");
        });
        bool threw = false;
        try {
          master->Commit();
        } catch (...) {
          threw = true;
        }
        vt.storage->SetHook(nullptr);
        // No RollBack call follows: the failed commit itself has to leave the last committed
        // state. If nothing was thrown, the storage commit was not reached.
        if (threw) {
          pending = committed;
          handles.CloseAll();
        } else {
          committed = pending;  // nothing was modified
        }
        break;
      }
      case 15: {
        what = "reopen";
        // Handles and trie are closed before the same files are opened again. Uncommitted writes
        // are lost, so pending falls back to committed.
        handles.CloseAll();
        master->Dispose();
        master.reset();
        vt = test::ReopenVectorTrie(files);
        master = vt.trie;
        pending = committed;
        break;
      }
    }
    // Both views equal the model (lengths compared only where the model tracks them).
    auto strip = [](Model m) {
      // Lengths are zeroed on both sides because the model keeps only a lower bound: after a
      // partial write it may say 128 while the value has 228 bytes or more.
      for (auto& [k, p] : m) p.length = 0;
      return Normalised(m);
    };
    // Right after a commit or rollback this thread may not be the writer, and its reads then show
    // the committed state.
    const bool writer = NestedTable::IsWriterThread(*master);
    const Model mine = strip(Observe(master, parents, writer));
    ASSERT_EQ(mine, strip(writer ? pending : committed))
        << "seed " << seed << " step " << step << " after " << what << " (own view)";
    Model theirs;
    // A second thread is needed because the view depends on the thread. It is joined at once, so
    // it does not run alongside the next step and theirs can be read without a lock.
    std::thread reader([&] { theirs = strip(Observe(master, parents, false)); });
    reader.join();
    ASSERT_EQ(theirs, strip(committed))
        << "seed " << seed << " step " << step << " after " << what << " (reader)";
  }
  handles.CloseAll();
  master->RollBack();
  master->Dispose();
}

TEST(NestedTablesModel, SeededScripts) {
  for (uint64_t seed : test::Seeds(6)) {
    test::PrintSeed("NestedTablesModel", seed);
    RunScript(seed, 250);
    // An ASSERT in RunScript leaves only that function, so the loop has to stop by itself.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quarnel
