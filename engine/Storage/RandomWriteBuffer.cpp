/*
 * Holds pending overwrites as disjoint spans in an ordered map. Write folds overlapping spans into
 * one, and OverlayOnto lays them over bytes the caller has already read. Both depend on the spans
 * staying disjoint, and usedBytes_ follows every change to them.
 */
#include "Storage/RandomWriteBuffer.h"

#include <algorithm>
#include <cstring>

namespace quarnel {

// With [0,4) and [10,14) held, a write to [2,11) yields one entry [0,14), and usedBytes_ goes from
// 8 to 14. Spans that merely touch stay separate.
void RandomWriteBuffer::Write(int64_t offset, ByteSpan data) {
  if (data.empty()) return;
  int64_t start = offset;
  int64_t end = offset + static_cast<int64_t>(data.size());

  // The first entry that may overlap: the one starting at or before `offset`.
  auto first = entries_.upper_bound(offset);
  if (first != entries_.begin()) {
    auto prev = std::prev(first);
    // Since entries are disjoint, only the nearest earlier one can reach past offset.
    if (prev->first + static_cast<int64_t>(prev->second.size()) > offset) first = prev;
  }
  auto last = first;
  int64_t mergedStart = start, mergedEnd = end;
  while (last != entries_.end() && last->first < end) {
    mergedStart = std::min(mergedStart, last->first);
    mergedEnd = std::max(mergedEnd, last->first + static_cast<int64_t>(last->second.size()));
    ++last;
  }

  if (first == last) {
    entries_.emplace(offset, Bytes(data.begin(), data.end()));
    usedBytes_ += static_cast<int64_t>(data.size());
    return;
  }
  if (first->first == offset && first->second.size() == data.size() && std::next(first) == last) {
    std::memcpy(first->second.data(), data.data(), data.size());  // the common exact rewrite
    return;
  }
  Bytes merged(static_cast<size_t>(mergedEnd - mergedStart));
  for (auto it = first; it != last; ++it) {
    std::memcpy(merged.data() + (it->first - mergedStart), it->second.data(), it->second.size());
    usedBytes_ -= static_cast<int64_t>(it->second.size());
  }
  // Copied last so that the new bytes cover the older ones.
  std::memcpy(merged.data() + (start - mergedStart), data.data(), data.size());
  // Must precede the emplace: mergedStart may be the key of an old entry, and emplace does not
  // replace an existing key.
  entries_.erase(first, last);
  usedBytes_ += static_cast<int64_t>(merged.size());
  entries_.emplace(mergedStart, std::move(merged));
}

void RandomWriteBuffer::OverlayOnto(int64_t offset, std::span<uint8_t> dst) const {
  if (dst.empty() || entries_.empty()) return;
  int64_t end = offset + static_cast<int64_t>(dst.size());
  auto it = entries_.upper_bound(offset);
  // Steps back to an entry that may start before offset; if it ends too early, from < to skips it.
  if (it != entries_.begin()) --it;
  for (; it != entries_.end() && it->first < end; ++it) {
    int64_t from = std::max(offset, it->first);
    int64_t to = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
    if (from < to) {
      // For offset 5 and an entry [3,7), two bytes go from entry index 2 to dst index 0.
      std::memcpy(dst.data() + (from - offset), it->second.data() + (from - it->first),
                  static_cast<size_t>(to - from));
    }
  }
}

void RandomWriteBuffer::Clear() {
  entries_.clear();
  usedBytes_ = 0;
}

}  // namespace quarnel
