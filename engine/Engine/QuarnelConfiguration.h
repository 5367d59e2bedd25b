// Engine settings. Built by the application before the engine opens and not
// changed afterwards; read from any thread.
// The storage layer's members (Storage, RICommunicator, Backup) come from
// StorageConfiguration, the part the storages are handed; the engine adds the rest.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Storage/StorageConfiguration.h"

namespace quarnel {

class QuarnelConfiguration : public StorageConfiguration {
 public:
  // Table-name pattern -> location, in insertion order. An empty location keeps
  // matching tables in memory.
  std::vector<std::pair<std::string, std::string>> AlternativeTablesLocations;
};

}  // namespace quarnel
