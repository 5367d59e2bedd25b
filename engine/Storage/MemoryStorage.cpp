/*
 * Keeps written bytes in one array whose size is the capacity, with _ptrEnd marking where the
 * written part ends. The write methods take the lock and hand over to WriteLocked, which checks
 * the range, grows the array through Resize and GrownCapacity, copies the data and moves the end
 * forward. The mutex is not recursive, so code that holds it must not call a public method that
 * locks.
 */
#include "Storage/MemoryStorage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quarnel {
namespace {

// Largest buffer we agree to hold; keeps every offset + length far from overflow.
constexpr int64_t kMaxCapacity = int64_t{1} << 46;

// The length is bounded before it is cast and subtracted, so neither the cast nor the comparison
// can overflow.
int64_t CheckedEnd(int64_t offset, size_t length) {
  if (offset < 0 || length > static_cast<uint64_t>(kMaxCapacity) ||
      offset > kMaxCapacity - static_cast<int64_t>(length)) {
    throw std::length_error("MemoryStorage: write beyond the largest buffer size");
  }
  return offset + static_cast<int64_t>(length);
}

}  // namespace

MemoryStorage::MemoryStorage(int64_t initialCapacity, int64_t increaseOnBytes,
                             eMemoryExpandStartegy strategy)
    : _initialCapacity(std::clamp(initialCapacity, kMinimumSize, kMaxCapacity)),
      _expandStrategy(strategy) {
  // The doubling strategy never reads the increment, so increaseOnBytes matters only here.
  if (strategy == eMemoryExpandStartegy::FIXED_LENGTH_INCREASE) {
    _increaseOnInBytes = std::clamp(increaseOnBytes, kMinimumSize, kMaxCapacity);
  }
  _capacity = _initialCapacity;
  _f.assign(static_cast<size_t>(_capacity), 0);
}

int64_t MemoryStorage::Eof() const {
  std::lock_guard guard(_lock);
  return _ptrEnd;
}

Bytes MemoryStorage::GetFullData() const {
  std::lock_guard guard(_lock);
  return Bytes(_f.begin(), _f.begin() + _ptrEnd);
}

NBytes MemoryStorage::Read(int64_t offset, int64_t length) const {
  std::lock_guard guard(_lock);
  // A zero length inside the capacity gives empty bytes, not nullopt. With capacity 10, offset 8
  // and length 5, two bytes come back.
  if (offset < 0 || length < 0 || offset >= _capacity) return std::nullopt;
  int64_t n = std::min(length, _capacity - offset);
  return Bytes(_f.begin() + offset, _f.begin() + offset + n);
}

int64_t MemoryStorage::Write_ToTheEnd(ByteSpan data) {
  std::lock_guard guard(_lock);
  int64_t at = _ptrEnd;
  if (!data.empty()) WriteLocked(at, data);
  return at;
}

void MemoryStorage::Write_ByOffset(int64_t offset, ByteSpan data) {
  if (data.empty() || offset < 0) return;
  std::lock_guard guard(_lock);
  WriteLocked(offset, data);
}

void MemoryStorage::Writes_ByOffsets(const std::map<int64_t, Bytes>& writes) {
  if (writes.empty()) return;
  // One lock covers the whole batch, so no locked reader sees it half applied.
  std::lock_guard guard(_lock);
  for (const auto& [offset, data] : writes) {
    if (!data.empty() && offset >= 0) WriteLocked(offset, data);
  }
}

void MemoryStorage::Clear(bool withInternalArrayResize) {
  std::lock_guard guard(_lock);
  _ptrEnd = 0;
  if (withInternalArrayResize) {
    _capacity = _initialCapacity;
    Bytes fresh(static_cast<size_t>(_capacity), 0);
    _f.swap(fresh);
  }
}

void MemoryStorage::Dispose() {
  std::lock_guard guard(_lock);
  // Swapping with an empty temporary releases the memory, which clear() need not do.
  Bytes().swap(_f);
  _capacity = 0;
  _ptrEnd = 0;
}

// The caller holds _lock. The end only moves forward, so rewriting earlier bytes leaves it alone.
void MemoryStorage::WriteLocked(int64_t offset, ByteSpan data) {
  int64_t end = CheckedEnd(offset, data.size());
  if (end > _capacity) Resize(end);
  std::memcpy(_f.data() + offset, data.data(), data.size());
  _ptrEnd = std::max(_ptrEnd, end);
}

int64_t MemoryStorage::GrownCapacity(int64_t newEnd) const {
  // The floor of 1 keeps the divisor below from being 0 after Dispose.
  int64_t c = std::max<int64_t>(_capacity, 1);
  if (_expandStrategy == eMemoryExpandStartegy::MULTIPLY_CAPACITY_BY_2) {
    int64_t twice = 2 * c;
    if (twice >= newEnd) return twice;
    // Rounds up to a multiple of the doubled capacity: from 10 to reach 45, 20 * 3 = 60.
    return twice * ((newEnd + twice - 1) / twice);
  }
  int64_t s = _increaseOnInBytes;
  if (c + s >= newEnd) return c + s;
  // Adds the fewest whole increments that reach newEnd: from 10 by 5 to reach 23, 10 + 5 * 3 = 25.
  return c + s * ((newEnd - c + s - 1) / s);
}

void MemoryStorage::Resize(int64_t newEnd) {
  if (newEnd <= 0) return;
  // newEnd <= kMaxCapacity = 2^46, so every intermediate value above stays below 2^48.
  int64_t grown = GrownCapacity(newEnd);
  // The cap still holds newEnd, because CheckedEnd has already limited it.
  if (grown > kMaxCapacity) grown = kMaxCapacity;
  Bytes fresh(static_cast<size_t>(grown), 0);
  // Only bytes up to _ptrEnd move; the rest of the new array stays zero.
  std::memcpy(fresh.data(), _f.data(), static_cast<size_t>(_ptrEnd));
  _f.swap(fresh);
  _capacity = grown;
}

}  // namespace quarnel
