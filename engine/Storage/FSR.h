// The file storage of one table: the data file P, the rollback file P + ".rol"
// and the rollback helper file P + ".rhp" (layouts in RollbackFormat.h), with a
// sequential buffer of appends and a random buffer of overwrites in memory; the
// table storage core (TableStorage.h) over files of an IFileSystem.
//
// Opening pads a short root record, syncs the folder of new files and replays an
// interrupted commit. RecreateFiles and RestoreTableFromTheOtherTable first undo
// flushed overwrites, then bring the new files in by rename and a folder sync,
// so a crash leaves the old committed table or the new one. While the backup is
// active at construction every file write is mirrored to it.
//
// Threads: one writer at a time; committed-view reads from any thread take only
// the shared view lock, so they never wait for the writer's syncs. Every
// operation may block on disk; failures raise QuarnelException or
// std::runtime_error with the "FSR" texts.
#pragma once

#include <memory>
#include <string>

#include "Storage/IFile.h"
#include "Storage/TableStorage.h"

namespace quarnel {

class FSR final : public TableStorage {
 public:
  // Opens or creates the three files and recovers an interrupted commit.
  // DB_IS_NOT_OPERABLE "FSR INIT FAILED: " + fileName on any failure, also for a
  // name that is no table file number (before any file is opened).
  FSR(const std::string& fileName, TrieSettings& trieSettings, StorageConfiguration& configuration,
      std::shared_ptr<IFileSystem> fileSystem = nullptr, FSRThresholds thresholds = {});
  ~FSR() override;

  void RestoreTableFromTheOtherTable(const std::string& newTableFullPath) override;

 private:
  FileSet OpenFiles() override;
  void KeepCreatedFiles() override;
  void RecreateLocked() override;

  FileSet OpenTableFiles(const std::string& path);
  void BringInTheOtherTable(const std::string& newTableFullPath);
  void MirrorBroughtInTable();

  std::shared_ptr<IFileSystem> fs_;
};

}  // namespace quarnel
