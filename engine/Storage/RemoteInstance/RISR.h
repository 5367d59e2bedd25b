// The storage of one table whose three files (data, rollback ".rol", rollback
// helper ".rhp") live on a remote peer, reached through one
// RemoteInstanceCommander over the configuration's RICommunicator.
//
// Same buffering, rollback records, commit and recovery as the file storage
// (RollbackCycle, RollbackRecovery over RemoteFile adaptors): the commit point is
// the helper's count 0 reaching the peer's device, and opening replays an
// interrupted commit, so after a crash of either side the table is its last
// committed state (or, past the commit point, the new one). A failed flush on
// the peer leaves the storage not operable for good.
//
// Threads: every operation, committed-view reads included, runs under lock_fs,
// because the commander carries file positions between a request and the next.
// Length, IsOperable and StorageFixTime are atomics. Every operation may block
// on the transport; failures raise QuarnelException or std::runtime_error with
// the texts below (the peer's errors as the commander words them).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/IStorage.h"
#include "Storage/MemoryStorage.h"
#include "Storage/RemoteInstance/RemoteFile.h"
#include "Storage/RemoteInstance/RemoteInstanceCommander.h"
#include "Storage/RollbackCycle.h"
#include "Storage/TrieSettings.h"
#include "Utils/Concurrency/DbReaderWriterLock.h"

namespace quarnel {

class Backup;

class RISR final : public IStorage {
 public:
  // Opens the remote table and recovers an interrupted commit.
  // A file name that is no table file number fails with the parser's error before
  // anything is sent; a missing communicator with the commander's; any open
  // failure with DB_IS_NOT_OPERABLE "RISR INIT FAILED: " + fileName.
  RISR(const std::string& fileName, TrieSettings& trieSettings, QuarnelConfiguration& configuration,
       FSRThresholds thresholds = {});
  RISR(const RISR&) = delete;
  RISR& operator=(const RISR&) = delete;
  ~RISR() override;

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

  // Always fails: the remote storage cannot take another table's files in.
  void RestoreTableFromTheOtherTable(const std::string& newTableFullPath) override;

  DateTime StorageFixTime() const override;
  uint64_t StorageFixGeneration() const override { return _fixGeneration.load(); }
  int64_t Length() const override { return eofData.load(); }

  bool IsOperable() const { return _isOperable.load(); }
  // Saves and writes the buffered overwrites now (otherwise at the thresholds and commits).
  void FlushRandomBuffer();
  // The peer's id of the open table.
  uint64_t RemoteTableId() const;

 private:
  void InitFiles();
  void Recover();
  void RollbackLocked();
  void FlushSequentialBuffer();
  void EnsureOperable() const;
  Bytes ReadWritersView(int64_t offset, int32_t quantity);
  Bytes ReadCommittedView(int64_t offset, int32_t quantity);
  void BackupElement(uint8_t type, int64_t pos, ByteSpan data);
  void BackupFlush();
  Bytes ToPointer(int64_t offset) const;
  void CheckAddressable(int64_t end) const;
  // Runs a writer step; a failed flush inside makes the storage not operable.
  void Guarded(const std::function<void()>& step);

  const std::string _fileName;
  TrieSettings& _trieSettings;
  QuarnelConfiguration& _configuration;
  const FSRThresholds _thresholds;
  const uint16_t DefaultPointerLen;
  uint64_t ulFileName = 0;
  std::shared_ptr<Backup> _backup;  // set only when the backup was active at construction

  std::mutex lock_fs;
  DbReaderWriterLock _view;  // what RollbackCycle publishes under; readers hold lock_fs too
  std::unique_ptr<RemoteInstanceCommander> RIC;
  std::atomic<bool> _flushFailed{false};
  std::unique_ptr<RemoteFile> _data, _rollback, _helper;
  MemoryStorage _seqBuf;
  RollbackCycle _cycle;
  int64_t fsLength = 0;  // the remote data file's length as this storage wrote it
  std::atomic<int64_t> eofData{0};
  std::atomic<bool> _isOperable{true};
  std::atomic<bool> _disposed{false};
  bool TransactionalCommitIsStarted = false;
  bool _remoteOpen = false;  // the peer has the table open for us: close it at dispose
  std::atomic<int64_t> _storageFixTicks{0};
  std::atomic<uint64_t> _fixGeneration{0};
};

}  // namespace quarnel
