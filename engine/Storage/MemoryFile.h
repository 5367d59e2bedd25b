// An IFile over a MemoryStorage buffer, so the rollback/commit core that drives
// the file storage's three files drives the memory table storage's three
// buffers unchanged. Nothing is durable: Sync does nothing, Close forgets the
// buffer. Size is the buffer's end of written bytes; reads stop there.
// Thread-safety is the buffer's: every call takes its lock. Never touches disk.
#pragma once

#include "Storage/IFile.h"
#include "Storage/MemoryStorage.h"

namespace quarnel {

class MemoryFile final : public IFile {
 public:
  explicit MemoryFile(MemoryStorage& buffer) : buffer_(&buffer) {}

  size_t ReadAt(int64_t offset, std::span<uint8_t> dst) override;
  void WriteAt(int64_t offset, ByteSpan data) override;
  int64_t Size() override;
  void Truncate(int64_t size) override;
  void Sync() override {}
  void Close() override { buffer_ = nullptr; }

 private:
  MemoryStorage& Buffer() const;

  MemoryStorage* buffer_;
};

}  // namespace quarnel
