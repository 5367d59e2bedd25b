// Test helpers of the data tree over either store (the in-memory tables or a real engine): a
// transaction whose writes of the last-id record are counted, the stored records of a tree,
// and sequences as id lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataStructures/DataAsTree.h"
#include "DataStructures/DataTreeFormat.h"
#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionTextTables.h"
#include "support/engine/MemoryTextStore.h"
#include "support/engine/TransactionKit.h"
#include "support/engine/TrieTestKit.h"  // B, Hex

namespace quarnel::test {

using tree::DataAsTree;

// A table handle that counts inserts of one key and passes everything on.
class KeyCountingTable : public ITextTable {
 public:
  KeyCountingTable(std::shared_ptr<ITextTable> inner, Bytes key, int& count)
      : inner_(std::move(inner)), key_(std::move(key)), count_(count) {}
  NBytes Select(ByteSpan key, TextReadView view) override { return inner_->Select(key, view); }
  void Insert(ByteSpan key, ByteSpan value) override {
    if (Bytes(key.begin(), key.end()) == key_) ++count_;
    inner_->Insert(key, value);
  }
  void RemoveKey(ByteSpan key) override { inner_->RemoveKey(key); }
  NBytes MaxKey(TextReadView view) override { return inner_->MaxKey(view); }
  void SelectForwardStartsWith(ByteSpan prefix, TextReadView view, const RowFn& fn) override {
    inner_->SelectForwardStartsWith(prefix, view, fn);
  }
  void SelectForwardFromTo(ByteSpan a, ByteSpan b, TextReadView view, const RowFn& fn) override {
    inner_->SelectForwardFromTo(a, b, view, fn);
  }
  void SelectBackwardFromTo(ByteSpan a, ByteSpan b, TextReadView view, const RowFn& fn) override {
    inner_->SelectBackwardFromTo(a, b, view, fn);
  }
  Bytes InsertDataBlock(const NBytes& initialRef, const NBytes& data) override {
    return inner_->InsertDataBlock(initialRef, data);
  }
  NBytes SelectDataBlock(ByteSpan ref, TextReadView view) override {
    return inner_->SelectDataBlock(ref, view);
  }
  void Technical_SetTable_OverwriteIsNotAllowed() override {
    inner_->Technical_SetTable_OverwriteIsNotAllowed();
  }
  std::shared_ptr<ITextTable> InsertTable(ByteSpan key, uint32_t tableIndex) override {
    return inner_->InsertTable(key, tableIndex);
  }
  std::shared_ptr<ITextTable> SelectTable(ByteSpan key, uint32_t tableIndex,
                                          TextReadView view) override {
    return inner_->SelectTable(key, tableIndex, view);
  }

 private:
  std::shared_ptr<ITextTable> inner_;
  Bytes key_;
  int& count_;
};

// A transaction of either store, counting the writes of the last-id record of its tables.
class TreeTransaction : public ITextTransaction {
 public:
  explicit TreeTransaction(std::unique_ptr<ITextTransaction> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<ITextTable> WriteTable(std::string_view tableName) override {
    return std::make_shared<KeyCountingTable>(inner_->WriteTable(tableName),
                                              Bytes{DataTreeFormat::KeyLastId}, lastIdWrites);
  }
  std::shared_ptr<ITextTable> ReadTable(std::string_view tableName) override {
    return inner_->ReadTable(tableName);
  }
  bool TableExists(std::string_view tableName) override { return inner_->TableExists(tableName); }
  void SynchronizeTables(const std::vector<std::string>& names) override {
    inner_->SynchronizeTables(names);
  }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  const TextSearchSettings& TextSettings() const override { return inner_->TextSettings(); }
  int lastIdWrites = 0;

 private:
  std::unique_ptr<ITextTransaction> inner_;
};

// Where the trees of a test live: the in-memory tables or a real engine on disk.
enum class TreeStore { Memory, Engine };

inline std::string StoreName(const ::testing::TestParamInfo<TreeStore>& info) {
  return info.param == TreeStore::Memory ? "Memory" : "Engine";
}

class TreeDb {
 public:
  explicit TreeDb(TreeStore store = TreeStore::Memory) : store_(store) {
    if (store_ == TreeStore::Engine) {
      // Tests write several trees in one transaction without reserving them first.
      engine_ = std::make_unique<TestDb>(
          [](QuarnelConfiguration& c) { c.NotifyAhead_WhenWriteTablePossibleDeadlock = false; });
    }
  }
  bool IsMemory() const { return store_ == TreeStore::Memory; }
  MemoryTextDatabase& Memory() { return memory_; }
  // Closes and opens the engine (every session must be gone); the model keeps its commit.
  void Restart() {
    if (engine_) engine_->Reopen();
    memory_.Rollback();
  }

