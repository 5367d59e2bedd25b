#include "Storage/RollbackRecovery.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Storage/RollbackFormat.h"

namespace quarnel::RollbackRecovery {
namespace {

struct Fail {
  std::string_view prefix;
  [[noreturn]] void operator()(const char* text) const {
    throw std::runtime_error(std::string(prefix) + text);
  }
};

void ReadExactly(IFile& file, int64_t offset, std::span<uint8_t> dst, const Fail& fail) {
  if (file.ReadAt(offset, dst) != dst.size()) fail("ROLLBACK: rollback file ends inside a record");
}

// Writes back every record of [0, count) in file order.
void Replay(const RollbackCycle::Files& files, uint16_t pointerLength, int64_t count,
            const Fail& fail) {
  if (files.rollback->Size() < count) fail("ROLLBACK: rollback file is shorter than its valid count");
  const int64_t header = RollbackFormat::HeaderSize(pointerLength);
  Bytes head(static_cast<size_t>(header));
  Bytes chunk;
  for (int64_t pos = 0; pos < count;) {
    ReadExactly(*files.rollback, pos, std::span(head).first(1), fail);
    if (head[0] != RollbackFormat::kProtocol1) fail("ROLLBACK.ParseRollBackFile: unknown protocol, p1");
    if (count - pos < header) fail("ROLLBACK: cut record header");
    ReadExactly(*files.rollback, pos, head, fail);
    auto offset = static_cast<int64_t>(RollbackFormat::ReadUnsigned(head.data() + 1, pointerLength));
    auto n = static_cast<int64_t>(
        RollbackFormat::ReadUnsigned(head.data() + 1 + pointerLength, RollbackFormat::kLengthSize));
    if (count - pos - header < n) fail("ROLLBACK: cut record");
    for (int64_t done = 0; done < n;) {
      int64_t part = std::min(n - done, kReplayChunk);
      chunk.resize(static_cast<size_t>(part));
      ReadExactly(*files.rollback, pos + header + done, chunk, fail);
      files.data->WriteAt(offset + done, chunk);
      done += part;
    }
    pos += header + n;
  }
}

}  // namespace

bool Run(const RollbackCycle::Files& files, uint16_t pointerLength, int64_t maxRollbackFileSize,
         bool durable, std::string_view messagePrefix) {
  const Fail fail{messagePrefix};
  int64_t helperSize = files.helper->Size();
  if (helperSize == 0) return false;
  if (helperSize < RollbackFormat::kHelperSize) fail("ROLLBACK: rollback helper file is cut");
  Bytes stored(RollbackFormat::kHelperSize);
  if (files.helper->ReadAt(0, stored) != stored.size()) fail("ROLLBACK: rollback helper file is cut");
  // Zero and negative (e.g. an all-zero file) both mean: nothing to replay.
  int64_t count = RollbackFormat::DecodeCount(stored.data());
  bool replayed = false;
  if (count > 0) {
    Replay(files, pointerLength, count, fail);
    if (durable) files.data->Sync();
    replayed = true;
  }
  if (count != 0) {
    files.helper->WriteAt(0, RollbackFormat::EncodeCount(0));
    if (durable) files.helper->Sync();
  }
  // Only after the helper's 0 is durable may the records go.
  if (files.rollback->Size() >= maxRollbackFileSize) files.rollback->Truncate(0);
  return replayed;
}

}  // namespace quarnel::RollbackRecovery
