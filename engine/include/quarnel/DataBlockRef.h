// The 16-byte reference of a data block (InsertDataBlock, SelectDataBlock, Row::GetDataBlock):
// the block's file position as 8 bytes big-endian, its capacity as 4 and its length as 4, the
// top bit of the length field being the null flag. A caller keeps it inside a value of its own.
// A position of 0 is the empty reference (no block yet).
//
// A plain value: copy it freely, any thread. Parse refuses what no writer ever produced
// (std::invalid_argument): a size other than 16, or a block longer than its capacity. Whether
// the block lies inside the table is checked against the table when it is read or rewritten.
#pragma once

#include <cstdint>

#include "quarnel/Bytes.h"

namespace quarnel {

struct DataBlockRef {
  static constexpr size_t SIZE = 16;
  static constexpr uint32_t NULL_FLAG = 0x80000000u;

  uint64_t position = 0;
  uint32_t capacity = 0;
  uint32_t length = 0;  // without the null flag
  bool isNull = false;

  static DataBlockRef Parse(ByteSpan reference);
  Bytes ToBytes() const;
  bool IsEmpty() const { return position == 0; }

  friend bool operator==(const DataBlockRef&, const DataBlockRef&) = default;
};

}  // namespace quarnel
