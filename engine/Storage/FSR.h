// The file storage of one table: the data file P, the rollback file P + ".rol"
// and the rollback helper file P + ".rhp" (layouts in RollbackFormat.h), with a
// sequential buffer of appends and a random buffer of overwrites in memory.
//
// Durability: Commit makes everything written durable; its commit point is the
// helper's count 0 reaching the device (RollbackCycle.h). Opening replays an
// interrupted commit (RollbackRecovery.h), so after any crash the table is its
// last committed state or, past the commit point, the new one. RecreateFiles and
// RestoreTableFromTheOtherTable first undo flushed overwrites, then bring the
// new files in by rename and a folder sync. A failed sync leaves the storage
// not operable for good.
//
// Threads: one writer at a time (writes, writer's-view reads, commits) under
// lock_fs; committed-view reads from any thread take only a shared view lock,
// so they never wait for the writer's syncs. Length, IsOperable, StorageFixTime
// are atomics. Every operation may block on disk; failures raise
// QuarnelException or std::runtime_error with the texts below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/IFile.h"
#include "Utils/Concurrency/DbReaderWriterLock.h"
#include "Storage/IStorage.h"
#include "Storage/MemoryStorage.h"
#include "Storage/RollbackCycle.h"
#include "Storage/TrieSettings.h"

namespace quarnel {

class Backup;

// Buffer limits; tests lower them to force many flushes.
struct FSRThresholds {
  int64_t maxRandomBufferSize = 3'000'000;
  int64_t maxRandomElementsCount = 500;
  int64_t seqBufCapacity = 1'048'576;
  int64_t MaxRollbackFileSize = 131'072;
};

class FSR final : public IStorage {
 public:
  // Opens or creates the three files and recovers an interrupted commit.
  // DB_IS_NOT_OPERABLE "FSR INIT FAILED: " + fileName on any failure.
  FSR(const std::string& fileName, TrieSettings& trieSettings, QuarnelConfiguration& configuration,
      std::shared_ptr<IFileSystem> fileSystem = nullptr, FSRThresholds thresholds = {});
  FSR(const FSR&) = delete;
  FSR& operator=(const FSR&) = delete;
  ~FSR() override;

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
  // Saves and writes the buffered overwrites now (otherwise at the thresholds and commits).
  void FlushRandomBuffer();

 private:
  struct OpenFiles {
    std::unique_ptr<IFile> data, rollback, helper;
  };

  void InitFiles();
  OpenFiles OpenTableFiles(const std::string& path, bool& created);
  void AdoptFiles(OpenFiles files);
  void CloseFiles();
  void CloseFilesLocked();
  void RecreateLocked();
  void MirrorBroughtInTable();
  void RollbackLocked();
  void FlushSequentialBuffer();
  void SyncData();
  void EnsureOperable() const;
  Bytes ReadWritersView(int64_t offset, int32_t quantity);
  Bytes ReadCommittedView(int64_t offset, int32_t quantity);
  void BackupElement(uint8_t type, int64_t pos, ByteSpan data);
  void BackupFlush();
  Bytes ToPointer(int64_t offset) const;
  void CheckAddressable(int64_t end) const;
  // Runs a writer step; a failed sync inside makes the storage not operable.
  void Guarded(const std::function<void()>& step);

  const std::string _fileName;
  TrieSettings& _trieSettings;
  QuarnelConfiguration& _configuration;
  std::shared_ptr<IFileSystem> _fs;
  const FSRThresholds _thresholds;
  const uint16_t DefaultPointerLen;
  uint64_t ulFileName = 0;
  std::shared_ptr<Backup> _backup;  // set only when the backup was active at construction

  std::mutex lock_fs;               // the writer's lock
  mutable DbReaderWriterLock _view;  // committed-view readers shared; file and span changes exclusive
  OpenFiles _files;
  MemoryStorage _seqBuf;
  RollbackCycle _cycle;
  int64_t fsLength = 0;  // end of the bytes in the data file (writer's lock)
  std::atomic<int64_t> _fsLengthSeen{0};  // fsLength as of the first commit phase, for readers
  std::atomic<int64_t> eofData{0};
  std::atomic<bool> _isOperable{true};
  std::atomic<bool> _disposed{false};
  std::atomic<bool> TransactionalCommitIsStarted{false};
  std::atomic<int64_t> _storageFixTicks{0};
  std::atomic<uint64_t> _fixGeneration{0};
  bool _dataSyncFailed = false;
};

}  // namespace quarnel
