// The text tables of a transaction against the in-memory model of the same interface: one
// seeded run of random operations on both (point reads and writes, the largest key, the three
// scans, data blocks with in-place rewrites and append-only tables, nested tables two levels
// deep, commits, rollbacks, reopens), every answer compared, and after each commit what a
// second transaction reads compared with the model's last commit.
#include "Transactions/TransactionTextTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Transactions/TransactionImpl.h"
#include "quarnel/Quarnel.h"
#include "support/engine/MemoryTextStore.h"
#include "support/engine/Seeds.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using Path = std::vector<std::pair<Bytes, uint32_t>>;
constexpr TextReadView kViews[] = {TextReadView::Transaction, TextReadView::Committed};

std::string Hex(ByteSpan b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}
std::string Show(const NBytes& b) { return b ? "[" + Hex(*b) + "]" : "none"; }

// Keys of rows that hold nested tables; their values are slot records, not compared.
bool IsParentKey(ByteSpan k) { return !k.empty() && k[0] >= 0xF0; }

std::string Row(ByteSpan k, ByteSpan v) {
  return Hex(k) + (IsParentKey(k) ? "" : "=" + Hex(v)) + " ";
}

std::string Name(const std::string& table, const std::vector<std::pair<Bytes, uint32_t>>& path) {
  std::string out = table;
  for (const auto& [k, slot] : path) out += "/" + Hex(k) + ":" + std::to_string(slot);
  return out;
}

// The answer of a call, or that it raised.
std::string Answer(const std::function<std::string()>& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    // The texts differ between the stores; shown to tell why a run diverged.
    if (std::getenv("QV_VERBOSE")) std::cerr << "raised: " << e.what() << "\n";
    return "raised";
  }
}

// A store behind the interface: the model or the engine.
class Store {
 public:
  virtual ~Store() = default;
  virtual ITextTransaction& Tx() = 0;
  // What a second transaction reads of `paths` of `table`, in both of its views.
  virtual std::string ReadFromAnotherTransaction(const std::string& table,
                                                 const std::vector<Path>& paths) = 0;
  // Closes and opens the store: what was not committed is gone.
  virtual void Reopen() = 0;
};

// The table at `path` as `tx` reads it in `view`; null when missing.
std::shared_ptr<ITextTable> Find(ITextTransaction& tx, const std::string& table, const Path& path,
                                 TextReadView view) {
  std::shared_ptr<ITextTable> t = tx.ReadTable(table);
  for (const auto& [key, slot] : path) {
    if (!t) break;
    t = t->SelectTable(key, slot, view);
  }
  return t;
}

std::string Dump(ITextTransaction& tx, const std::string& table, const std::vector<Path>& paths,
                 TextReadView view) {
  std::string out;
  for (const Path& p : paths) {
    std::shared_ptr<ITextTable> t = Find(tx, table, p, view);
    out += "|";
    if (!t) {
      out += "none";
      continue;
    }
    out += "max=" + Show(t->MaxKey(view)) + " ";
    t->SelectForwardStartsWith({}, view, [&](ByteSpan k, ByteSpan v) {
      out += Row(k, v);
      return true;
    });
  }
  return out;
}

class ModelStore final : public Store {
 public:
  ModelStore() : tx_(std::make_unique<MemoryTextTransaction>(db_)) {}
  ITextTransaction& Tx() override { return *tx_; }
  std::string ReadFromAnotherTransaction(const std::string& table,
                                         const std::vector<Path>& paths) override {
    // Another transaction reads the last commit in both views.
    const std::string committed = Dump(*tx_, table, paths, TextReadView::Committed);
    return committed + " / " + committed;
  }
  void Reopen() override { db_.Rollback(); }

 private:
  MemoryTextDatabase db_;
  std::unique_ptr<MemoryTextTransaction> tx_;
};

class EngineStore final : public Store {
 public:
  EngineStore() { Begin(); }
  ~EngineStore() override { End(); }
  ITextTransaction& Tx() override { return *tx_; }
  std::string ReadFromAnotherTransaction(const std::string& table,
                                         const std::vector<Path>& paths) override {
    std::string out;
    std::thread([&] {
      Transaction t = db_.Engine().GetTransaction();
      std::unique_ptr<ITextTransaction> tx = MakeTextTransaction(TransactionAccess::Of(t));
      out = Dump(*tx, table, paths, TextReadView::Transaction) + " / " +
            Dump(*tx, table, paths, TextReadView::Committed);
    }).join();
    return out;
  }
  void Reopen() override {
    End();
    db_.Reopen();
    Begin();
  }

