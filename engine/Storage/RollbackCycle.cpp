/*
 * Moves buffered overwrites into the data file without losing the last committed bytes. A flush
 * copies the threatened bytes into rollback records, raises the helper count over them, publishes
 * their spans and only then overwrites. A cycle ends through FinishCycle, which drops the saved
 * bytes, or RollbackCycleNow, which writes them back. eofRollback_ is the end of the valid records
 * and the position where the next flush appends. Backup hooks are called after the file writes
 * they mirror.
 */
#include "Storage/RollbackCycle.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "Storage/Backup/BackupElement.h"
#include "Storage/RollbackFormat.h"

namespace quarnel {
namespace {

void ReadExactly(IFile& file, int64_t offset, std::span<uint8_t> dst, const char* what) {
  if (file.ReadAt(offset, dst) != dst.size()) {
    throw std::runtime_error(std::string(what) + ": file ends before the expected bytes");
  }
}

}  // namespace

// The flag is sticky: no method here clears it, not even Reset. The exception still reaches the
// caller, so the step that needed durability stops there.
void RollbackCycle::Sync(IFile& file) {
  if (!hooks_.durable) return;
  try {
    file.Sync();
  } catch (...) {
    syncFailed_ = true;
    throw;
  }
}

void RollbackCycle::Element(uint8_t type, int64_t pos, ByteSpan data) {
  if (hooks_.element) hooks_.element(type, pos, data);
}

void RollbackCycle::FlushBackup() {
  if (hooks_.flush) hooks_.flush();
}

// The mirror element goes out only after the helper's sync returned, so a backup is not told of a
// count whose sync failed.
void RollbackCycle::WriteHelper(int64_t count) {
  Bytes encoded = RollbackFormat::EncodeCount(count);
  files_.helper->WriteAt(0, encoded);
  Sync(*files_.helper);
  Element(BackupElement::kRollbackHelperFile, 0, encoded);
  FlushBackup();
}

// With a 5-byte pointer the header is 10 bytes. A buffered write of 100 bytes at 950 with
// committedEnd 1000 saves 50 bytes as a 60-byte record at 0: savedAt is 10, the new count 60, and
// fsLength grows to at least 1050.
void RollbackCycle::FlushRandomBuffer(int64_t& fsLength, int64_t committedEnd) {
  if (randBuf_.Empty()) return;

  // 1. Save the committed bytes of every span not saved yet this cycle. The records go
  //    past the valid count, so nothing of them counts until the helper says so.
  struct Saved {
    int64_t offset, length, savedAt;
  };
  std::vector<Saved> saved;
  int64_t end = eofRollback_;
  const int64_t header = RollbackFormat::HeaderSize(pointerLength_);
  for (const auto& [offset, bytes] : randBuf_.Entries()) {
    int64_t reachable = std::min(static_cast<int64_t>(bytes.size()), committedEnd - offset);
    if (reachable <= 0) continue;
    // Parts already saved this cycle must be skipped: the data file may hold uncommitted bytes
    // there, and saving those would replace the committed ones at replay.
    for (auto range : spans_.Uncovered(offset, reachable)) {
      for (int64_t done = 0; done < range.length;) {
        int64_t n = std::min(range.length - done, RollbackFormat::kMaxSpan);
        int64_t at = range.offset + done;
        Bytes record = RollbackFormat::EncodeHeader(at, static_cast<uint32_t>(n), pointerLength_);
        record.resize(static_cast<size_t>(header + n));
        ReadExactly(*files_.data, at, std::span(record).subspan(static_cast<size_t>(header)),
                    "FSR.FlushRandomBuffer");
        files_.rollback->WriteAt(end, record);
        Element(BackupElement::kRollbackFile, end, record);
        saved.push_back({at, n, end + header});
        end += static_cast<int64_t>(record.size());
        done += n;
      }
    }
  }

  // 2. Make the records count: rollback file durable, then the helper's new count.
  if (!saved.empty()) {
    // If the count became durable before the records did, a replay after a crash could read
    // leftovers of an older cycle as valid records.
    Sync(*files_.rollback);
    WriteHelper(end);
    eofRollback_ = end;
    // The spans are published before the overwrites below, so a committed-view reader can already
    // find the saved bytes when the data file changes. The exclusive lock ends with this block and
    // is not held during the data writes.
    SlottedReaderLock::ExclusiveGuard publish(viewLock_);
    for (const auto& s : saved) spans_.Add(s.offset, s.length, s.savedAt);
  }

  // 3. Only now may the data file lose its committed bytes; readers see them saved.
  inPlaceWrites_.fetch_add(1, std::memory_order_release);
  for (const auto& [offset, bytes] : randBuf_.Entries()) {
    files_.data->WriteAt(offset, bytes);
    fsLength = std::max(fsLength, offset + static_cast<int64_t>(bytes.size()));
    Element(BackupElement::kDataFile, offset, bytes);
  }
  // Cleared only after the whole loop, so a failed write leaves the buffer complete; the spans are
  // published by then, and a repeated flush saves nothing twice.
  randBuf_.Clear();
}

void RollbackCycle::FinishCycle(const std::function<void()>& prepare,
                                const std::function<void()>& publish) {
  if (prepare) prepare();
  // Zero means no records were counted this cycle, so the helper needs no write.
  if (eofRollback_ != 0) {
    WriteHelper(0);  // count cleared only once its 0 is durable, so a retry writes it again
    eofRollback_ = 0;
  }
  SlottedReaderLock::ExclusiveGuard forget(viewLock_);
  if (publish) publish();
  spans_.Clear();
}

void RollbackCycle::RollbackCycleNow(int64_t& fsLength) {
  randBuf_.Clear();
  // Without saved spans no committed byte was overwritten, so dropping the buffer is enough.
  if (spans_.Empty()) return;
  inPlaceWrites_.fetch_add(1, std::memory_order_release);
  for (const auto& [offset, span] : spans_.All()) {
    Bytes old(static_cast<size_t>(span.length));
    ReadExactly(*files_.rollback, span.savedAt, old, "FSR.Rollback");
    files_.data->WriteAt(offset, old);
    fsLength = std::max(fsLength, offset + span.length);
    Element(BackupElement::kDataFile, offset, old);
  }
  // The restored bytes must be durable before the helper count drops to 0, because after that a
  // reopen no longer replays the records.
  Sync(*files_.data);
  FlushBackup();
  {
    // The data file holds the committed bytes again; the next cycle may reuse the rollback file.
    SlottedReaderLock::ExclusiveGuard forget(viewLock_);
    spans_.Clear();
  }
  WriteHelper(0);
  eofRollback_ = 0;
}

void RollbackCycle::Reset() {
  assert(viewLock_.HeldExclusiveByCaller());
  randBuf_.Clear();
  spans_.Clear();
  eofRollback_ = 0;
}

// For 100 bytes at 200 and a span of 100 at 150 saved at 10, from is 200 and to is 250: the first
// 50 bytes of dst come from rollback position 60. Bytes outside saved spans stay as the caller
// read them.
void RollbackCycle::OverlayCommitted(int64_t offset, std::span<uint8_t> dst) const {
  spans_.ForEachOverlap(
      offset, static_cast<int64_t>(dst.size()),
      [&](int64_t spanOffset, const RollbackSpans::Span& span) {
        int64_t from = std::max(offset, spanOffset);
        int64_t to = std::min(offset + static_cast<int64_t>(dst.size()), spanOffset + span.length);
        auto part = dst.subspan(static_cast<size_t>(from - offset), static_cast<size_t>(to - from));
        ReadExactly(*files_.rollback, span.savedAt + (from - spanOffset), part, "FSR.Table_Read");
      });
}

bool RollbackCycle::SavedWithin(int64_t offset, int64_t length) const {
  bool met = false;
  spans_.ForEachOverlap(offset, length, [&](int64_t, const RollbackSpans::Span&) { met = true; });
  return met;
}

std::map<int64_t, Bytes> RollbackCycle::ReadSavedSpans() const {
  std::map<int64_t, Bytes> out;
  for (const auto& [offset, span] : spans_.All()) {
    Bytes old(static_cast<size_t>(span.length));
    ReadExactly(*files_.rollback, span.savedAt, old, "FSR.Table_Read");
    out.emplace(offset, std::move(old));
  }
  return out;
}

}  // namespace quarnel
