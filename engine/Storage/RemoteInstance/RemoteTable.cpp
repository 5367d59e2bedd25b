/*
 * Carries out storage commands on three files held in one array indexed by file kind. Commands
 * take the table's mutex, refuse a deleted table, do the disk work and build the reply before
 * letting go. Opening fills empty slots, closing empties them, and deletion is final.
 */
#include "Storage/RemoteInstance/RemoteTable.h"

#include <stdexcept>

#include "Storage/RollbackFormat.h"

namespace quarnel {

namespace RP = RemoteProtocol;
using RP::FileKind;

RemoteTable::RemoteTable(std::string fileName, uint64_t tableId,
                         std::shared_ptr<IFileSystem> fileSystem)
    : tableId(tableId), _fileName(std::move(fileName)), _fs(std::move(fileSystem)) {}

RemoteTable::~RemoteTable() { Dispose(); }

std::string RemoteTable::PathOf(FileKind kind) const {
  switch (kind) {
    case FileKind::Data: return _fileName;
    case FileKind::Rollback: return _fileName + RollbackFormat::kRollbackSuffix;
    case FileKind::RollbackHelper: break;
  }
  return _fileName + RollbackFormat::kHelperSuffix;
}

void RemoteTable::CheckNotDeleted() const {
  if (_deleted) throw std::runtime_error("RemoteTable: the table was deleted: " + _fileName);
}

// The caller must hold lock_fs, and the reference is good only until that lock is released, since
// a close or re-creation destroys the file object.
IFile& RemoteTable::Open(FileKind kind) {
  CheckNotDeleted();
  auto& file = _files[static_cast<int>(kind)];
  if (!file) throw std::runtime_error("RemoteTable: the table's files are closed: " + _fileName);
  return *file;
}

void RemoteTable::CloseFiles() noexcept {
  for (auto& file : _files) {
    if (!file) continue;
    try {
      file->Close();
    } catch (...) {
      // Closing a file whose disk failed: the handle goes either way.
    }
    file.reset();
  }
}

Bytes RemoteTable::OpenRemoteTable() {
  std::lock_guard lock(lock_fs);
  CheckNotDeleted();
  bool created = false;
  for (FileKind kind : {FileKind::Data, FileKind::Rollback, FileKind::RollbackHelper}) {
    auto& file = _files[static_cast<int>(kind)];
    // A slot filled by an earlier open, even one that failed halfway, is kept, so opening again
    // only fills the gaps.
    if (file) continue;
    auto opened = _fs->OpenExclusive(PathOf(kind));
    file = std::move(opened.file);
    created = created || opened.created;
  }
  if (created) _fs->SyncDirectory(ParentFolder(_fileName));
  // The version number doubles as the success status here and in the other replies. Both are 1,
  // and the client tests this byte against kStatusOk, so the two must stay equal.
  Bytes reply{ProtocolVersion};
  RP::PutLE(reply, tableId, 8);
  for (auto& file : _files) RP::PutLE(reply, static_cast<uint64_t>(file->Size()), 8);
  return reply;
}

Bytes RemoteTable::CloseRemoteTable() {
  std::lock_guard lock(lock_fs);
  CheckNotDeleted();
  CloseFiles();
  return Bytes{ProtocolVersion};
}

Bytes RemoteTable::DeleteRemoteTable() {
  std::lock_guard lock(lock_fs);
  CheckNotDeleted();
  CloseFiles();
  _deleted = true;
  for (FileKind kind : {FileKind::Data, FileKind::Rollback, FileKind::RollbackHelper}) {
    _fs->Remove(PathOf(kind));
  }
  _fs->SyncDirectory(ParentFolder(_fileName));
  return Bytes{ProtocolVersion};
}

Bytes RemoteTable::FileWrite(FileKind kind, int64_t position, bool withFlush, ByteSpan data) {
  if (position < 0) throw std::invalid_argument("RemoteTable: negative position");
  if (data.empty()) throw std::invalid_argument("RemoteTable: nothing to write");
  // Refuses an end offset that would not fit: 10 bytes at INT64_MAX - 9 fail, while 9 bytes there
  // just fit.
  if (static_cast<uint64_t>(position) > static_cast<uint64_t>(INT64_MAX) - data.size()) {
    throw std::invalid_argument("RemoteTable: the write ends past the largest file");
  }
  std::lock_guard lock(lock_fs);
  IFile& file = Open(kind);
  file.WriteAt(position, data);
  if (withFlush) file.Sync();
  Bytes reply{ProtocolVersion};
  // Still under the lock, so the length includes this write and no later one.
  RP::PutLE(reply, static_cast<uint64_t>(file.Size()), 8);
  return reply;
}

Bytes RemoteTable::FileRead(FileKind kind, int64_t position, int32_t count) {
  if (position < 0) throw std::invalid_argument("RemoteTable: negative position");
  // Checked before the reply buffer is allocated, since the count comes straight from the request.
  if (count < 0 || count > RP::kMaxReadCount) {
    throw std::invalid_argument("RemoteTable: read count out of range");
  }
  std::lock_guard lock(lock_fs);
  IFile& file = Open(kind);
  Bytes reply(1 + static_cast<size_t>(count), 0);
  reply[0] = ProtocolVersion;
  if (count > 0) file.ReadAt(position, std::span(reply).subspan(1));  // the tail stays zero
  return reply;
}

Bytes RemoteTable::FileFlush(FileKind kind) {
  std::lock_guard lock(lock_fs);
  Open(kind).Sync();
  return Bytes{ProtocolVersion};
}

Bytes RemoteTable::RollbackFileRecreate() {
  std::lock_guard lock(lock_fs);
  auto& file = _files[static_cast<int>(FileKind::Rollback)];
  Open(FileKind::Rollback);
  file->Close();
  // The slot stays empty if the removal or the opening throws; rollback file calls then raise
  // until OpenRemoteTable fills it again.
  file.reset();
  _fs->Remove(PathOf(FileKind::Rollback));
  file = _fs->OpenExclusive(PathOf(FileKind::Rollback)).file;
  _fs->SyncDirectory(ParentFolder(_fileName));
  return Bytes{ProtocolVersion};
}

void RemoteTable::Dispose() {
  std::lock_guard lock(lock_fs);
  CloseFiles();
}

}  // namespace quarnel