 private:
  void Begin() {
    t_ = std::make_unique<Transaction>(db_.Engine().GetTransaction());
    tx_ = MakeTextTransaction(TransactionAccess::Of(*t_));
  }
  void End() {
    tx_.reset();
    t_.reset();
  }
  TestDb db_;
  std::unique_ptr<Transaction> t_;
  std::unique_ptr<ITextTransaction> tx_;
};

// A data block known in both stores: each store's own reference.
struct Block {
  Bytes ref[2];
  size_t size = 0;
  bool committed = false;  // its last write is committed
};

// The run: both stores driven alike, answers compared.
class ContractRun {
 public:
  explicit ContractRun(uint64_t seed) : rnd_(seed) {
    stores_[0] = std::make_unique<ModelStore>();
    stores_[1] = std::make_unique<EngineStore>();
    // Level one: parent keys F0 and F1, slots 0 and 1, in table "t"; level two below each.
    paths_.push_back({});
    for (uint8_t k : {0xF0, 0xF1})
      for (uint32_t s : {0u, 1u}) paths_.push_back({{Bytes{k}, s}});
    for (size_t i = 1, n = paths_.size(); i < n; ++i)
      for (uint8_t k : {0xF0, 0xF1})
        for (uint32_t s : {0u, 1u}) {
          Path p = paths_[i];
          p.push_back({Bytes{k}, s});
          paths_.push_back(p);
        }
    Same("start", [](Store& s) {
      ITextTransaction& tx = s.Tx();
      tx.SynchronizeTables({"t", "a"});
      std::shared_ptr<ITextTable> a = tx.WriteTable("a");
      a->Technical_SetTable_OverwriteIsNotAllowed();
      std::shared_ptr<ITextTable> n = a->InsertTable(Bytes{0xF0}, 0);
      n->Technical_SetTable_OverwriteIsNotAllowed();
      std::shared_ptr<ITextTable> t = tx.WriteTable("t");
      t->Insert(Bytes{0x10}, Bytes{1});
      // References that name no block: of another size, or at position zero.
      const Bytes made = t->InsertDataBlock(Bytes{1, 2, 3}, Bytes{9});
      const std::string blocks = Show(t->SelectDataBlock(made, TextReadView::Transaction)) +
                                 Show(t->SelectDataBlock(Bytes(5, 1), TextReadView::Transaction)) +
                                 Show(t->SelectDataBlock(Bytes(16, 0), TextReadView::Transaction));
      tx.Commit();
      const TextSearchSettings& c = tx.TextSettings();
      return blocks + std::to_string(c.QuantityOfWordsInBlock) + " " +
             std::to_string(c.MinimalBlockReservInBytes) + " " + std::to_string(c.MaximalWordSize) +
             " " + std::string(tx.TableExists("t") ? "t" : "") + (tx.TableExists("b") ? "b" : "") +
             (tx.ReadTable("b") ? "B" : "");
    });
  }

  void Step() {
    const int op = Pick(100);
    if (op < 22) {
      Write();
    } else if (op < 25) {
      RemoveParent();
    } else if (op < 30) {
      MakeTable();
    } else if (op < 50) {
      Read();
    } else if (op < 58) {
      SelectTable();
    } else if (op < 72) {
      DataBlock();
    } else if (op < 80) {
      Commit();
    } else if (op < 85) {
      Rollback();
    } else if (op < 87) {
      Reopen();
    } else {
      CompareAll();
    }
  }

  void Commit() {
    Same("commit", [](Store& s) {
      s.Tx().Commit();
      return std::string();
    });
    for (auto& [p, list] : blocks_)
      for (Block& b : list) b.committed = true;
    committedBlocks_ = blocks_;
    Same("another transaction", [this](Store& s) {
      return s.ReadFromAnotherTransaction("t", paths_) + s.ReadFromAnotherTransaction("a", aPaths_);
    });
  }

  void CompareAll() {
    for (TextReadView v : kViews) {
      Same("dump",
           [&](Store& s) { return Dump(s.Tx(), "t", paths_, v) + Dump(s.Tx(), "a", aPaths_, v); });
    }
  }

