/*
 * Answers raw request messages by routing them to table objects kept in two maps, one from id to
 * table and one from full path to id. A message is checked for its version, its table is looked
 * up, and the command then runs on the table itself. The reader-writer lock guards the maps and is
 * not held while a command works on a table's files, so slow disk work there does not hold up
 * lookups. Exceptions on the way become the one-byte failure reply.
 */
#include "Storage/RemoteInstance/RemoteTablesHandler.h"

#include <filesystem>
#include <stdexcept>

#include "Storage/PosixFile.h"
#include "Storage/RemoteInstance/RemoteProtocol.h"
#include "unicode/Utf.h"

namespace quarnel {

namespace RP = RemoteProtocol;
using RP::FileKind;

namespace {

// An exact match, so surplus bytes are refused as well as missing ones.
void ExpectSize(ByteSpan request, size_t size) {
  if (request.size() != size) throw std::invalid_argument("remote protocol: bad request size");
}

}  // namespace

RemoteTablesHandler::RemoteTablesHandler(std::string databasePreFolderPath,
                                         std::shared_ptr<IFileSystem> fileSystem)
    : databasePreFolderPath(std::move(databasePreFolderPath)),
      _fs(fileSystem ? std::move(fileSystem) : PosixFileSystem::Default()) {}

RemoteTablesHandler::~RemoteTablesHandler() {
  try {
    Dispose();
  } catch (...) {
  }
}

// Closing a table takes its own mutex, so this waits for an operation running on it. The id
// counter is not reset, so a table opened afterwards gets a new id.
void RemoteTablesHandler::Dispose() {
  DbReaderWriterLock::WriteGuard exclusive(_sync);
  for (auto& [id, table] : _t) table->Dispose();
  _t.clear();
  _tIds.clear();
}

// Returns shared ownership, so the table stays alive for the caller even when another thread takes
// it out of the maps meanwhile.
std::shared_ptr<RemoteTable> RemoteTablesHandler::Find(uint64_t id) {
  DbReaderWriterLock::ReadGuard shared(_sync);
  auto it = _t.find(id);
  return it == _t.end() ? nullptr : it->second;
}

NBytes RemoteTablesHandler::ParseProtocol(ByteSpan protocol) {
  try {
    if (RP::GetLE(protocol, RP::kVersionAt, 1) != RP::kVersion) return std::nullopt;
    auto command = static_cast<uint8_t>(RP::GetLE(protocol, RP::kCommandAt, 1));
    std::shared_ptr<RemoteTable> table;
    if (command != RP::kOpenRemoteTable) {
      table = Find(RP::GetUInt64(protocol, RP::kTableIdAt));
      if (!table) return Bytes{RP::kStatusFailed};
    }
    // Tested after the lookup, so command 13 gets no reply for a known id but a failure reply for
    // an unknown one. A message too short for its version, command or id ends in the catch below
    // as a failure reply.
    if (command == 0 || command > RP::kLastCommand) return std::nullopt;
    return Run(command, protocol, table);
  } catch (...) {
    return Bytes{RP::kStatusFailed};
  }
}

Bytes RemoteTablesHandler::Run(uint8_t command, ByteSpan request,
                               const std::shared_ptr<RemoteTable>& table) {
  switch (command) {
    case RP::kOpenRemoteTable: return Open(request);
    case RP::kCloseRemoteTable:
      ExpectSize(request, RP::kIdRequestSize);
      return table->CloseRemoteTable();
    case RP::kDeleteRemoteTable:
      ExpectSize(request, RP::kIdRequestSize);
      return Delete(table);
    case RP::kDataFileWrite:
    case RP::kRollbackFileWrite:
    case RP::kRollbackHelperFileWrite: {
      // More than 19 bytes means that the fixed fields are all there and the payload is not empty,
      // so the flag can be indexed directly.
      if (request.size() <= RP::kWriteDataAt) {
        throw std::invalid_argument("remote protocol: a write without bytes");
      }
      int64_t position = RP::GetInt64(request, RP::kPositionAt);
      bool withFlush = request[RP::kFlushFlagAt] == 1;  // only 1 flushes
      ByteSpan data = request.subspan(RP::kWriteDataAt);
      if (command == RP::kDataFileWrite) return table->DataFileWrite(position, withFlush, data);
      if (command == RP::kRollbackFileWrite) {
        return table->RollbackFileWrite(position, withFlush, data);
      }
      return table->RollbackHelperFileWrite(position, withFlush, data);
    }
    case RP::kDataFileRead:
    case RP::kRollbackFileRead:
    case RP::kRollbackHelperFileRead: {
      ExpectSize(request, RP::kReadRequestSize);
      int64_t position = RP::GetInt64(request, RP::kPositionAt);
      int32_t count = RP::GetInt32(request, RP::kCountAt);
      if (command == RP::kDataFileRead) return table->DataFileRead(position, count);
      if (command == RP::kRollbackFileRead) return table->RollbackFileRead(position, count);
      return table->RollbackHelperFileRead(position, count);
    }
    case RP::kDataFileFlush:
      ExpectSize(request, RP::kIdRequestSize);
      return table->DataFileFlush();
    case RP::kRollbackFileFlush:
      ExpectSize(request, RP::kIdRequestSize);
      return table->RollbackFileFlush();
    case RP::kRollbackFileRecreate:
      ExpectSize(request, RP::kIdRequestSize);
      return table->RollbackFileRecreate();
    default: break;
  }
  // ParseProtocol lets through only 1 to 12, so this is reached only if kLastCommand grows without
  // a case here.
  throw std::logic_error("remote protocol: unknown command");
}

std::string RemoteTablesHandler::PathOf(const std::string& name) const {
  if (name.empty()) throw std::invalid_argument("remote protocol: empty table name");
  if (name.find('\0') != std::string::npos) {
    throw std::invalid_argument("remote protocol: NUL in a table name");
  }
  std::filesystem::path relative(name);
  if (relative.is_absolute() || relative.has_root_path()) {
    throw std::invalid_argument("remote protocol: a table name must be relative to the folder");
  }
  size_t start = 0;
  // Both kinds of slash split segments, and only a whole ".." segment is refused: "a/../b" fails
  // while "a..b" passes.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) {
      throw std::invalid_argument("remote protocol: \"..\" in a table name");
    }
    start = end + 1;
  }
  // Normalising gives "t1" and "./t1" one path and so one id. It also leaves names such as "sub/"
  // or "." without a file name, which the next check refuses.
  auto full = (std::filesystem::path(databasePreFolderPath) / relative).lexically_normal();
  if (!full.has_filename()) throw std::invalid_argument("remote protocol: a table name names a folder");
  return full.string();
}

