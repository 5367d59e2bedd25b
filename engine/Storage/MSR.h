// The memory table storage of one table: the file storage's scheme (random
// buffer of overwrites, rollback records, helper count, single and two-phase
// commit, rollback, the two read views) over three growable memory buffers
// standing for the data file, the rollback file and the rollback helper file.
// Nothing survives the process: no replay at open, no backup elements.
//
// Differences from the file storage: appends go straight into the data buffer
// (no sequential buffer), so a write by offset must lie inside the written
// bytes; an empty write by offset does nothing; RestoreTableFromTheOtherTable
// does nothing. The buffers grow geometrically, so building a large table
// copies O(N) bytes in all.
//
// Threads: one writer at a time (writes, writer's-view reads, commits) under
// lock_fs; committed-view reads from any thread take only a shared view lock.
// Length, IsOperable, StorageFixTime are atomics. Never touches disk; failures
// raise QuarnelException or std::runtime_error with the texts below.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/IStorage.h"
#include "Storage/MemoryFile.h"
#include "Storage/MemoryStorage.h"
#include "Storage/RollbackCycle.h"
#include "Storage/TrieSettings.h"
#include "Utils/Concurrency/DbReaderWriterLock.h"

namespace quarnel {

class MSR final : public IStorage {
 public:
  // Builds the three buffers with a zero root record.
  // DB_IS_NOT_OPERABLE "MSR INIT FAILED: " + fileName on any failure.
  // Of `thresholds` only the random-buffer limits apply.
  MSR(const std::string& fileName, TrieSettings& trieSettings, QuarnelConfiguration& configuration,
      FSRThresholds thresholds = {});
  MSR(const MSR&) = delete;
  MSR& operator=(const MSR&) = delete;
  ~MSR() override;

  TrieSettings& GetTrieSettings() override { return _trieSettings; }
  QuarnelConfiguration& GetQuarnelConfiguration() override { return _configuration; }
  const std::string& Table_FileName() const override { return _fileName; }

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
  uint64_t StorageFixGeneration() const override { return _fixGeneration.load(); }
  int64_t Length() const override { return eofData.load(); }

  bool IsOperable() const { return _isOperable.load(); }

 private:
  // One buffer with the file face the rollback core works on.
  struct Buffer {
    Buffer(int64_t initialCapacity, int64_t increase, MemoryStorage::eMemoryExpandStartegy strategy)
        : memory(initialCapacity, increase, strategy), file(memory) {}
    MemoryStorage memory;
    MemoryFile file;
  };

  void InitFiles();
  void DropBuffersLocked();
  void RollbackLocked();
  void EnsureOperable() const;
  int64_t DataEnd() const { return _fsData->memory.Eof(); }
  Bytes ReadWritersView(int64_t offset, int32_t quantity);
  Bytes ReadCommittedView(int64_t offset, int32_t quantity);
  Bytes ToPointer(int64_t offset) const;
  void CheckAddressable(int64_t end) const;

  const std::string _fileName;
  TrieSettings& _trieSettings;
  QuarnelConfiguration& _configuration;
  const FSRThresholds _thresholds;
  const uint16_t DefaultPointerLen;

  std::mutex lock_fs;               // the writer's lock
  mutable DbReaderWriterLock _view;  // committed-view readers shared; buffer and span changes exclusive
  std::unique_ptr<Buffer> _fsData, _fsRollback, _fsRollbackHelper;
  RollbackCycle _cycle;
  std::atomic<int64_t> _dataEndSeen{0};  // the data end as of the first commit phase, for readers
  std::atomic<int64_t> eofData{0};
  std::atomic<bool> _isOperable{true};
  std::atomic<bool> _disposed{false};
  std::atomic<bool> TransactionalCommitIsStarted{false};
  std::atomic<int64_t> _storageFixTicks{0};
  std::atomic<uint64_t> _fixGeneration{0};
};

}  // namespace quarnel
