// One of a remote table's three files seen as an IFile, so that the rollback and
// commit core of the table storage drives the remote files unchanged.
//
// ReadAt stops at the length the peer last reported; WriteAt checks that the
// reported length covers what was written. Sync is the data or rollback file's
// flush request; the rollback helper file's writes carry the flush flag
// themselves, so its Sync has nothing left to do. Truncate(0) of the rollback
// file is its re-creation; other truncations are refused. A failed flush (or
// helper write) sets `flushFailed`: what reached the peer's device is unknown.
// Large transfers are split into requests of at most 64 MiB.
// Not locked: the remote table storage serialises every call. Blocks on the
// transport; raises its errors and the commander's.
#pragma once

#include <atomic>

#include "Storage/IFile.h"
#include "Storage/RemoteInstance/IRemoteInstanceCommander.h"
#include "Storage/RemoteInstance/RemoteProtocol.h"

namespace quarnel {

class RemoteFile final : public IFile {
 public:
  RemoteFile(IRemoteInstanceCommander& commander, RemoteProtocol::FileKind kind,
             std::atomic<bool>& flushFailed)
      : ric_(commander), kind_(kind), flushFailed_(flushFailed) {}

  size_t ReadAt(int64_t offset, std::span<uint8_t> dst) override;
  void WriteAt(int64_t offset, ByteSpan data) override;
  int64_t Size() override;
  void Truncate(int64_t size) override;
  void Sync() override;
  void Close() override {}

 private:
  IRemoteInstanceCommander& ric_;
  const RemoteProtocol::FileKind kind_;
  std::atomic<bool>& flushFailed_;
};

}  // namespace quarnel
