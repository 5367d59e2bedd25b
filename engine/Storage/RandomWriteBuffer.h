// Overwrites of existing bytes that have not reached the data file yet.
//
// Entries are disjoint spans keyed by their start. A write that overlaps
// entries merges with them into one entry, its own bytes on top, so the newest
// write always wins and no older tail is lost or resurrected. UsedBytes counts
// the bytes held; Count the entries. Not locked: the owning storage serialises.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "quarnel/Bytes.h"

namespace quarnel {

class RandomWriteBuffer {
 public:
  void Write(int64_t offset, ByteSpan data);
  // Lays the buffered bytes that fall inside [offset, offset + dst.size()) over `dst`.
  void OverlayOnto(int64_t offset, std::span<uint8_t> dst) const;

  const std::map<int64_t, Bytes>& Entries() const { return entries_; }
  int64_t UsedBytes() const { return usedBytes_; }
  size_t Count() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  void Clear();

 private:
  std::map<int64_t, Bytes> entries_;
  int64_t usedBytes_ = 0;
};

}  // namespace quarnel
