// An IStorage that hands every call unchanged to another one, which it owns.
// The storage layer and test wrappers derive from it and override only what
// they change. Threads, blocking and failures are those of the inner storage.
#pragma once

#include <memory>
#include <string>

#include "Storage/IStorage.h"
#include "Storage/TableStorage.h"

namespace quarnel {

// Each pure virtual of IStorage has a forwarder here, so a subclass compiles with no override at
// all; a new pure virtual in IStorage needs one here too.
class ForwardingStorage : public IStorage {
 public:
  TrieSettings& GetTrieSettings() override { return inner_->GetTrieSettings(); }
  StorageConfiguration& GetQuarnelConfiguration() override {
    return inner_->GetQuarnelConfiguration();
  }
  const std::string& Table_FileName() const override { return inner_->Table_FileName(); }
  void Table_Dispose() override { inner_->Table_Dispose(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  void TransactionalCommit() override { inner_->TransactionalCommit(); }
  void TransactionalCommitIsFinished() override { inner_->TransactionalCommitIsFinished(); }
  void TransactionalRollback() override { inner_->TransactionalRollback(); }
  void RecreateFiles() override { inner_->RecreateFiles(); }
  // The two overloads forward separately: a subclass that overrides only this one does not
  // intercept writes that come in by pointer, and the same holds for the Table_Read pair.
  void Table_WriteByOffset(int64_t offset, ByteSpan data) override {
    inner_->Table_WriteByOffset(offset, data);
  }
  void Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) override {
    inner_->Table_WriteByOffset(offsetPointer, data);
  }
  Bytes Table_WriteToTheEnd(ByteSpan data) override { return inner_->Table_WriteToTheEnd(data); }
  Bytes Table_Read(bool useCache, int64_t offset, int32_t quantity) override {
    return inner_->Table_Read(useCache, offset, quantity);
  }
  Bytes Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) override {
    return inner_->Table_Read(useCache, offsetPointer, quantity);
  }
  void RestoreTableFromTheOtherTable(const std::string& newTableFullPath) override {
    inner_->RestoreTableFromTheOtherTable(newTableFullPath);
  }
  DateTime StorageFixTime() const override { return inner_->StorageFixTime(); }
  uint64_t StorageFixGeneration() const override { return inner_->StorageFixGeneration(); }
  int64_t Length() const override { return inner_->Length(); }
  // The hold is the inner storage's own, so a subclass that alters what Table_Read returns has to
  // override this as well if snapshot readers are to see the change.
  StorageSnapshot TakeSnapshot() override { return inner_->TakeSnapshot(); }

  // Calls made through this reference skip the subclass's overrides; ownership stays here.
  IStorage& Inner() { return *inner_; }

 protected:
  // `inner` must not be null, because the forwarders dereference it unchecked.
  explicit ForwardingStorage(std::unique_ptr<IStorage> inner) : inner_(std::move(inner)) {}

 private:
  // Outlives the subclass's own members, so a subclass destructor can still call Inner().
  std::unique_ptr<IStorage> inner_;
};

}  // namespace quarnel
