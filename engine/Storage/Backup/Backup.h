// The engine's one incremental backup writer: while active, every write that a
// file storage makes to a table's files is appended here as an element
// (BackupElement.h), into one file per interval of IncrementalBackupFileIntervalMin
// minutes counted from 1980-01-01 00:00 UTC.
//
// One lock (lock_ibp_fs) serialises all tables' elements; elements are not
// synced on write, only by Flush (called by the storages at their flush points)
// and Dispose; after a failed sync it refuses every further element. Calls block on file I/O; failures raise std::system_error (or
// BACKUP_FOLDER_CREATE_FAILED for the folder). Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Storage/Backup/BackupFileNamesParser.h"
#include "Storage/IFile.h"
#include "quarnel/Bytes.h"
#include "quarnel/DateTime.h"

namespace quarnel {

class Backup {
 public:
  using Clock = std::function<DateTime()>;

  // An inactive backup with an empty folder.
  Backup();
  // Sets the folder and activates (BACKUP_FOLDER_CREATE_FAILED when it cannot be created).
  explicit Backup(const std::string& backupFolderName, std::shared_ptr<IFileSystem> fs = nullptr,
                  Clock clock = nullptr);
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;
  ~Backup();

  const std::string& BackupFolderName() const { return _backupFolderName; }
  void BackupFolderName(const std::string& folder);
  uint32_t IncrementalBackupFileIntervalMin() const { return _IncrementalBackupFileIntervalMin; }
  // Values below 5 store 5.
  void IncrementalBackupFileIntervalMin(uint32_t minutes);

  void WriteBackupElement(uint64_t fileNumber, uint8_t type, int64_t pos, ByteSpan data);
  // Syncs the backup file when something was written since the last flush.
  void Flush();
  void Dispose();

  // Test hooks: the file system and the clock the interval stamps come from.
  void SetFileSystem(std::shared_ptr<IFileSystem> fs) { fs_ = std::move(fs); }
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  // The interval stamp (yyyyMMddHHmmss of the interval's start, as a number) of `utc`.
  static uint64_t IntervalStamp(DateTime utc, uint32_t intervalMin);
  static std::string BackupFileName(uint64_t stamp);

  // Read by each file storage once, at its construction.
  bool IsActive = false;
  // The database folder (set by the engine while the backup is active).
  std::string QuarnelFolderName;
  BackupFileNamesParser BackupFNP;

 private:
  void InitBackupFolder();
  void GetFileStream();
  void CloseLocked();
  void SyncLocked();

  std::mutex lock_ibp_fs;
  std::unique_ptr<IFile> fs;
  int64_t fsEnd_ = 0;
  uint32_t _IncrementalBackupFileIntervalMin = 1440;
  std::string _backupFolderName;
  std::atomic<bool> wasWritten{false};
  uint64_t currentBackup = 0;
  bool failed_ = false;  // a sync failed: the backup refuses further elements
  std::shared_ptr<IFileSystem> fs_;
  Clock clock_;
};

}  // namespace quarnel
