// The memory table storage of one table: the table storage core (TableStorage.h)
// over three growable memory buffers standing for the data file, the rollback
// file and the rollback helper file. Nothing survives the process: no syncs, no
// backup elements, nothing to replay at open.
//
// Differences from the file storage: appends go straight into the data buffer
// (no sequential buffer), so a write by offset must lie inside the written
// bytes; an empty write by offset does nothing; RestoreTableFromTheOtherTable
// does nothing; the name needs not be a table file number. The buffers grow
// geometrically, so building a large table copies O(N) bytes in all.
//
// Threads: one writer at a time; committed-view reads from any thread take only
// the shared view lock. Never touches disk; failures raise QuarnelException or
// std::runtime_error with the texts of the core ("MSR", writes as "FSR").
#pragma once

#include <string>

#include "Storage/TableStorage.h"

namespace quarnel {

class MSR final : public TableStorage {
 public:
  // Builds the three buffers with a zero root record.
  // DB_IS_NOT_OPERABLE "MSR INIT FAILED: " + fileName on any failure.
  // Of `thresholds` only the random-buffer limits apply.
  MSR(const std::string& fileName, TrieSettings& trieSettings, StorageConfiguration& configuration,
      FSRThresholds thresholds = {});
  ~MSR() override;

  void RestoreTableFromTheOtherTable(const std::string&) override {}

 private:
  FileSet OpenFiles() override;
  void RecreateLocked() override { InitFiles(); }
};

}  // namespace quarnel
