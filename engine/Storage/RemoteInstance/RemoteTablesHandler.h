// The server of the remote storage for one folder: the host hands every request
// its transport receives to ParseProtocol and sends back what it returns.
//
// Tables are registered by path under ids that start at 1 and are never reused
// while the handler lives; a close keeps the registration, a delete ends it.
// Every field of a request is checked before use: any malformed request, unknown
// table id or failed file operation is answered with the single byte 0xFF; a
// request whose version byte is not 1, or a command outside 1..12 for a known
// id, gets no reply (std::nullopt). Table names are relative paths inside the
// served folder: an empty name, an absolute path, a ".." component or a NUL byte
// is refused, so no request reaches a file outside the folder.
//
// Threads: ParseProtocol may run on many threads at once. The handler's lock
// guards only the maps and the id counter (look-ups shared, an open upgradeable
// and exclusive to register, a delete exclusive after the files are gone); file
// operations run under each table's own lock, so requests for different tables
// proceed in parallel. Lock order: handler lock, then a table's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Storage/IFile.h"
#include "Storage/RemoteInstance/RemoteTable.h"
#include "quarnel/Bytes.h"
#include "Utils/Concurrency/DbReaderWriterLock.h"

namespace quarnel {

class RemoteTablesHandler {
 public:
  // Keeps the folder; touches no file. `fileSystem` defaults to the real one.
  explicit RemoteTablesHandler(std::string databasePreFolderPath,
                               std::shared_ptr<IFileSystem> fileSystem = nullptr);
  RemoteTablesHandler(const RemoteTablesHandler&) = delete;
  RemoteTablesHandler& operator=(const RemoteTablesHandler&) = delete;
  ~RemoteTablesHandler();

  // One request in, its reply out (or none); never throws.
  NBytes ParseProtocol(ByteSpan protocol);

  // Closes every table's files and forgets all registrations; ids keep counting.
  void Dispose();

 private:
  Bytes Run(uint8_t command, ByteSpan request, const std::shared_ptr<RemoteTable>& table);
  Bytes Open(ByteSpan request);
  Bytes Delete(const std::shared_ptr<RemoteTable>& table);
  std::shared_ptr<RemoteTable> Find(uint64_t id);
  // The full path of a received table name; raises for a name that could leave the folder.
  std::string PathOf(const std::string& name) const;

  DbReaderWriterLock _sync;
  std::map<uint64_t, std::shared_ptr<RemoteTable>> _t;
  std::map<std::string, uint64_t> _tIds;
  uint64_t tableId = 0;
  const std::string databasePreFolderPath;
  const std::shared_ptr<IFileSystem> _fs;
};

}  // namespace quarnel
