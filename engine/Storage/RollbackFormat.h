// Byte layout of a table's rollback file and rollback helper file, shared by
// their writers (commit path) and readers (committed view, replay at open).
//
// Rollback file, data path + ".rol": records from position 0; only the first
// `count` bytes (the helper's value) are valid, later bytes are left from older
// cycles. Record, protocol 1, P = POINTER_LENGTH (5 by default):
//   [0]         1 byte   protocol number, 1
//   [1]         P bytes  data-file offset of the span, unsigned big-endian
//   [1+P]       4 bytes  N, unsigned big-endian
//   [5+P]       N bytes  the span's bytes as of the last commit
// Rollback helper file, data path + ".rhp": 8 bytes at 0, the valid count as a
// big-endian int64 with the sign bit inverted (0 is 80 00 00 00 00 00 00 00).
// A count <= 0 or an empty file: no commit in progress. A count > 0 on the
// device: the data file may hold overwrites that no commit finished; replay.
// Pure functions; any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "quarnel/Bytes.h"
#include "quarnel/BytesProcessing.h"

namespace quarnel::RollbackFormat {

inline constexpr const char* kRollbackSuffix = ".rol";
inline constexpr const char* kHelperSuffix = ".rhp";
inline constexpr uint8_t kProtocol1 = 1;
inline constexpr int64_t kHelperSize = 8;
inline constexpr int64_t kLengthSize = 4;
// Largest N one record carries.
inline constexpr int64_t kMaxSpan = 0xFFFF'FFFF;

constexpr int64_t HeaderSize(uint16_t pointerLength) { return 1 + pointerLength + kLengthSize; }

// Big-endian unsigned of `width` bytes (1..8) at `p`.
inline uint64_t ReadUnsigned(const uint8_t* p, size_t width) {
  return BytesProcessing::DynamicLength_To_UInt64_BigEndian(ByteSpan(p, width));
}

// The last `width` bytes of `v`'s 8-byte big-endian form.
inline void WriteUnsigned(uint8_t* p, size_t width, uint64_t v) {
  Bytes full = BytesProcessing::To_8_bytes_array_BigEndian(v);
  std::copy(full.end() - static_cast<long>(width), full.end(), p);
}

// The long form: big-endian with the sign bit inverted.
inline Bytes EncodeCount(int64_t count) {
  return BytesProcessing::To_8_bytes_array_BigEndian(count);
}

inline int64_t DecodeCount(const uint8_t* p) {
  return BytesProcessing::To_Int64_BigEndian(ByteSpan(p, static_cast<size_t>(kHelperSize)));
}

inline Bytes EncodeHeader(int64_t offset, uint32_t length, uint16_t pointerLength) {
  Bytes out(static_cast<size_t>(HeaderSize(pointerLength)));
  out[0] = kProtocol1;
  WriteUnsigned(out.data() + 1, pointerLength, static_cast<uint64_t>(offset));
  WriteUnsigned(out.data() + 1 + pointerLength, kLengthSize, length);
  return out;
}

}  // namespace quarnel::RollbackFormat
