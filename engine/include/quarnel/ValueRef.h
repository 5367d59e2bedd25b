// The 8-byte reference of a stored key/value record: what Insert, InsertPart and ChangeKey
// hand back, what Row::LinkToValue gives and what SelectDirect reads. Three zero bytes, then
// the record's file position as 5 bytes big-endian. It stays valid while the record is not
// moved (an update that does not fit in place, a key change or a remove leave another record).
//
// A plain value: copy it freely, any thread. Parse refuses anything that is not such a
// reference (std::invalid_argument); whether a record lies at the position is checked against
// the table when the reference is read.
#pragma once

#include <array>
#include <cstdint>

#include "quarnel/Bytes.h"

namespace quarnel {

struct ValueRef {
  static constexpr size_t SIZE = 8;
  // Bytes in front of the 5-byte position, always zero.
  static constexpr size_t LEADING_ZEROS = 3;

  std::array<uint8_t, SIZE> bytes{};

  // Exactly 8 bytes whose first 3 are zero.
  static ValueRef Parse(ByteSpan reference);
  static ValueRef FromPosition(uint64_t position);
  Bytes ToBytes() const { return Bytes(bytes.begin(), bytes.end()); }
  // The record's file position; 0 for the reference to no record.
  uint64_t Position() const;
  bool IsEmpty() const { return Position() == 0; }

  friend bool operator==(const ValueRef&, const ValueRef&) = default;
};

}  // namespace quarnel
