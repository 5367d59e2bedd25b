// Engines for tests: table storages with injected failures, and the catalogue model, a
// seeded script of opens, writes, closes, deletes, renames, restarts and injected storage
// failures run against a simple model of names, numbers, per-instance open counts, files
// and data (the oracle), checked after every step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "Engine/EngineSeams.h"
#include "quarnel/QuarnelEngine.h"

namespace quarnel::test {

// Wraps the default table storage: arms one failure of the next catalogue write (a write or
// commit of "_QuarnelSchema") or of the next user table's storage opening.
class StorageFaults {
 public:
  void FailNextCatalogueWrite() { catalogueWrite_ = true; }
  void FailNextTableOpen() { tableOpen_ = true; }
  bool Armed() const { return catalogueWrite_ || tableOpen_; }
  void Disarm() { catalogueWrite_ = tableOpen_ = false; }
  TableStorageFactory Factory();

 private:
  friend class FaultyStorage;
  std::atomic<bool> catalogueWrite_{false};
  std::atomic<bool> tableOpen_{false};
};

// The files directly inside a folder whose names do not start with "_Quarnel".
std::set<std::string> TableFiles(const std::string& folder);

struct CatalogueModelWorld {
  // A configuration with "mem_*" -> "" and "alt/*" -> altFolder, and whatever else the world
  // needs (storage kind, remote transport).
  std::function<QuarnelConfiguration()> configuration;
  std::function<std::unique_ptr<QuarnelEngine>(QuarnelConfiguration, const EngineSeams&)> open;
  std::string mainFilesFolder;  // where the files of tables in MainFolder are found
  std::string mainPathPrefix;   // what GetTablePathFromTableName puts before the number
  std::string altFolder;
};

void RunCatalogueModel(uint64_t seed, int steps, const CatalogueModelWorld& world);

}  // namespace quarnel::test
