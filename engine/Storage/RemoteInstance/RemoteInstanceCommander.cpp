/*
 * Builds requests as byte vectors, passes them to the communicator and takes ids, lengths and data
 * out of the replies. Apart from opening, requests carry the id stored by the last successful
 * open, so opening comes first. The public write, read and flush methods only pick a file kind or
 * command; the shared helpers behind them all end in one routine that vets the reply. Positions
 * are local values that travel with each read or write.
 */
#include "Storage/RemoteInstance/RemoteInstanceCommander.h"

#include <cstring>
#include <stdexcept>

namespace quarnel {
namespace {

namespace RP = RemoteProtocol;

constexpr const char* kPrefix = "Quarnel.Storage.RemoteInstance.RemoteInstanceCommander.";

[[noreturn]] void Fail(const char* op, const char* what) {
  throw std::runtime_error(std::string(kPrefix) + op + ": " + what);
}

void CheckRange(const char* op, size_t arraySize, int32_t offset, int32_t count) {
  if (offset < 0 || count < offset || static_cast<size_t>(count - offset) > arraySize) {
    throw std::invalid_argument(std::string(kPrefix) + op + ": offset and count outside the array");
  }
}

}  // namespace

RemoteInstanceCommander::RemoteInstanceCommander(
    std::shared_ptr<IRemoteInstanceCommunicator> communicator)
    : Com(std::move(communicator)) {
  if (!Com) {
    throw std::runtime_error(
        "Quarnel.Storage.RemoteInstance.RemoteInstanceCommander supplied "
        "IRemoteInstanceCommunicator is null");
  }
}

// The reply is judged in a fixed order: presence, status, then size. A failure reply is one byte
// long, so testing the size first would report a failed write as malformed instead of as a remote
// exception. Callers change lengths and id only after this returns, so a throw leaves them as they
// were.
Bytes RemoteInstanceCommander::Exchange(const char* op, const Bytes& request, size_t expectedSize) {
  NBytes reply = Com->Send(request);
  if (!reply || reply->empty()) Fail(op, "no reply");
  if ((*reply)[0] == RP::kStatusFailed) Fail(op, "remote exception");
  if ((*reply)[0] != RP::kStatusOk) Fail(op, "unexpected reply");
  if (reply->size() != expectedSize) Fail(op, "malformed reply");
  return std::move(*reply);
}

// Gives 10 bytes: version, command and the 8-byte id. That is the whole request for close, delete,
// flush and re-creation, and the head of a read or write. Before the first successful open the id
// is 0.
Bytes RemoteInstanceCommander::IdRequest(uint8_t command) const {
  Bytes request{ProtocolVersion, command};
  RP::PutLE(request, RemoteTableId, 8);
  return request;
}

int64_t& RemoteInstanceCommander::LengthOf(FileKind kind) {
  switch (kind) {
    case FileKind::Data: return _DataFileLength;
    case FileKind::Rollback: return _RollbackFileLength;
    case FileKind::RollbackHelper: break;
  }
  return _RollbackHelperFileLength;
}

int64_t RemoteInstanceCommander::PositionOf(FileKind kind) const {
  switch (kind) {
    case FileKind::Data: return _DataFilePosition;
    case FileKind::Rollback: return _RollbackFilePosition;
    case FileKind::RollbackHelper: break;
  }
  return _RollbackHelperFilePosition;
}

void RemoteInstanceCommander::OpenRemoteTable(const std::string& fileName) {
  constexpr const char* op = "OpenRemoteTable";
  // Set before the request goes out, so after a failed open it holds the name that was tried,
  // while the id and lengths keep their old values.
  tableName = fileName;
  if (fileName.size() > static_cast<size_t>(INT32_MAX) - RP::kNameAt) {
    throw std::length_error(std::string(kPrefix) + op + ": table name too long");
  }
  Bytes request{ProtocolVersion, RP::kOpenRemoteTable};
  RP::PutLE(request, fileName.size(), 4);
  request.insert(request.end(), fileName.begin(), fileName.end());
  Bytes reply = Exchange(op, request, RP::kOpenReplySize);
  int64_t lengths[3] = {RP::GetInt64(reply, RP::kReplyDataLengthAt),
                        RP::GetInt64(reply, RP::kReplyRollbackLengthAt),
                        RP::GetInt64(reply, RP::kReplyHelperLengthAt)};
  // All three are checked before one is stored, so a bad reply cannot leave a mix of old and new
  // values.
  for (int64_t l : lengths) {
    if (l < 0) Fail(op, "malformed reply");
  }
  RemoteTableId = RP::GetUInt64(reply, RP::kReplyIdAt);
  _DataFileLength = lengths[0];
  _RollbackFileLength = lengths[1];
  _RollbackHelperFileLength = lengths[2];
}

void RemoteInstanceCommander::Simple(uint8_t command, const char* op) {
  Exchange(op, IdRequest(command), 1);
}

void RemoteInstanceCommander::CloseRemoteTable() { Simple(RP::kCloseRemoteTable, "CloseRemoteTable"); }
void RemoteInstanceCommander::DeleteRemoteTable() {
  Simple(RP::kDeleteRemoteTable, "DeleteRemoteTable");
}
void RemoteInstanceCommander::DataFileFlush() { Simple(RP::kDataFileFlush, "DataFileFlush"); }
void RemoteInstanceCommander::RollbackFileFlush() {
  Simple(RP::kRollbackFileFlush, "RollbackFileFlush");
}
void RemoteInstanceCommander::RollbackFileRecreate() {
  Simple(RP::kRollbackFileRecreate, "RollbackFileRecreate");
  // This reply carries no length, so the new one is set here, and only after success. The stored
  // position stays as it was.
  _RollbackFileLength = 0;
}

void RemoteInstanceCommander::Write(FileKind kind, const char* op, ByteSpan array, int32_t offset,
                                    int32_t count, bool withFlush) {
  // Subtracting the offset from the size, once it is known to fit, avoids an overflowing sum: in
  // 10 bytes, offset 4 leaves room for 6, so a count of 7 is refused.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) > array.size() ||
      static_cast<size_t>(count) > array.size() - static_cast<size_t>(offset)) {
    throw std::invalid_argument(std::string(kPrefix) + op + ": offset and count outside the array");
  }
  Bytes request = IdRequest(RP::WriteCommand(kind));
  RP::PutLE(request, static_cast<uint64_t>(PositionOf(kind)), 8);
  request.push_back(withFlush ? 1 : 0);
  // A count of 0 passes the range check but yields a 19-byte request without payload, which the
  // server answers with its failure byte.
  request.insert(request.end(), array.begin() + offset, array.begin() + offset + count);
  Bytes reply = Exchange(op, request, RP::kWriteReplySize);
  int64_t length = RP::GetInt64(reply, RP::kReplyLengthAt);
  if (length < 0) Fail(op, "malformed reply");
  LengthOf(kind) = length;
}

