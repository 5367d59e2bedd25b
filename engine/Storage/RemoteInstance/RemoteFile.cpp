/*
 * Turns offset-based file calls into positioned requests on a commander, choosing the data,
 * rollback or rollback helper calls by the kind fixed at construction. Reads and writes loop over
 * chunks and set the position before each one, because a transfer does not advance it. Size
 * answers from the length the commander has stored and sends nothing; the read limit and the check
 * after a write both lean on that value.
 */
#include "Storage/RemoteInstance/RemoteFile.h"

#include <algorithm>
#include <stdexcept>

namespace quarnel {

using RemoteProtocol::FileKind;

int64_t RemoteFile::Size() {
  switch (kind_) {
    case FileKind::Data: return ric_.DataFileLength();
    case FileKind::Rollback: return ric_.RollbackFileLength();
    case FileKind::RollbackHelper: break;
  }
  return ric_.RollbackHelperFileLength();
}

size_t RemoteFile::ReadAt(int64_t offset, std::span<uint8_t> dst) {
  if (offset < 0) throw std::invalid_argument("RemoteFile.ReadAt: negative offset");
  // Past the end the difference is negative and clamps to 0, so nothing is sent. With a length of
  // 100, a 64-byte read at 90 gives 10 and one at 150 gives 0.
  int64_t n = std::clamp<int64_t>(Size() - offset, 0, static_cast<int64_t>(dst.size()));
  for (int64_t done = 0; done < n;) {
    auto part = static_cast<int32_t>(std::min<int64_t>(n - done, RemoteProtocol::kMaxReadCount));
    auto into = dst.subspan(static_cast<size_t>(done), static_cast<size_t>(part));
    switch (kind_) {
      case FileKind::Data:
        ric_.DataFilePosition(offset + done);
        ric_.DataFileRead(into, 0, part);
        break;
      case FileKind::Rollback:
        ric_.RollbackFilePosition(offset + done);
        ric_.RollbackFileRead(into, 0, part);
        break;
      case FileKind::RollbackHelper:
        ric_.RollbackHelperFilePosition(offset + done);
        ric_.RollbackHelperFileRead(into, 0, part);
        break;
    }
    done += part;
  }
  return static_cast<size_t>(n);
}

void RemoteFile::WriteAt(int64_t offset, ByteSpan data) {
  if (offset < 0) throw std::invalid_argument("RemoteFile.WriteAt: negative offset");
  for (size_t done = 0; done < data.size();) {
    size_t part = std::min(data.size() - done, RemoteProtocol::kMaxWriteChunk);
    auto piece = data.subspan(done, part);
    int64_t at = offset + static_cast<int64_t>(done);
    switch (kind_) {
      case FileKind::Data:
        ric_.DataFilePosition(at);
        ric_.DataFileWrite(piece, 0, static_cast<int32_t>(part), false);
        break;
      case FileKind::Rollback:
        ric_.RollbackFilePosition(at);
        ric_.RollbackFileWrite(piece, 0, static_cast<int32_t>(part), false);
        break;
      case FileKind::RollbackHelper:
        // Stands for the write and its flush: unknown durability when it fails.
        ric_.RollbackHelperFilePosition(at);
        try {
          ric_.RollbackHelperFileWrite(piece, 0, static_cast<int32_t>(part), true);
        } catch (...) {
          flushFailed_ = true;
          throw;
        }
        break;
    }
    // The write's reply has just refreshed the length: 20 bytes written at 100 need at least 120,
    // while a write inside the file may leave it longer.
    if (Size() < at + static_cast<int64_t>(part)) {
      throw std::runtime_error("RemoteFile.WriteAt: the peer reports a file shorter than written");
    }
    done += part;
  }
}

void RemoteFile::Truncate(int64_t size) {
  if (kind_ != FileKind::Rollback || size != 0) {
    throw std::logic_error("RemoteFile.Truncate: only the rollback file can be emptied");
  }
  // The commander sets its stored rollback length to 0 once this succeeds, so Size agrees at once.
  ric_.RollbackFileRecreate();
}

void RemoteFile::Sync() {
  try {
    if (kind_ == FileKind::Data) ric_.DataFileFlush();
    if (kind_ == FileKind::Rollback) ric_.RollbackFileFlush();
  } catch (...) {
    flushFailed_ = true;
    throw;
  }
}

}  // namespace quarnel
