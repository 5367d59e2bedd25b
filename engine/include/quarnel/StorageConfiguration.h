// What the storage layer reads of the engine settings: the storage kind of the
// tables, the remote transport and the backup writer. The engine's
// QuarnelConfiguration is one of these and adds the rest of the settings, so the
// storages never see the layers above them.
// Built before the engine opens and not changed afterwards; read from any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace quarnel {

class Backup;
class IRemoteInstanceCommunicator;

class StorageConfiguration {
 public:
  enum class eStorage : int32_t { DISK = 0, MEMORY = 1, RemoteInstance = 2 };

  // Installs a new inactive Backup.
  StorageConfiguration();

  // Storage kind of every table whose settings are not overridden.
  eStorage Storage = eStorage::DISK;
  // Transport of the remote storage; one for all tables of the engine.
  std::shared_ptr<IRemoteInstanceCommunicator> RICommunicator;

  // The engine's one incremental backup writer; never null.
  const std::shared_ptr<quarnel::Backup>& Backup() const { return backup_; }
  // Setting none installs a new inactive one.
  void Backup(std::shared_ptr<quarnel::Backup> backup);

 private:
  std::shared_ptr<quarnel::Backup> backup_;
};

}  // namespace quarnel