 private:
  using Call = std::function<std::string(Store&)>;

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd_); }

  // Runs `call` on both stores and expects the same answer.
  void Same(const std::string& what, const Call& call) {
    const std::string m = Answer([&] { return call(*stores_[0]); });
    const std::string e = Answer([&] { return call(*stores_[1]); });
    if (std::getenv("QV_VERBOSE")) std::cerr << step_ << " " << what << ": " << m << "\n";
    ASSERT_EQ(m, e) << "step " << step_ << ": " << what;
    ++step_;
  }

  Bytes DataKey() {
    Bytes k(1 + Pick(3));
    for (uint8_t& b : k) b = static_cast<uint8_t>(0x10 + Pick(3));
    return k;
  }
  Bytes Value() {
    Bytes v(Pick(12));
    for (uint8_t& b : v) b = static_cast<uint8_t>(Pick(256));
    return v;
  }
  TextReadView View() { return kViews[Pick(2)]; }

  // The table and path of a random table of "t" (or of "a").
  std::pair<std::string, Path> AnyTable() {
    if (Pick(5) == 0) return {"a", aPaths_[Pick(2)]};
    return {"t", paths_[Pick(static_cast<int>(paths_.size()))]};
  }

  // A writable handle of the table, kept per store across steps (handles must stay current).
  std::shared_ptr<ITextTable> Writer(Store& s, int which, const std::string& table,
                                     const Path& path) {
    auto& kept = writers_[which][{table, path}];
    if (kept) return kept;
    std::shared_ptr<ITextTable> t = s.Tx().WriteTable(table);
    for (const auto& [key, slot] : path) t = t->InsertTable(key, slot);
    kept = t;
    return t;
  }
  int Which(Store& s) const { return &s == stores_[0].get() ? 0 : 1; }

  void Write() {
    auto [table, path] = AnyTable();
    const Bytes k = DataKey();
    const bool remove = Pick(3) == 0;
    const Bytes v = Value();
    // Through a kept handle when there is one (its table may be gone: then both raise).
    Same("write " + Name(table, path), [&](Store& s) {
      const int w = Which(s);
      auto it = writers_[w].find({table, path});
      std::shared_ptr<ITextTable> t =
          it != writers_[w].end() ? it->second : Writer(s, w, table, path);
      if (remove) {
        t->RemoveKey(k);
      } else {
        t->Insert(k, v);
      }
      return std::string();
    });
  }

  void RemoveParent() {
    const Path& p = paths_[1 + Pick(static_cast<int>(paths_.size()) - 1)];
    Path parent(p.begin(), p.end() - 1);
    const Bytes key = p.back().first;
    Same("remove parent " + Name("t", p), [&](Store& s) {
      Writer(s, Which(s), "t", parent)->RemoveKey(key);
      return std::string();
    });
    for (auto it = blocks_.begin(); it != blocks_.end();) {
      const Path& bp = it->first.second;
      const bool below = it->first.first == "t" && bp.size() > parent.size() &&
                         std::equal(parent.begin(), parent.end(), bp.begin()) &&
                         bp[parent.size()].first == key;
      it = below ? blocks_.erase(it) : std::next(it);
    }
  }

  void MakeTable() {
    const Path& p = paths_[1 + Pick(static_cast<int>(paths_.size()) - 1)];
    Path parent(p.begin(), p.end() - 1);
    Same("make table " + Name("t", p), [&](Store& s) {
      std::shared_ptr<ITextTable> t = Writer(s, Which(s), "t", parent);
      std::shared_ptr<ITextTable> made = t->InsertTable(p.back().first, p.back().second);
      made->Insert(Bytes{0x11}, Bytes{0x22});
      return Answer([&] { return Show(made->Select(Bytes{0x11}, TextReadView::Transaction)); });
    });
  }

  void Read() {
    auto [table, path] = AnyTable();
    const TextReadView v = View();
    const int kind = Pick(5);
    const Bytes a = DataKey(), b = DataKey();
    Bytes prefix = DataKey();
    prefix.resize(Pick(3));
    Same("read " + Name(table, path) + " " + std::to_string(kind) +
             (v == TextReadView::Committed ? " c " : " t ") + Hex(a),
         [&](Store& s) {
           std::shared_ptr<ITextTable> t = Find(s.Tx(), table, path, TextReadView::Transaction);
           if (!t) return std::string("no table");
           std::string out;
           auto add = [&](ByteSpan k, ByteSpan val) {
             out += Row(k, val);
             return out.size() < 200;  // stops some scans early
           };
           switch (kind) {
             case 0:
               return Show(t->Select(a, v));
             case 1:
               return Show(t->MaxKey(v));
             case 2:
               t->SelectForwardStartsWith(prefix, v, add);
               return out;
             case 3:
               t->SelectForwardFromTo(a, b, v, add);
               return out;
             default:
               t->SelectBackwardFromTo(a, b, v, add);
               return out;
           }
         });
  }

  void SelectTable() {
    auto [table, path] = AnyTable();
    const TextReadView v = View();
    Same("select table " + Name(table, path), [&](Store& s) {
      std::shared_ptr<ITextTable> t = Find(s.Tx(), table, path, v);
      if (!t) return std::string("none");
      // A handle from a select is read-only.
      const std::string write = Answer([&] {
        t->Insert(Bytes{0x12}, Bytes{});
        return std::string("wrote");
      });
      return write + " " + Show(t->MaxKey(v));
    });
  }

  void DataBlock() {
    auto [table, path] = AnyTable();
    auto& list = blocks_[{table, path}];
    const int kind = list.empty() ? 0 : Pick(3);
    if (kind == 0) {  // a new block
      NBytes data = Value();
      if (Pick(8) == 0) data.reset();
      Block made;
      made.size = data ? data->size() : 0;
      bool ok = true;
      Same("new block " + Name(table, path), [&](Store& s) {
        const int w = Which(s);
        made.ref[w] = Writer(s, w, table, path)->InsertDataBlock(std::nullopt, data);
        return std::string();
      });
      for (const Bytes& r : made.ref) ok = ok && !r.empty();
      if (ok && data) list.push_back(made);
      return;
    }
    const size_t i = static_cast<size_t>(Pick(static_cast<int>(list.size())));
    Block& b = list[i];
    if (kind == 1) {  // a rewrite
      NBytes data = Value();
      const bool appendOnly = table == "a";
      bool inPlace[2] = {};
      Same("rewrite block " + Name(table, path), [&](Store& s) {
        const int w = Which(s);
        const Bytes old = b.ref[w];
        b.ref[w] = Writer(s, w, table, path)->InsertDataBlock(old, data);
        inPlace[w] = std::equal(old.begin(), old.begin() + 8, b.ref[w].begin());
        return std::string();
      });
      // (Empty blocks take no room: an appended one may land where the last one did.)
      if (b.size > 0 && !data->empty() && (data->size() <= b.size || appendOnly)) {
        EXPECT_EQ(inPlace[0], !appendOnly) << "step " << step_;
        EXPECT_EQ(inPlace[1], !appendOnly) << "step " << step_;
      }
      if (!inPlace[0]) b.size = data->size();
      b.committed = false;
      return;
    }
    const TextReadView v = b.committed ? View() : TextReadView::Transaction;
    Same("read block " + Name(table, path), [&](Store& s) {
      std::shared_ptr<ITextTable> t = Find(s.Tx(), table, path, TextReadView::Transaction);
      return t ? Show(t->SelectDataBlock(b.ref[Which(s)], v)) : std::string("no table");
    });
  }

  void Rollback() {
    Same("rollback", [](Store& s) {
      s.Tx().Rollback();
      return std::string();
    });
    blocks_ = committedBlocks_;
  }

  void Reopen() {
    for (auto& w : writers_) w.clear();
    for (auto& s : stores_) s->Reopen();
    blocks_ = committedBlocks_;
    Same("after reopen", [](Store& s) {
      ITextTransaction& tx = s.Tx();
      tx.SynchronizeTables({"t", "a"});
      // The append-only switch belongs to the open table: set again, as its users do.
      std::shared_ptr<ITextTable> a = tx.WriteTable("a");
      a->Technical_SetTable_OverwriteIsNotAllowed();
      a->InsertTable(Bytes{0xF0}, 0)->Technical_SetTable_OverwriteIsNotAllowed();
      return std::string();
    });
    CompareAll();
  }

  std::mt19937_64 rnd_;
  std::unique_ptr<Store> stores_[2];
  std::vector<Path> paths_;
  const std::vector<Path> aPaths_{{}, {{Bytes{0xF0}, 0}}};
  std::map<std::pair<std::string, Path>, std::shared_ptr<ITextTable>> writers_[2];
  std::map<std::pair<std::string, Path>, std::vector<Block>> blocks_, committedBlocks_;
  int step_ = 0;
};

TEST(TransactionTextTables, AgreesWithTheModel) {
  for (uint64_t seed : Seeds(2)) {
    PrintSeed("TransactionTextTables", seed);
    ContractRun run(seed);
    for (int i = 0; i < 300 && !::testing::Test::HasFatalFailure(); ++i) run.Step();
    if (!::testing::Test::HasFatalFailure()) run.Commit();
    if (!::testing::Test::HasFatalFailure()) run.CompareAll();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quarnel
