/*
 * Brings a table's files back to a consistent state before use. Run reads the helper count, lets
 * Replay copy the counted records into the data file when an interrupted commit must be undone,
 * then resets the count and trims the rollback file. An exception on the way leaves the later
 * steps undone, so a count that was not yet reset leads to the same replay at the next open.
 */
#include "Storage/RollbackRecovery.h"

#include <algorithm>
#include <stdexcept>

#include "Storage/Backup/BackupElement.h"
#include "Storage/RollbackFormat.h"

namespace quarnel::RollbackRecovery {
namespace {

void ReadExactly(IFile& file, int64_t offset, std::span<uint8_t> dst) {
  if (file.ReadAt(offset, dst) != dst.size()) {
    throw std::runtime_error("ROLLBACK: rollback file ends inside a record");
  }
}

// Writes back every record of [0, count) in file order.
void Replay(const RollbackCycle::Files& files, uint16_t pointerLength, int64_t count,
            const Mirror& mirror) {
  // Checked before the first write, so a rollback file that is too short leaves the data file
  // untouched.
  if (files.rollback->Size() < count) {
    throw std::runtime_error("ROLLBACK: rollback file is shorter than its valid count");
  }
  const int64_t header = RollbackFormat::HeaderSize(pointerLength);
  Bytes head(static_cast<size_t>(header));
  Bytes chunk;
  for (int64_t pos = 0; pos < count;) {
    // The protocol byte is read alone because the rest of the header can be interpreted only once
    // the protocol is known.
    ReadExactly(*files.rollback, pos, std::span(head).first(1));
    if (head[0] != RollbackFormat::kProtocol1) {
      throw std::runtime_error("ROLLBACK.ParseRollBackFile: unknown protocol, p1");
    }
    if (count - pos < header) throw std::runtime_error("ROLLBACK: cut record header");
    ReadExactly(*files.rollback, pos, head);
    auto offset =
        static_cast<int64_t>(RollbackFormat::ReadUnsigned(head.data() + 1, pointerLength));
    auto n = static_cast<int64_t>(
        RollbackFormat::ReadUnsigned(head.data() + 1 + pointerLength, RollbackFormat::kLengthSize));
    // A record must end within the count, not just within the file, since bytes past the count may
    // belong to older cycles. With count 60, pos 0 and a 10-byte header, n may be at most 50.
    if (count - pos - header < n) throw std::runtime_error("ROLLBACK: cut record");
    // Copying in pieces of at most kReplayChunk bounds the memory used, as n can be close to 4
    // GiB. For n = 0 nothing is written and pos still moves past the header.
    for (int64_t done = 0; done < n;) {
      int64_t part = std::min(n - done, kReplayChunk);
      chunk.resize(static_cast<size_t>(part));
      ReadExactly(*files.rollback, pos + header + done, chunk);
      files.data->WriteAt(offset + done, chunk);
      if (mirror) mirror(BackupElement::kDataFile, offset + done, chunk);
      done += part;
    }
    pos += header + n;
  }
}

}  // namespace

bool Run(const RollbackCycle::Files& files, uint16_t pointerLength, int64_t maxRollbackFileSize,
         bool durable, const Mirror& mirror, Interrupted interrupted) {
  int64_t helperSize = files.helper->Size();
  // An empty helper ends recovery at once: nothing is written or mirrored, and the rollback file
  // keeps its size.
  if (helperSize == 0) return false;
  if (helperSize < RollbackFormat::kHelperSize) {
    throw std::runtime_error("ROLLBACK: rollback helper file is cut");
  }
  Bytes stored(RollbackFormat::kHelperSize);
  if (files.helper->ReadAt(0, stored) != stored.size()) {
    throw std::runtime_error("ROLLBACK: rollback helper file is cut");
  }
  // Zero and negative (e.g. an all-zero file) both mean: nothing to replay.
  int64_t count = RollbackFormat::DecodeCount(stored.data());
  bool replayed = false;
  // In Finish mode a positive count skips the replay but is still set to 0 below, which makes the
  // overwrites in the data file the committed state; the result is then false.
  if (count > 0 && interrupted == Interrupted::Undo) {
    Replay(files, pointerLength, count, mirror);
    if (durable) files.data->Sync();
    replayed = true;
  }
  Bytes zero = RollbackFormat::EncodeCount(0);
  // A negative count is also rewritten, so the helper holds the regular encoding of 0 afterwards.
  if (count != 0) {
    files.helper->WriteAt(0, zero);
    if (durable) files.helper->Sync();
  }
  // Also when the 0 was already there: a crash may have come between the helper's 0 and
  // its backup element.
  if (mirror) mirror(BackupElement::kRollbackHelperFile, 0, zero);
  // Only after the helper's 0 is durable may the records go.
  if (files.rollback->Size() >= maxRollbackFileSize) {
    files.rollback->Truncate(0);
    if (mirror) mirror(BackupElement::kRollbackFileRecreated, 0, {});
  }
  return replayed;
}

}  // namespace quarnel::RollbackRecovery
