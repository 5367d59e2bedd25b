// The client of one remote table: turns each file operation into one request
// (layouts in RemoteProtocol.h), sends it through the host's communicator and
// decodes the reply. Lengths change only when a reply reports them; positions
// only when the caller sets them.
//
// Every reply is checked before use: a failure reply (0xFF) raises
// std::runtime_error "Quarnel.Storage.RemoteInstance.RemoteInstanceCommander.<Op>:
// remote exception"; an absent or empty reply, another status byte, or a reply
// of the wrong size raises the same kind of error with "no reply", "unexpected
// reply" or "malformed reply", and changes nothing. Transport errors pass
// through unchanged. No lock: its owner serialises the calls; the communicator
// may be shared with other commanders on other threads.
#pragma once

#include <memory>
#include <string>

#include "Storage/RemoteInstance/IRemoteInstanceCommander.h"
#include "Storage/RemoteInstance/IRemoteInstanceCommunicator.h"
#include "Storage/RemoteInstance/RemoteProtocol.h"

namespace quarnel {

class RemoteInstanceCommander final : public IRemoteInstanceCommander {
 public:
  // A missing communicator fails here with a plain error.
  explicit RemoteInstanceCommander(std::shared_ptr<IRemoteInstanceCommunicator> communicator);

  void OpenRemoteTable(const std::string& fileName) override;
  void CloseRemoteTable() override;
  void DeleteRemoteTable() override;

  int64_t DataFileLength() const override { return _DataFileLength; }
  int64_t RollbackFileLength() const override { return _RollbackFileLength; }
  int64_t RollbackHelperFileLength() const override { return _RollbackHelperFileLength; }

  int64_t DataFilePosition() const override { return _DataFilePosition; }
  void DataFilePosition(int64_t position) override { _DataFilePosition = position; }
  int64_t RollbackFilePosition() const override { return _RollbackFilePosition; }
  void RollbackFilePosition(int64_t position) override { _RollbackFilePosition = position; }
  int64_t RollbackHelperFilePosition() const override { return _RollbackHelperFilePosition; }
  void RollbackHelperFilePosition(int64_t position) override {
    _RollbackHelperFilePosition = position;
  }

  void DataFileWrite(ByteSpan array, int32_t offset, int32_t count, bool withFlush) override;
  void RollbackFileWrite(ByteSpan array, int32_t offset, int32_t count, bool withFlush) override;
  void RollbackHelperFileWrite(ByteSpan array, int32_t offset, int32_t count,
                               bool withFlush) override;

  int32_t DataFileRead(std::span<uint8_t> array, int32_t offset, int32_t count) override;
  int32_t RollbackFileRead(std::span<uint8_t> array, int32_t offset, int32_t count) override;
  int32_t RollbackHelperFileRead(std::span<uint8_t> array, int32_t offset, int32_t count) override;

  void RollbackFileRecreate() override;
  void DataFileFlush() override;
  void RollbackFileFlush() override;

  // The peer's id of the open table and the name last opened (for diagnostics and tests).
  uint64_t TableId() const { return RemoteTableId; }
  const std::string& TableName() const { return tableName; }

 private:
  using FileKind = RemoteProtocol::FileKind;

  void Write(FileKind kind, const char* op, ByteSpan array, int32_t offset, int32_t count,
             bool withFlush);
  int32_t Read(FileKind kind, const char* op, std::span<uint8_t> array, int32_t offset,
               int32_t count);
  void Simple(uint8_t command, const char* op);
  // Sends `request`; returns the reply once it is a success reply of `expectedSize` bytes.
  Bytes Exchange(const char* op, const Bytes& request, size_t expectedSize);
  Bytes IdRequest(uint8_t command) const;
  int64_t& LengthOf(FileKind kind);
  int64_t PositionOf(FileKind kind) const;

  int64_t _DataFileLength = 0;
  int64_t _RollbackFileLength = 0;
  int64_t _RollbackHelperFileLength = 0;
  int64_t _DataFilePosition = 0;
  int64_t _RollbackFilePosition = 0;
  int64_t _RollbackHelperFilePosition = 0;
  std::string tableName;
  uint64_t RemoteTableId = 0;
  std::shared_ptr<IRemoteInstanceCommunicator> Com;
  const uint8_t ProtocolVersion = RemoteProtocol::kVersion;
};

}  // namespace quarnel
