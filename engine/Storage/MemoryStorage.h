// A growable zero-filled byte buffer with its own lock: the file storage's
// buffer of appended bytes and the memory table storage's three "files".
//
// Invariant: 0 <= Eof() <= capacity; bytes never written read as 0 (a clearing
// without resize may leave older bytes past Eof()). Sizes are 64-bit and every
// offset + length is checked for overflow; a size that cannot be held raises
// std::length_error and changes nothing. All operations but RawBuffer and
// MemorySize take the lock; any thread may call them. Never touches disk.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "quarnel/Bytes.h"

namespace quarnel {

class MemoryStorage {
 public:
  enum class eMemoryExpandStartegy : int32_t {
    MULTIPLY_CAPACITY_BY_2 = 0,
    FIXED_LENGTH_INCREASE = 1
  };

  static constexpr int64_t kMinimumSize = 5;
  static constexpr int64_t kDefaultIncrease = 1'000'000;

  explicit MemoryStorage(
      int64_t initialCapacity, int64_t increaseOnBytes = kDefaultIncrease,
      eMemoryExpandStartegy strategy = eMemoryExpandStartegy::FIXED_LENGTH_INCREASE);
  MemoryStorage(const MemoryStorage&) = delete;
  MemoryStorage& operator=(const MemoryStorage&) = delete;

  // End of the written bytes (the system's EOF; the name is taken by <cstdio>).
  int64_t Eof() const;
  // The internal buffer itself, unlocked: only for an owner that serialises all access.
  const Bytes& RawBuffer() const { return _f; }
  int64_t MemorySize() const { return static_cast<int64_t>(_f.size()); }

  Bytes GetFullData() const;
  // None for a negative offset or length or an offset at or past the capacity; else
  // up to `length` bytes cut at the capacity (not at Eof()).
  NBytes Read(int64_t offset, int64_t length) const;
  // Appends at Eof() and returns where `data` starts; empty data writes nothing.
  int64_t Write_ToTheEnd(ByteSpan data);
  // Writes at `offset`, growing the buffer as needed; ignored for empty data or a negative offset.
  void Write_ByOffset(int64_t offset, ByteSpan data);
  void Writes_ByOffsets(const std::map<int64_t, Bytes>& writes);
  void Clear(bool withInternalArrayResize);
  void Dispose();

 private:
  void WriteLocked(int64_t offset, ByteSpan data);
  void Resize(int64_t newEnd);
  int64_t GrownCapacity(int64_t newEnd) const;

  Bytes _f;
  mutable std::mutex _lock;
  int64_t _ptrEnd = 0;
  int64_t _capacity = 0;
  int64_t _initialCapacity = 0;
  int64_t _increaseOnInBytes = kDefaultIncrease;
  eMemoryExpandStartegy _expandStrategy = eMemoryExpandStartegy::FIXED_LENGTH_INCREASE;
};

}  // namespace quarnel
