// The storage of one table whose three files (data, rollback ".rol", rollback
// helper ".rhp") live on a remote peer, reached through one
// RemoteInstanceCommander over the configuration's RICommunicator: the table
// storage core (TableStorage.h) over RemoteFile adaptors.
//
// Same buffering, rollback records, commit and recovery as the file storage: the
// commit point is the helper's count 0 reaching the peer's device, and opening
// replays an interrupted commit, so after a crash of either side the table is its
// last committed state (or, past the commit point, the new one). A failed flush
// on the peer leaves the storage not operable for good. RecreateFiles deletes
// the remote table and opens a new one; RestoreTableFromTheOtherTable always fails.
//
// Threads: every operation, committed-view reads included, runs under the
// writer lock, because the commander carries file positions between a request
// and the next. Every operation may block on the transport; failures raise
// QuarnelException or std::runtime_error with the "RISR" texts (the peer's
// errors as the commander words them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Storage/RemoteInstance/RemoteInstanceCommander.h"
#include "Storage/TableStorage.h"

namespace quarnel {

class RISR final : public TableStorage {
 public:
  // Opens the remote table and recovers an interrupted commit.
  // A file name that is no table file number fails with the parser's error before
  // anything is sent; a missing communicator with the commander's; any open
  // failure with DB_IS_NOT_OPERABLE "RISR INIT FAILED: " + fileName.
  RISR(const std::string& fileName, TrieSettings& trieSettings, StorageConfiguration& configuration,
       FSRThresholds thresholds = {});
  ~RISR() override;

  // Always fails: the remote storage cannot take another table's files in.
  void RestoreTableFromTheOtherTable(const std::string& newTableFullPath) override;

  // The peer's id of the open table.
  uint64_t RemoteTableId() const;

 private:
  FileSet OpenFiles() override;
  void RecreateLocked() override;
  void CloseTable() override;

  std::unique_ptr<RemoteInstanceCommander> RIC;
  bool remoteOpen_ = false;  // the peer has the table open for us: close it at dispose
};

}  // namespace quarnel
