// The serving side of one remote table: its three files (data, ".rol", ".rhp")
// on the server's disk, opened open-or-create and shared with nobody.
//
// Every operation runs under the table's own lock from start to end and returns
// the success reply of its command (RemoteProtocol.h); a failure (files closed,
// table deleted, a bad argument, a file-system error) raises, and the handler
// answers 0xFF. Created files, deletions and re-creations are made durable with a
// folder sync; a write or flush with the flag makes the file's data durable.
// After DeleteRemoteTable the object refuses everything: its id is gone.
// Any thread; blocks on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Storage/IFile.h"
#include "Storage/RemoteInstance/RemoteProtocol.h"
#include "quarnel/Bytes.h"

namespace quarnel {

class RemoteTable {
 public:
  RemoteTable(std::string fileName, uint64_t tableId, std::shared_ptr<IFileSystem> fileSystem);
  RemoteTable(const RemoteTable&) = delete;
  RemoteTable& operator=(const RemoteTable&) = delete;
  ~RemoteTable();

  // Opens each of the three files that is not open; replies id and lengths.
  Bytes OpenRemoteTable();
  Bytes CloseRemoteTable();
  // Closes and deletes the three files (a missing one is no error).
  Bytes DeleteRemoteTable();

  Bytes DataFileWrite(int64_t position, bool withFlush, ByteSpan data) {
    return FileWrite(RemoteProtocol::FileKind::Data, position, withFlush, data);
  }
  Bytes RollbackFileWrite(int64_t position, bool withFlush, ByteSpan data) {
    return FileWrite(RemoteProtocol::FileKind::Rollback, position, withFlush, data);
  }
  Bytes RollbackHelperFileWrite(int64_t position, bool withFlush, ByteSpan data) {
    return FileWrite(RemoteProtocol::FileKind::RollbackHelper, position, withFlush, data);
  }
  Bytes DataFileRead(int64_t position, int32_t count) {
    return FileRead(RemoteProtocol::FileKind::Data, position, count);
  }
  Bytes RollbackFileRead(int64_t position, int32_t count) {
    return FileRead(RemoteProtocol::FileKind::Rollback, position, count);
  }
  Bytes RollbackHelperFileRead(int64_t position, int32_t count) {
    return FileRead(RemoteProtocol::FileKind::RollbackHelper, position, count);
  }
  Bytes DataFileFlush() { return FileFlush(RemoteProtocol::FileKind::Data); }
  Bytes RollbackFileFlush() { return FileFlush(RemoteProtocol::FileKind::Rollback); }
  // Closes, deletes and creates the rollback file anew (empty).
  Bytes RollbackFileRecreate();

  // Closes the open files; never throws.
  void Dispose();

  uint64_t TableId() const { return tableId; }
  const std::string& FileName() const { return _fileName; }

 private:
  Bytes FileWrite(RemoteProtocol::FileKind kind, int64_t position, bool withFlush, ByteSpan data);
  Bytes FileRead(RemoteProtocol::FileKind kind, int64_t position, int32_t count);
  Bytes FileFlush(RemoteProtocol::FileKind kind);
  IFile& Open(RemoteProtocol::FileKind kind);  // the open file, or raises
  std::string PathOf(RemoteProtocol::FileKind kind) const;
  void CloseFiles() noexcept;
  void CheckNotDeleted() const;

  const uint64_t tableId;
  std::mutex lock_fs;
  std::unique_ptr<IFile> _files[3];  // data, rollback, rollback helper
  const std::string _fileName;
  const std::shared_ptr<IFileSystem> _fs;
  bool _deleted = false;
  const uint8_t ProtocolVersion = RemoteProtocol::kVersion;
};

}  // namespace quarnel
