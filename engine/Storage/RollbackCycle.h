// The atomic-commit core of the table storage (TableStorage.h): the random buffer of overwrites,
// the saved spans of the current cycle and the protocol that keeps the three "files" (data,
// rollback, rollback helper; see RollbackFormat.h) recoverable at every step:
//   save the committed bytes of every uncovered span -> sync rollback file ->
//   write and sync the helper count -> overwrite the data file;
//   commit: sync data file -> helper count 0 and sync (the commit point);
//   rollback: write the saved bytes back -> sync data -> helper 0 and sync.
//
// A span that lies at or past the committed end is not saved: no committed root reaches
// those bytes, and the replay of either rollback file gives the same committed bytes.
//
// Not locked itself: the owner serialises every call on one writer thread and
// passes `viewLock`, which committed-view readers hold shared while they call
// OverlayCommitted; spans are published and forgotten only under it exclusive.
// Calls touch the files and may block or raise (std::system_error, ...). A
// failed Sync leaves the cycle poisoned: the owner must stop using the storage.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <span>

#include "Storage/IFile.h"
#include "Storage/RandomWriteBuffer.h"
#include "Storage/RollbackSpans.h"
#include "Utils/Concurrency/SlottedReaderLock.h"
#include "quarnel/Bytes.h"

namespace quarnel {

class RollbackCycle {
 public:
  struct Files {
    IFile* data = nullptr;
    IFile* rollback = nullptr;
    IFile* helper = nullptr;
  };
  // Mirrors of every file write (backup elements) and the flush points; empty for none.
  struct Hooks {
    std::function<void(uint8_t type, int64_t pos, ByteSpan data)> element;
    std::function<void()> flush;
    bool durable = true;  // false: files in memory, no Sync calls
  };

  RollbackCycle(uint16_t pointerLength, SlottedReaderLock& viewLock)
      : pointerLength_(pointerLength), viewLock_(viewLock) {}

  // The caller holds viewLock exclusive (committed-view readers read through the files).
  void SetFiles(Files files) {
    assert(viewLock_.HeldExclusiveByCaller());
    files_ = files;
  }
  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  RandomWriteBuffer& Buffer() { return randBuf_; }
  const RandomWriteBuffer& Buffer() const { return randBuf_; }
  const RollbackSpans& Spans() const { return spans_; }
  int64_t EofRollback() const { return eofRollback_; }
  // A Sync failed: what reached the device is unknown, the storage must not go on.
  bool SyncFailed() const { return syncFailed_; }

  // Saves what the buffered overwrites would destroy below `committedEnd`, then writes
  // them to the data file; `fsLength` grows to cover them.
  void FlushRandomBuffer(int64_t& fsLength, int64_t committedEnd);
  // The commit point (after the owner synced the data file): `prepare` runs first (the
  // saved spans still whole, nothing changed yet), then helper count 0, synced. Then
  // `publish` runs and the saved spans are forgotten, both under viewLock exclusive, so
  // readers move to the new commit in one step.
  void FinishCycle(const std::function<void()>& prepare, const std::function<void()>& publish);
  // Drops the buffered overwrites and writes every saved span back; sync; helper 0.
  void RollbackCycleNow(int64_t& fsLength);
  // Forgets everything (the files are being replaced); the caller holds viewLock exclusive.
  void Reset();

  // Lays the saved committed bytes over `dst` (bytes at `offset` of the data file).
  // The caller holds viewLock at least shared.
  void OverlayCommitted(int64_t offset, std::span<uint8_t> dst) const;
  // Whether a saved span meets [offset, offset + length); viewLock held at least shared.
  bool SavedWithin(int64_t offset, int64_t length) const;
  // Every saved span's committed bytes, read back from the rollback file.
  std::map<int64_t, Bytes> ReadSavedSpans() const;
  // Counts the batches of in-place writes to the data file (bumped before each starts).
  uint64_t InPlaceWrites() const { return inPlaceWrites_.load(std::memory_order_acquire); }

 private:
  void Sync(IFile& file);
  void WriteHelper(int64_t count);
  void Element(uint8_t type, int64_t pos, ByteSpan data);
  void FlushBackup();

  uint16_t pointerLength_;
  SlottedReaderLock& viewLock_;
  std::atomic<uint64_t> inPlaceWrites_{0};
  Files files_;
  Hooks hooks_;
  RandomWriteBuffer randBuf_;
  RollbackSpans spans_;
  int64_t eofRollback_ = 0;
  bool syncFailed_ = false;
};

}  // namespace quarnel
