/*
 * Keeps a word's document ids as a bitmap that grows on demand, and combines and scans such
 * bitmaps for queries. The merges take shared plain bitmaps and give back a new one, an input
 * itself when nothing has to change, or null when the result has no bytes. The two scans hold
 * their bitmaps and a cursor, and each Next() call resumes where the last one stopped. In both the
 * merges and the scans, AND is bounded by the shortest bitmap and OR by the longest.
 */
#include "TextSearch/WABI.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "TextSearch/TextIndexFormat.h"

namespace quarnel {

namespace {

// Null and empty bitmaps both count as length 0, so the callers treat them alike.
size_t LengthOf(const Bitmap& b) { return b ? b->size() : 0; }

// OR or XOR of every member, shorter members counting as zeros past their end.
template <class Op>
Bitmap MergeWidest(const std::vector<Bitmap>& list, Op op) {
  if (list.empty()) return nullptr;
  size_t longest = 0;
  for (const auto& b : list) longest = std::max(longest, LengthOf(b));
  if (longest == 0) return nullptr;
  // A single member is returned as the same shared bitmap, without a copy.
  if (list.size() == 1) return list.front();
  auto out = std::make_shared<Bytes>(longest, 0);
  for (const auto& b : list) {
    if (!b) continue;
    // Zero is neutral for both OR and XOR, so the first member simply lands in the zeroed output.
    // With lengths 2 and 5, bytes 2 to 4 come from the longer one alone.
    for (size_t i = 0; i < b->size(); ++i) (*out)[i] = op((*out)[i], (*b)[i]);
  }
  return out;
}

}  // namespace

WABI::WABI(const NBytes& stored) {
  if (stored) bt_ = TextIndexFormat::DecodeStoredBitmap(*stored);
}

void WABI::Add(int64_t index, bool value) {
  // Checked before any growth, so a refused id leaves the bitmap as it was.
  if (index < 0 || index > TextIndexFormat::MaxDocumentId)
    throw std::out_of_range("Quarnel.TextSearch: document id " + std::to_string(index) +
                            " outside 1 to 2147483647");
  // Id 19 falls in byte 2 with mask 8, so a shorter bitmap first grows to 3 bytes, even when the
  // bit is only being cleared.
  const size_t byte = static_cast<size_t>(index / 8);
  if (bt_.size() <= byte) Resize(byte + 1);
  const auto mask = static_cast<uint8_t>(1u << (index % 8));
  if (value) {
    bt_[byte] |= mask;
  } else {
    bt_[byte] &= static_cast<uint8_t>(~mask);
  }
}

// A smaller length cuts off the tail and the ids in it; Add calls this only to grow.
void WABI::Resize(size_t len) { bt_.resize(len, 0); }

bool WABI::Contains(int64_t index) const {
  // The negative test must come first, as the cast would turn a negative quotient into a huge
  // index.
  if (index < 0 || static_cast<uint64_t>(index / 8) >= bt_.size()) return false;
  return (bt_[static_cast<size_t>(index / 8)] >> (index % 8)) & 1;
}

NBytes WABI::GetCompressedByteArray() const { return TextIndexFormat::EncodeStoredBitmap(bt_); }

Bitmap WABI::MergeByAndLogic(const std::vector<Bitmap>& list) {
  if (list.empty()) return nullptr;
  size_t shortest = SIZE_MAX;
  for (const auto& b : list) shortest = std::min(shortest, LengthOf(b));
  // One null or empty member empties the whole AND; past this point each member can be
  // dereferenced.
  if (shortest == 0) return nullptr;
  if (list.size() == 1) return list.front();
  auto out = std::make_shared<Bytes>(list.front()->begin(),
                                     list.front()->begin() + static_cast<std::ptrdiff_t>(shortest));
  for (size_t k = 1; k < list.size(); ++k) {
    for (size_t i = 0; i < shortest; ++i) (*out)[i] &= (*list[k])[i];
  }
  return out;
}

Bitmap WABI::MergeByOrLogic(const std::vector<Bitmap>& list) {
  return MergeWidest(list, [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a | b); });
}

Bitmap WABI::MergeByXorLogic(const std::vector<Bitmap>& list) {
  return MergeWidest(list, [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a ^ b); });
}

