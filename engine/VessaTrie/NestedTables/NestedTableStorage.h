// The storage of a nested trie: its own TrieSettings (ROOT_START = the absolute
// position of its root record inside the parent value, IsNestedTable true) and every
// byte operation handed unchanged to the master table's storage (offsets are absolute
// positions in the master file, never shifted).
//
// Commit, rollback, the two phases, recreation, restore and dispose do nothing: the
// nested bytes become durable, or are undone, with the master storage's own commit or
// rollback, which only the master trie drives (a nested write cache never calls them).
// The master's storage must outlive it: the handles of a nested table hold the master
// trie, the master's registry holds the nested tries (and disposes them with the
// master), so no nested trie is used once the master is gone. The nested tries hold
// their master only weakly, so that a master dropped with changes still pending in
// closed nested tables is freed (and those changes with it, uncommitted).
// ROOT_START moves on the master's writer thread only.
#pragma once

#include <string>

#include "Storage/IStorage.h"
#include "Storage/TableStorage.h"
#include "Storage/TrieSettings.h"

namespace quarnel {

class NestedTableStorage final : public IStorage {
 public:
  NestedTableStorage(IStorage& master, int64_t rootStart);

  TrieSettings& GetTrieSettings() override { return settings_; }
  StorageConfiguration& GetQuarnelConfiguration() override {
    return master_.GetQuarnelConfiguration();
  }
  const std::string& Table_FileName() const override { return master_.Table_FileName(); }

  void Table_Dispose() override {}
  void Commit() override {}
  void Rollback() override {}
  void TransactionalCommit() override {}
  void TransactionalCommitIsFinished() override {}
  void TransactionalRollback() override {}
  void RecreateFiles() override {}

  void Table_WriteByOffset(int64_t offset, ByteSpan data) override {
    master_.Table_WriteByOffset(offset, data);
  }
  void Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) override {
    master_.Table_WriteByOffset(offsetPointer, data);
  }
  Bytes Table_WriteToTheEnd(ByteSpan data) override { return master_.Table_WriteToTheEnd(data); }
  Bytes Table_Read(bool useCache, int64_t offset, int32_t quantity) override {
    return master_.Table_Read(useCache, offset, quantity);
  }
  Bytes Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) override {
    return master_.Table_Read(useCache, offsetPointer, quantity);
  }
  void RestoreTableFromTheOtherTable(const std::string&) override {}

  DateTime StorageFixTime() const override { return master_.StorageFixTime(); }
  uint64_t StorageFixGeneration() const override { return master_.StorageFixGeneration(); }
  int64_t Length() const override { return master_.Length(); }
  // Offsets are the master's: the master's commit is the nested table's.
  StorageSnapshot TakeSnapshot() override { return master_.TakeSnapshot(); }

 private:
  IStorage& master_;
  TrieSettings settings_;
};

}  // namespace quarnel
