// Test doubles of IStorage.
//
// VectorStorage: the table's bytes in one vector, with the writer's view (all
// written bytes) and the committed view (old bytes of every span overwritten since
// the last commit, cut at the committed end; a committed read that starts past the
// end fails except between the two phases of a two-phase commit). Its Files
// outlive the storage object, so a table can be "reopened": reopening after an
// unfinished commit puts the saved old bytes back, as a crash recovery would.
// A hook called before every operation can inject failures.
//
// CountingStorage: forwards to another storage and records every Table_Read.
// Both are thread-safe (one mutex each).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/ForwardingStorage.h"
#include "Storage/IStorage.h"
#include "Storage/TrieSettings.h"

namespace quarnel::test {

class VectorStorage : public IStorage {
 public:
  enum class Op {
    Read,
    WriteByOffset,
    WriteToTheEnd,
    Commit,
    Rollback,
    TransactionalCommit,
    TransactionalCommitIsFinished,
    TransactionalRollback,
    RecreateFiles
  };

  struct Files {
    std::mutex m;
    Bytes data;
    int64_t committedEnd = 0;
    std::map<int64_t, uint8_t> saved;  // committed byte values of overwritten positions
    bool twoPhase = false;
  };

  // A new, empty table (a zero root record).
  explicit VectorStorage(uint16_t pointerLength = 5);
  // Reopens the files of an earlier storage.
  VectorStorage(std::shared_ptr<Files> files, uint16_t pointerLength = 5);

  std::shared_ptr<Files> GetFiles() const { return files_; }
  // Called before every operation with the storage's lock not held; may throw.
  void SetHook(std::function<void(Op)> hook);

  TrieSettings& GetTrieSettings() override { return settings_; }
  QuarnelConfiguration& GetQuarnelConfiguration() override { return configuration_; }
  const std::string& Table_FileName() const override { return name_; }
  void Table_Dispose() override;
  void Commit() override;
  void Rollback() override;
  void TransactionalCommit() override;
  void TransactionalCommitIsFinished() override;
  void TransactionalRollback() override;
  void RecreateFiles() override;
  void Table_WriteByOffset(int64_t offset, ByteSpan data) override;
  void Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) override;
  Bytes Table_WriteToTheEnd(ByteSpan data) override;
  Bytes Table_Read(bool useCache, int64_t offset, int32_t quantity) override;
  Bytes Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) override;
  void RestoreTableFromTheOtherTable(const std::string& newTableFullPath) override;
  DateTime StorageFixTime() const override;
  uint64_t StorageFixGeneration() const override;
  int64_t Length() const override;
  // A double without held commits: its read roots read the committed view of each read.
  StorageSnapshot TakeSnapshot() override { return {}; }

  bool Disposed() const;

 private:
  void Before(Op op);
  void RestoreSaved();  // under files_->m
  void CheckOpen() const;

  std::shared_ptr<Files> files_;
  TrieSettings settings_;
  QuarnelConfiguration configuration_;
  std::string name_ = "vector";
  std::function<void(Op)> hook_;
  mutable std::mutex hookLock_;
  DateTime fixTime_;
  uint64_t fixGeneration_ = 0;
  bool disposed_ = false;
};

class CountingStorage : public ForwardingStorage {
 public:
  struct ReadCall {
    bool useCache;
    int64_t offset;
    int32_t quantity;
  };

  explicit CountingStorage(std::unique_ptr<IStorage> inner) : ForwardingStorage(std::move(inner)) {}

  std::vector<ReadCall> Reads() const;
  void ClearReads();

  Bytes Table_Read(bool useCache, int64_t offset, int32_t quantity) override;
  Bytes Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) override;

 private:
  mutable std::mutex m_;
  std::vector<ReadCall> reads_;
};

}  // namespace quarnel::test
