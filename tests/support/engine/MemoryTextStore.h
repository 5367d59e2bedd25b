// An in-memory model of the tables the text index lives in, for tests: each table a
// std::map of key bytes -> value bytes, nested tables held per (key, slot) of their parent
// and dropped when the parent key is overwritten or removed. A database keeps a committed
// copy and the writer's copy; Commit copies the writer's over the committed one, Rollback
// the other way. A parent value holds 64-byte root slots, and every slot its length covers is
// a table (slot 1 made first leaves an empty table in slot 0). Handles resolve their table at every
// call, so they always read the current state of their view. Faults can be injected at the n-th
// write or at a commit. One thread at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TextSearch/ITextIndexStore.h"

namespace quarnel::test {

struct MemTable {
  std::map<Bytes, Bytes> rows;
  std::map<std::pair<Bytes, uint32_t>, std::unique_ptr<MemTable>> nested;
  // Data blocks by position: the room a block was made with, and its bytes (none: null).
  struct Block {
    uint32_t capacity = 0;
    NBytes data;
  };
  std::map<uint64_t, Block> blocks;
  uint64_t nextBlockPosition = 1;
  bool overwriteAllowed = true;

  MemTable() = default;
  MemTable(const MemTable& o);
  MemTable& operator=(const MemTable& o);
  // Drops the nested tables that live in the value of `key`.
  void DropNested(const Bytes& key);
};

class MemoryTextDatabase {
 public:
  std::map<std::string, MemTable> committed;
  std::map<std::string, MemTable> writer;

  void Commit();
  void Rollback();
  void DeleteTable(const std::string& name);

  // Fault injection: the n-th write from now raises (0: none); the next commit raises.
  int failAtWrite = 0;
  bool failNextCommit = false;
  void CountWrite();

  int commits = 0;
  std::vector<std::vector<std::string>> synchronized;
};

class MemoryTextTransaction : public ITextTransaction {
 public:
  explicit MemoryTextTransaction(MemoryTextDatabase& db, TextSearchSettings settings = {});
  std::shared_ptr<ITextTable> WriteTable(std::string_view tableName) override;
  std::shared_ptr<ITextTable> ReadTable(std::string_view tableName) override;
  bool TableExists(std::string_view tableName) override;
  void SynchronizeTables(const std::vector<std::string>& tableNames) override;
  void Commit() override;
  void Rollback() override;
  const TextSearchSettings& TextSettings() const override { return settings_; }
  TextSearchSettings& MutableSettings() { return settings_; }

 private:
  MemoryTextDatabase& db_;
  TextSearchSettings settings_;
};

// A handle of one table: the table name and the path of (key, slot) steps to it.
class MemTextTable : public ITextTable {
 public:
  MemTextTable(MemoryTextDatabase& db, std::string name,
               std::vector<std::pair<Bytes, uint32_t>> path, bool writable);

  NBytes Select(ByteSpan key, TextReadView view) override;
  void Insert(ByteSpan key, ByteSpan value) override;
  void RemoveKey(ByteSpan key) override;
  NBytes MaxKey(TextReadView view) override;
  void SelectForwardStartsWith(ByteSpan prefix, TextReadView view, const RowFn& fn) override;
  void SelectForwardFromTo(ByteSpan startKey, ByteSpan stopKey, TextReadView view,
                           const RowFn& fn) override;
  void SelectBackwardFromTo(ByteSpan startKey, ByteSpan stopKey, TextReadView view,
                            const RowFn& fn) override;
  Bytes InsertDataBlock(const NBytes& initialRef, const NBytes& data) override;
  NBytes SelectDataBlock(ByteSpan ref, TextReadView view) override;
  void Technical_SetTable_OverwriteIsNotAllowed() override;
  std::shared_ptr<ITextTable> InsertTable(ByteSpan key, uint32_t tableIndex) override;
  std::shared_ptr<ITextTable> SelectTable(ByteSpan key, uint32_t tableIndex,
                                          TextReadView view) override;

 private:
  const MemTable* Resolve(TextReadView view) const;
  MemTable& ResolveForWrite();

  MemoryTextDatabase& db_;
  std::string name_;
  std::vector<std::pair<Bytes, uint32_t>> path_;
  bool writable_;
};

// The table at a path in a view, for tests' inspection; null when absent.
const MemTable* FindTable(const std::map<std::string, MemTable>& tables, const std::string& name,
                          const std::vector<std::pair<Bytes, uint32_t>>& path = {});

}  // namespace quarnel::test
