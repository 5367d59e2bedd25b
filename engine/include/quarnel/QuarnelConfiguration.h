// Engine settings: the database folder, where table bytes live, alternative table
// locations by name pattern, the remote transport, text-search and vector-layer settings
// and the backup writer.
//
// Built by the application before the engine opens; the engine keeps its own copy and
// reads it from any thread without a lock, so it is not changed afterwards. Copies share
// the Backup object (and the remote transport).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnel/StorageConfiguration.h"

namespace quarnel {

// Storage, RICommunicator and Backup come from StorageConfiguration, the part the storages are
// handed.
class QuarnelConfiguration : public StorageConfiguration {
 public:
  struct TextSearchConfiguration {
    int32_t QuantityOfWordsInBlock = 1000;
    int32_t MinimalBlockReservInBytes = 100000;
    int32_t MaximalWordSize = 50;
  };

  struct VectorlayerConfiguration {
    int32_t Dense = 1000;
    // The seed of each transaction's k-means++ source; none: the system's entropy. A fixed
    // seed makes the same inserts build the same tree (tests, benchmarks).
    std::optional<uint64_t> RandomSeed;
  };

  // The database folder. For disk storage it must be named; for the remote storage it is a
  // name relative to the folder the peer serves.
  std::string QuarnelDataFolderName;
  // Table-name pattern -> location, in insertion order: the first pattern that matches a
  // table decides. An empty location keeps matching tables in memory.
  std::vector<std::pair<std::string, std::string>> AlternativeTablesLocations;
  TextSearchConfiguration TextSearchConfig;
  // Reject a write to a further table that SynchronizeTables did not reserve.
  bool NotifyAhead_WhenWriteTablePossibleDeadlock = true;
  VectorlayerConfiguration VectorLayerConfig;

  // Disposes the Backup (flushes and closes its current file). Copies share it.
  void Dispose();
};

}  // namespace quarnel
