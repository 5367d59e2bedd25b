// Engine settings. Built by the application before the engine opens and not
// changed afterwards; read from any thread.
// (The storage layer's members for now; the engine adds the rest.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarnel {

class Backup;
class IRemoteInstanceCommunicator;

class QuarnelConfiguration {
 public:
  enum class eStorage : int32_t { DISK = 0, MEMORY = 1, RemoteInstance = 2 };

  // Installs a new inactive Backup.
  QuarnelConfiguration();

  // Storage kind of every table whose settings are not overridden.
  eStorage Storage = eStorage::DISK;
  // Table-name pattern -> location, in insertion order. An empty location keeps
  // matching tables in memory.
  std::vector<std::pair<std::string, std::string>> AlternativeTablesLocations;
  // Transport of the remote storage; one for all tables of the engine.
  std::shared_ptr<IRemoteInstanceCommunicator> RICommunicator;

  // The engine's one incremental backup writer; never null.
  const std::shared_ptr<quarnel::Backup>& Backup() const { return _backup; }
  // Setting none installs a new inactive one.
  void Backup(std::shared_ptr<quarnel::Backup> backup);

 private:
  std::shared_ptr<quarnel::Backup> _backup;
};

}  // namespace quarnel
