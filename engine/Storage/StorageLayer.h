// The IStorage that every table opens: picks the storage kind at construction
// (the settings' override when StorageWasOverriden, else the configuration's
// Storage) and forwards every operation unchanged. Disk builds FSR, memory MSR,
// the remote kind RISR (over the configuration's RICommunicator).
// Failures of the chosen storage pass through; threads as the chosen storage.
#pragma once

#include <memory>
#include <string>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/IStorage.h"
#include "Storage/TrieSettings.h"

namespace quarnel {

class StorageLayer final : public IStorage {
 public:
  StorageLayer(const std::string& fileName, TrieSettings& trieSettings,
               QuarnelConfiguration& configuration);

  // The kind the layer builds for these settings and configuration.
  static QuarnelConfiguration::eStorage ChosenKind(const TrieSettings& trieSettings,
                                                   const QuarnelConfiguration& configuration);

  TrieSettings& GetTrieSettings() override { return _tableStorage->GetTrieSettings(); }
  QuarnelConfiguration& GetQuarnelConfiguration() override {
    return _tableStorage->GetQuarnelConfiguration();
  }
  const std::string& Table_FileName() const override { return _tableStorage->Table_FileName(); }
  void Table_Dispose() override { _tableStorage->Table_Dispose(); }
  void Commit() override { _tableStorage->Commit(); }
  void Rollback() override { _tableStorage->Rollback(); }
  void TransactionalCommit() override { _tableStorage->TransactionalCommit(); }
  void TransactionalCommitIsFinished() override { _tableStorage->TransactionalCommitIsFinished(); }
  void TransactionalRollback() override { _tableStorage->TransactionalRollback(); }
  void RecreateFiles() override { _tableStorage->RecreateFiles(); }
  void Table_WriteByOffset(int64_t offset, ByteSpan data) override {
    _tableStorage->Table_WriteByOffset(offset, data);
  }
  void Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) override {
    _tableStorage->Table_WriteByOffset(offsetPointer, data);
  }
  Bytes Table_WriteToTheEnd(ByteSpan data) override { return _tableStorage->Table_WriteToTheEnd(data); }
  Bytes Table_Read(bool useCache, int64_t offset, int32_t quantity) override {
    return _tableStorage->Table_Read(useCache, offset, quantity);
  }
  Bytes Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) override {
    return _tableStorage->Table_Read(useCache, offsetPointer, quantity);
  }
  void RestoreTableFromTheOtherTable(const std::string& newTableFullPath) override {
    _tableStorage->RestoreTableFromTheOtherTable(newTableFullPath);
  }
  DateTime StorageFixTime() const override { return _tableStorage->StorageFixTime(); }
  uint64_t StorageFixGeneration() const override { return _tableStorage->StorageFixGeneration(); }
  int64_t Length() const override { return _tableStorage->Length(); }

 private:
  std::unique_ptr<IStorage> _tableStorage;
};

}  // namespace quarnel