Bytes RemoteTablesHandler::Open(ByteSpan request) {
  int32_t length = RP::GetInt32(request, RP::kNameLengthAt);
  if (length < 0) throw std::invalid_argument("remote protocol: negative name length");
  // As many name bytes as the length says, or the rest of the request when it is shorter.
  size_t n = std::min(static_cast<size_t>(length), request.size() - RP::kNameAt);
  std::string name = utf::SanitizeUtf8(
      std::string_view(reinterpret_cast<const char*>(request.data() + RP::kNameAt), n));
  std::string path = PathOf(name);

  std::shared_ptr<RemoteTable> table;
  {
    DbReaderWriterLock::UpgradeableGuard upgradeable(_sync);
    auto known = _tIds.find(path);
    if (known != _tIds.end()) {
      table = _t.at(known->second);
    } else {
      DbReaderWriterLock::WriteGuard exclusive(_sync);
      // Every new table's folder, not only the first one's: a table in another
      // sub-folder must open as well.
      std::string folder = ParentFolder(path);
      if (!_fs->Exists(folder)) _fs->CreateDirectories(folder);
      table = std::make_shared<RemoteTable>(path, ++tableId, _fs);
      _t.emplace(tableId, table);
      _tIds.emplace(path, tableId);
    }
  }
  // Registered before its files open: a failed open keeps the id for the next try.
  return table->OpenRemoteTable();
}

Bytes RemoteTablesHandler::Delete(const std::shared_ptr<RemoteTable>& table) {
  Bytes reply = table->DeleteRemoteTable();
  DbReaderWriterLock::WriteGuard exclusive(_sync);
  auto known = _tIds.find(table->FileName());
  // The path may already belong to a newer id, if Dispose emptied the maps and the table was
  // opened again while this call was under way; that entry must survive.
  if (known != _tIds.end() && known->second == table->TableId()) _tIds.erase(known);
  _t.erase(table->TableId());
  return reply;
}

}  // namespace quarnel