Bitmap WABI::MergeByExcludeLogic(const Bitmap& array1, const Bitmap& array2) {
  if (LengthOf(array1) == 0) return nullptr;
  if (LengthOf(array2) == 0) return array1;
  auto out = std::make_shared<Bytes>(std::max(array1->size(), array2->size()), 0);
  for (size_t i = 0; i < array1->size(); ++i) {
    // Bytes missing from the second bitmap exclude nothing. Where both have a byte, 7 without 2
    // leaves 5.
    const uint8_t other = i < array2->size() ? (*array2)[i] : 0;
    (*out)[i] = static_cast<uint8_t>((*array1)[i] & ~other);
  }
  return out;
}

// ---- AndIdScan -------------------------------------------------------------------------

namespace {

// Three bytes in the shortest bitmap give 23; an empty list or an empty member gives -1.
int64_t HighestId(const std::vector<Bitmap>& maps) {
  if (maps.empty()) return -1;
  size_t shortest = SIZE_MAX;
  for (const auto& b : maps) shortest = std::min(shortest, LengthOf(b));
  return static_cast<int64_t>(shortest) * 8 - 1;
}

}  // namespace

AndIdScan::AndIdScan(std::vector<Bitmap> indexesToCheck) : maps_(std::move(indexesToCheck)) {
  next_ = HighestId(maps_);
  last_ = 0;
}

AndIdScan::AndIdScan(std::vector<Bitmap> indexesToCheck, int64_t docStart, int64_t docStop,
                     bool descending)
    : maps_(std::move(indexesToCheck)), descending_(descending) {
  // Bounds are clamped to the shortest bitmap: ids past it are in none of the lists.
  const int64_t highest = HighestId(maps_);
  // An ascending range from 0 to -1 makes Next() end at once, before AndByte could touch a null
  // bitmap.
  if (highest < 0) {
    next_ = 0;
    last_ = -1;
    descending_ = false;
    return;
  }
  // With a highest id of 23, descending from 100 to 5 scans 23 down to 5, while ascending from 100
  // starts past the end and yields nothing.
  if (descending_) {
    next_ = docStart > 0 ? std::min(docStart, highest) : highest;
    last_ = docStop > 0 ? docStop : 0;
  } else {
    next_ = docStart > 0 ? docStart : 0;
    last_ = docStop > 0 ? std::min(docStop, highest) : highest;
  }
}

// Needs an index below the shortest length; the constructors' clamping ensures it.
uint8_t AndIdScan::AndByte(size_t byteIndex) const {
  uint8_t b = 0xFF;
  for (const auto& m : maps_) b &= (*m)[byteIndex];
  return b;
}

std::optional<uint32_t> AndIdScan::Next() {
  while (descending_ ? next_ >= last_ : next_ <= last_) {
    const int64_t id = next_;
    const int64_t bi = id / 8;
    if (bi != byteIndex_) {
      byteIndex_ = bi;
      byte_ = AndByte(static_cast<size_t>(bi));
    }
    if (byte_ == 0) {
      // Skips a byte without common ids: from id 20 in byte 2, on to 15 descending or 24
      // ascending. Overshooting the last id is caught by the loop condition.
      next_ = descending_ ? bi * 8 - 1 : bi * 8 + 8;
      continue;
    }
    // Moves on before the bit is tested, so the next call does not give the same id again.
    next_ += descending_ ? -1 : 1;
    if ((byte_ >> (id % 8)) & 1) return static_cast<uint32_t>(id);
  }
  return std::nullopt;
}

// ---- OrIdScan --------------------------------------------------------------------------

OrIdScan::OrIdScan(std::vector<Bitmap> indexesToCheck, int64_t maximalReturnQuantity)
    : maps_(std::move(indexesToCheck)), max_(maximalReturnQuantity) {
  size_t longest = 0;
  for (const auto& b : maps_) longest = std::max(longest, LengthOf(b));
  next_ = static_cast<int64_t>(longest) * 8 - 1;
}

std::optional<uint32_t> OrIdScan::Next() {
  while (next_ >= 0) {
    const int64_t id = next_--;
    // With a limit of 10, an eleventh id found at bit 5 does not stop the scan; bits 4 to 0 of
    // that byte are still given.
    if (id % 8 == 7 && given_ > max_) break;  // a byte ended with enough ids given
    const size_t bi = static_cast<size_t>(id / 8);
    for (const auto& m : maps_) {
      if (m && bi < m->size() && (((*m)[bi] >> (id % 8)) & 1)) {
        // Returning at the first bitmap that has the id gives and counts it once, however many
        // hold it.
        ++given_;
        return static_cast<uint32_t>(id);
      }
    }
  }
  // Needed after the break: the cursor already stands inside the next byte, and a further call
  // would resume there.
  next_ = -1;
  return std::nullopt;
}

}  // namespace quarnel
