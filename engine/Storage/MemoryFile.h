// An IFile over a MemoryStorage buffer of its own, so the table storage core
// that drives the file storage's three files drives the memory table storage's
// three buffers unchanged. Nothing is durable: Sync does nothing, Close frees
// the buffer. Size is the buffer's end of written bytes; reads stop there.
// Thread-safety is the buffer's: every call takes its lock. Never touches disk.
#pragma once

#include <memory>

#include "Storage/IFile.h"
#include "Storage/MemoryStorage.h"

namespace quarnel {

class MemoryFile final : public IFile {
 public:
  MemoryFile(int64_t initialCapacity, int64_t increaseOnBytes,
             MemoryStorage::eMemoryExpandStartegy strategy)
      : buffer_(std::make_unique<MemoryStorage>(initialCapacity, increaseOnBytes, strategy)) {}

  size_t ReadAt(int64_t offset, std::span<uint8_t> dst) override;
  void WriteAt(int64_t offset, ByteSpan data) override;
  int64_t Size() override;
  void Truncate(int64_t size) override;
  void Sync() override {}
  void Close() override { buffer_.reset(); }

 private:
  MemoryStorage& Buffer() const;

  std::unique_ptr<MemoryStorage> buffer_;
};

}  // namespace quarnel
