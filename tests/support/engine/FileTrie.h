// A table trie on the real file storage for tests: the FSR together with the
// settings and configuration it refers to, owned by the trie as one storage.
#pragma once

#include <memory>
#include <string>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/TrieSettings.h"
#include "VessaTrie/OTrie.h"

namespace quarnel::test {

// Forwards the storage calls to an FSR held inside and answers GetTrieSettings and
// GetQuarnelConfiguration from its own members, the same objects the FSR was built with. A trie
// can thus take one owning pointer and keep all three alive together. An operation added to
// IStorage with a default body needs a forward here too, or the call would stop at this wrapper.
class OwnedFSR final : public IStorage {
 public:
  // Opens the storage as part of construction, so a failure raised by FSR leaves no object behind.
  OwnedFSR(const std::string& path, std::shared_ptr<IFileSystem> fs, FSRThresholds thresholds);

  // The reference is valid only as long as this object, which keeps ownership of the FSR.
  FSR& Fsr() { return *fsr_; }

  TrieSettings& GetTrieSettings() override { return settings_; }
  QuarnelConfiguration& GetQuarnelConfiguration() override { return config_; }
  const std::string& Table_FileName() const override { return fsr_->Table_FileName(); }
  void Table_Dispose() override { fsr_->Table_Dispose(); }
  void Commit() override { fsr_->Commit(); }
  void Rollback() override { fsr_->Rollback(); }
  void TransactionalCommit() override { fsr_->TransactionalCommit(); }
  void TransactionalCommitIsFinished() override { fsr_->TransactionalCommitIsFinished(); }
  void TransactionalRollback() override { fsr_->TransactionalRollback(); }
  void RecreateFiles() override { fsr_->RecreateFiles(); }
  void Table_WriteByOffset(int64_t offset, ByteSpan data) override {
    fsr_->Table_WriteByOffset(offset, data);
  }
  void Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) override {
    fsr_->Table_WriteByOffset(offsetPointer, data);
  }
  Bytes Table_WriteToTheEnd(ByteSpan data) override { return fsr_->Table_WriteToTheEnd(data); }
  Bytes Table_Read(bool useCache, int64_t offset, int32_t quantity) override {
    return fsr_->Table_Read(useCache, offset, quantity);
  }
  Bytes Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) override {
    return fsr_->Table_Read(useCache, offsetPointer, quantity);
  }
  void RestoreTableFromTheOtherTable(const std::string& path) override {
    fsr_->RestoreTableFromTheOtherTable(path);
  }
  DateTime StorageFixTime() const override { return fsr_->StorageFixTime(); }
  uint64_t StorageFixGeneration() const override { return fsr_->StorageFixGeneration(); }
  int64_t Length() const override { return fsr_->Length(); }
  StorageSnapshot TakeSnapshot() override { return fsr_->TakeSnapshot(); }

 private:
  // Must stay declared before fsr_: members are built in this order and destroyed in reverse, so
  // the settings and configuration exist before the FSR receives them and outlive it.
  TrieSettings settings_;
  QuarnelConfiguration config_;
  std::unique_ptr<FSR> fsr_;
};

// Opens (or creates) the table at `path`; `fs` none means the real file system.
std::shared_ptr<OTrie> OpenFileTrie(const std::string& path,
                                    std::shared_ptr<IFileSystem> fs = nullptr,
                                    FSRThresholds thresholds = {});

}  // namespace quarnel::test
