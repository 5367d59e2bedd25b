// Test helpers of the data tree over the in-memory tables: a transaction whose writes of
// the last-id record are counted, the stored records of a tree, and sequences as id lists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataStructures/DataAsTree.h"
#include "DataStructures/DataTreeFormat.h"
#include "support/engine/MemoryTextStore.h"
#include "support/engine/TrieTestKit.h"  // B, Hex

namespace quarnel::test {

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

// The in-memory transaction, counting the writes of the last-id record of its tables.
class TreeTransaction : public MemoryTextTransaction {
 public:
  using MemoryTextTransaction::MemoryTextTransaction;
  std::shared_ptr<ITextTable> WriteTable(std::string_view tableName) override {
    return std::make_shared<KeyCountingTable>(MemoryTextTransaction::WriteTable(tableName),
                                              Bytes{DataTreeFormat::KeyLastId}, lastIdWrites);
  }
  int lastIdWrites = 0;
};

struct TreeSession {
  MemoryTextDatabase& db;
  std::shared_ptr<TreeTransaction> tran;
  DataAsTree root;

  explicit TreeSession(MemoryTextDatabase& d, std::string table = "tree",
                       bool maximalInsertSpeed = false)
      : db(d),
        tran(std::make_shared<TreeTransaction>(d)),
        root(std::move(table), tran, maximalInsertSpeed) {}
};

// The user table and its two nested tables in the writer's view; null when absent.
inline const MemTable* UserTable(const MemoryTextDatabase& db, const std::string& t = "tree") {
  return FindTable(db.writer, t);
}
inline const MemTable* NodeTable(const MemoryTextDatabase& db, const std::string& t = "tree") {
  return FindTable(db.writer, t, {{Bytes{DataTreeFormat::KeyNodeTable}, 0}});
}
inline const MemTable* NameIndex(const MemoryTextDatabase& db, const std::string& t = "tree") {
  return FindTable(db.writer, t, {{Bytes{DataTreeFormat::KeyNameIndex}, 0}});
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
