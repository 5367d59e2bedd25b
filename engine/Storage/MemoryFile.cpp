/*
 * Gives a growable MemoryStorage buffer the positional access of a file, with the buffer's Eof as
 * the file size. The methods reach it through Buffer(), which throws once buffer_ is gone.
 */
#include "Storage/MemoryFile.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quarnel {

MemoryStorage& MemoryFile::Buffer() const {
  if (!buffer_) throw std::logic_error("MemoryFile: used after Close");
  return *buffer_;
}

size_t MemoryFile::ReadAt(int64_t offset, std::span<uint8_t> dst) {
  if (offset < 0) throw std::invalid_argument("MemoryFile: negative offset");
  int64_t end = Buffer().Eof();
  if (offset >= end || dst.empty()) return 0;
  // Cut at the end of the data: with end 100, offset 90 and a 20-byte `dst`, n is 10.
  int64_t n = std::min<int64_t>(static_cast<int64_t>(dst.size()), end - offset);
  NBytes bytes = Buffer().Read(offset, n);
  if (!bytes) return 0;
  std::memcpy(dst.data(), bytes->data(), bytes->size());
  return bytes->size();
}

void MemoryFile::WriteAt(int64_t offset, ByteSpan data) {
  if (offset < 0) throw std::invalid_argument("MemoryFile: negative offset");
  Buffer().Write_ByOffset(offset, data);
}

int64_t MemoryFile::Size() { return Buffer().Eof(); }

void MemoryFile::Truncate(int64_t size) {
  MemoryStorage& buffer = Buffer();
  int64_t end = buffer.Eof();
  if (size < 0 || size > end)
    throw std::invalid_argument("MemoryFile: truncate outside the buffer");
  if (size == end) return;
  // Shrinks by rebuilding: the prefix must be copied out before Clear, then goes back at offset 0.
  NBytes kept = buffer.Read(0, size);
  buffer.Clear(true);
  if (kept) buffer.Write_ByOffset(0, *kept);
}

}  // namespace quarnel