  // A new transaction of this store, on the calling thread, with what it needs kept alive.
  struct Begun {
    std::shared_ptr<TreeTransaction> tran;
    std::shared_ptr<Transaction> engineTransaction;
  };
  Begun Begin() {
    Begun b;
    if (!engine_) {
      b.tran = std::make_shared<TreeTransaction>(std::make_unique<MemoryTextTransaction>(memory_));
    } else {
      b.engineTransaction = std::make_shared<Transaction>(engine_->Engine().GetTransaction());
      b.tran = std::make_shared<TreeTransaction>(
          MakeTextTransaction(TransactionAccess::Of(*b.engineTransaction)));
    }
    reader_ = b.tran;
    return b;
  }

  // The table at `path` of `table` as the latest transaction reads it; null when absent. Over
  // the engine a copy of its rows (valid until the next call).
  const MemTable* Table(const std::string& table, std::vector<std::pair<Bytes, uint32_t>> path) {
    if (IsMemory()) return FindTable(memory_.writer, table, path);
    std::shared_ptr<ITextTransaction> tx = reader_.lock();
    if (!tx) return nullptr;
    std::shared_ptr<ITextTable> t = tx->ReadTable(table);
    for (const auto& [key, slot] : path) {
      if (!t) break;
      t = t->SelectTable(key, slot, TextReadView::Transaction);
    }
    if (!t) return nullptr;
    copy_ = MemTable();
    t->SelectForwardStartsWith({}, TextReadView::Transaction, [&](ByteSpan k, ByteSpan v) {
      copy_.rows.emplace(Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end()));
      return true;
    });
    return &copy_;
  }

 private:
  TreeStore store_;
  MemoryTextDatabase memory_;
  std::unique_ptr<TestDb> engine_;
  std::weak_ptr<ITextTransaction> reader_;
  MemTable copy_;
};

struct TreeSession {
  TreeDb& db;
  TreeDb::Begun begun;
  std::shared_ptr<TreeTransaction> tran;
  DataAsTree root;

  explicit TreeSession(TreeDb& d, std::string table = "tree", bool maximalInsertSpeed = false)
      : db(d),
        begun(d.Begin()),
        tran(begun.tran),
        root(std::move(table), tran, maximalInsertSpeed) {}
};

// The user table and its two nested tables as the latest transaction reads them; null when
// absent.
inline const MemTable* UserTable(TreeDb& db, const std::string& t = "tree") {
  return db.Table(t, {});
}
inline const MemTable* NodeTable(TreeDb& db, const std::string& t = "tree") {
  return db.Table(t, {{Bytes{DataTreeFormat::KeyNodeTable}, 0}});
}
inline const MemTable* NameIndex(TreeDb& db, const std::string& t = "tree") {
  return db.Table(t, {{Bytes{DataTreeFormat::KeyNameIndex}, 0}});
}

// The ids of the nodes, in order; at most `limit`, so a walk that never ends fails instead.
inline std::vector<int64_t> Ids(const DataAsTree::Nodes& nodes, size_t limit = SIZE_MAX) {
  std::vector<int64_t> out;
  for (const DataAsTree& n : nodes) {
    if (out.size() == limit) break;
    out.push_back(n.NodeId);
  }
  return out;
}

// (parent id, node id) of each node, in order; at most `limit`.
inline std::vector<std::pair<int64_t, int64_t>> Keys(const DataAsTree::Nodes& nodes,
                                                     size_t limit = SIZE_MAX) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const DataAsTree& n : nodes) {
    if (out.size() == limit) break;
    out.emplace_back(n.ParentNodeId, n.NodeId);
  }
  return out;
}

}  // namespace quarnel::test