int32_t RemoteInstanceCommander::Read(FileKind kind, const char* op, std::span<uint8_t> array,
                                      int32_t offset, int32_t count) {
  CheckRange(op, array.size(), offset, count);
  int32_t n = count - offset;
  Bytes request = IdRequest(RP::ReadCommand(kind));
  RP::PutLE(request, static_cast<uint64_t>(PositionOf(kind)), 8);
  RP::PutLE(request, static_cast<uint32_t>(n), 4);
  // The server pads with zeros past the end of its file, so a successful reply is never short; a
  // caller that must know where the data stops compares with the stored length first.
  Bytes reply = Exchange(op, request, 1 + static_cast<size_t>(n));
  if (n > 0) std::memcpy(array.data(), reply.data() + 1, static_cast<size_t>(n));
  return static_cast<int32_t>(array.size());
}

void RemoteInstanceCommander::DataFileWrite(ByteSpan array, int32_t offset, int32_t count,
                                            bool withFlush) {
  Write(FileKind::Data, "DataFileWrite", array, offset, count, withFlush);
}
void RemoteInstanceCommander::RollbackFileWrite(ByteSpan array, int32_t offset, int32_t count,
                                                bool withFlush) {
  Write(FileKind::Rollback, "RollbackFileWrite", array, offset, count, withFlush);
}
void RemoteInstanceCommander::RollbackHelperFileWrite(ByteSpan array, int32_t offset,
                                                      int32_t count, bool withFlush) {
  Write(FileKind::RollbackHelper, "RollbackHelperFileWrite", array, offset, count, withFlush);
}

int32_t RemoteInstanceCommander::DataFileRead(std::span<uint8_t> array, int32_t offset,
                                              int32_t count) {
  return Read(FileKind::Data, "DataFileRead", array, offset, count);
}
int32_t RemoteInstanceCommander::RollbackFileRead(std::span<uint8_t> array, int32_t offset,
                                                  int32_t count) {
  return Read(FileKind::Rollback, "RollbackFileRead", array, offset, count);
}
int32_t RemoteInstanceCommander::RollbackHelperFileRead(std::span<uint8_t> array, int32_t offset,
                                                        int32_t count) {
  return Read(FileKind::RollbackHelper, "RollbackHelperFileRead", array, offset, count);
}

}  // namespace quarnel
