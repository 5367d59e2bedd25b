// Rebuilds a database folder from the incremental backup files: every
// "quarnel_ibp_*" file of the backup folder in name (= time) order, each
// element replayed into the three files of its table. A table whose last
// mirrored commit was unfinished comes back to its last commit at its next
// open (the helper file is replayed too).
//
// Safety: an element cut off by the end of its file (a crash while it was
// written) is dropped, never joined with the next file's bytes; a malformed
// element stops the restore with an error ("BackupRestorer: malformed element
// ..."), except a zero-filled file tail, which is a torn tail as well. Target
// names come only from file numbers, so nothing is written outside
// DataBaseFolder. Every restored file and the folder are synced before the
// final report; a failure ends the restore (files closed, no final report).
//
// Runs on the calling thread while no engine uses the target folder; blocks on
// file I/O. Handlers may be added and removed from any thread, also from inside
// a report (the list is swapped as a whole).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Storage/Backup/BackupFileNamesParser.h"
#include "Storage/IFile.h"
#include "quarnel/Bytes.h"

namespace quarnel {

class BackupRestorer {
 public:
  struct BackupRestorationProcess {
    int32_t ReadinessInProcent = 0;
    bool Finished = false;
  };
  using RestoreHandler = std::function<void(const BackupRestorationProcess&)>;

  // `databaseFileSystem` holds DataBaseFolder (tests pass a simulated disk).
  explicit BackupRestorer(std::shared_ptr<IFileSystem> databaseFileSystem = nullptr);
  BackupRestorer(const BackupRestorer&) = delete;
  BackupRestorer& operator=(const BackupRestorer&) = delete;
  ~BackupRestorer();

  // OnRestore: returns the token that removes the handler again.
  uint64_t AddOnRestore(RestoreHandler handler);
  void RemoveOnRestore(uint64_t token);

  std::string DataBaseFolder;
  std::string BackupFolder;

  void StartRestoration();

 private:
  struct Subscription {
    uint64_t token;
    RestoreHandler handler;
  };
  class BackupFileReader;

  void RestoreFile(const std::string& path, int64_t& bytesRead, int64_t total, int32_t& reported);
  void DoPackage(ByteSpan element);
  IFile* GetFileStream(const std::string& fileName);
  void Truncate(const std::string& tableName, const std::string& fileName);
  void Forget(const std::string& fileName);
  // Syncs and closes every open file, then syncs the folder.
  void CloseHandels();
  void Abandon();
  void Report(int32_t percent, bool finished);

  std::shared_ptr<IFileSystem> fs_;
  std::map<std::string, std::unique_ptr<IFile>> ds;
  BackupFileNamesParser BackupFNP;

  std::mutex handlersLock_;
  std::shared_ptr<const std::vector<Subscription>> handlers_;
  uint64_t nextToken_ = 1;
};

}  // namespace quarnel
