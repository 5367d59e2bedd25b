// A word's document bitmap (WABI): bit (d % 8) of byte (d / 8) is set when document d has
// the word, least significant bit first. The bitmap grows to the highest id set or cleared
// and never shrinks. Also the merges and id scans that queries run over plain bitmaps.
//
// Ids are 1 to 2^31 - 1; a bitmap read from a file is at most MaxBitmapBytes long.
// Not shared between threads; the static operations are pure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quarnel/Bytes.h"

namespace quarnel {

// A plain bitmap shared between the lists of a query without copying; null for none.
using Bitmap = std::shared_ptr<const Bytes>;

class WABI {
 public:
  WABI() = default;
  // From the stored form [protocol][compression flag][bitmap]; raises for damage.
  explicit WABI(const NBytes& stored);

  // Sets or clears bit `index` (0 to 2^31 - 1, else raises), growing the bitmap first.
  void Add(int64_t index, bool value);
  // A bitmap of `len` bytes with the old bytes at its start.
  void Resize(size_t len);
  bool Contains(int64_t index) const;
  // [1][0][bitmap]; none when the bitmap is empty.
  NBytes GetCompressedByteArray() const;
  // The bitmap; empty when there is none.
  const Bytes& GetUncompressedByteArray() const { return bt_; }

  // ---- merges over plain bitmaps (none: a null Bitmap) ----------------------------------
  static Bitmap MergeByAndLogic(const std::vector<Bitmap>& arraysToMerge);
  static Bitmap MergeByOrLogic(const std::vector<Bitmap>& arraysToMerge);
  static Bitmap MergeByXorLogic(const std::vector<Bitmap>& arraysToMerge);
  static Bitmap MergeByExcludeLogic(const Bitmap& array1, const Bitmap& array2);

 private:
  Bytes bt_;
};

// The ids set in every bitmap of a list, produced one at a time (TextSearch_AND_logic).
// Without bounds: from the highest id the shortest bitmap holds down to 0. With bounds
// (a bound of 0 or less is none): descending from docStart down to docStop, ascending from
// docStart up to docStop, both inclusive, within the shortest bitmap. Keeps the bitmaps
// alive itself.
class AndIdScan {
 public:
  explicit AndIdScan(std::vector<Bitmap> indexesToCheck);
  AndIdScan(std::vector<Bitmap> indexesToCheck, int64_t docStart, int64_t docStop, bool descending);
  std::optional<uint32_t> Next();

 private:
  uint8_t AndByte(size_t byteIndex) const;
  std::vector<Bitmap> maps_;
  bool descending_ = true;
  int64_t next_ = 0;   // the next id to look at
  int64_t last_ = -1;  // the last id to look at, inclusive
  int64_t byteIndex_ = -1;
  uint8_t byte_ = 0;
};

// The ids set in at least one bitmap, from the highest id the longest bitmap holds
// downward; stops after the byte in which more than maximalReturnQuantity ids were given.
class OrIdScan {
 public:
  OrIdScan(std::vector<Bitmap> indexesToCheck, int64_t maximalReturnQuantity);
  std::optional<uint32_t> Next();

 private:
  std::vector<Bitmap> maps_;
  int64_t max_;
  int64_t next_ = -1;
  int64_t given_ = 0;
};

}  // namespace quarnel
