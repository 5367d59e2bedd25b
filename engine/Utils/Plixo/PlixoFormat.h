// The Plixo record format: its constants and the varint and zigzag routines shared by the
// encoder, the decoder and the dictionary codecs.
//
// A record is a flat run of values in a fixed order, with no names, tags, type codes,
// version or total length; the reader reads the same types in the same order.
//
//   varint(u)     u in 7-bit groups, least significant first; bit 7 set on every byte but
//                 the last (0 -> 00, 2^28-1 -> FF FF FF 7F, 2^28 -> 80 80 80 80 01)
//   zigzag(v)     (v << 1) ^ (v >> 63) on the 64-bit value: 0,-1,1,-2 -> 0,1,2,3
//   signed int    varint(zigzag(v))          unsigned int  varint(v)
//   byte, sbyte   the byte                   bool          01 or 00
//   float/double  varint(IEEE-754 bits)      decimal       lo, mid, hi, flags: varint(zigzag)
//   date-time     varint(zigzag(ticks))      character     the text of that one character
//   text, bytes   null 01 | empty 02 | 00 varint(byte count) bytes (texts in UTF-8)
//   GUID          the bytes form of its 16 standard bytes (00 10 ...)
//   optional T    null 01 | 00 T             (text, bytes: their own markers; GUID: 01 | GUID)
//   object        null 01 | 00 fields...
//   collection    null 01 | 00 varint(d) payload[k..d) payload[0..k)
//                 d is the byte length of the items; k = varint(d) byte count - 1. The
//                 writer reserves one length byte, writes the items, then writes the varint
//                 over the reserved byte and the first k payload bytes, which move to the end.
//                 (1,2,3 as longs -> 00 03 02 04 06; empty -> 00 00)
//
// Pure functions and constants; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarnel/Bytes.h"

namespace quarnel::Plixo {

inline constexpr uint8_t MarkerPresent = 0;
inline constexpr uint8_t MarkerNull = 1;
inline constexpr uint8_t MarkerEmpty = 2;
inline constexpr size_t MaxVarintLength = 10;

// Bytes varint(value) takes: 1 to 10.
constexpr size_t VarintSize(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// Appends varint(value) to `out`; returns the number of bytes appended.
inline size_t AppendVarint(Bytes& out, uint64_t value) {
  size_t n = 0;
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
    ++n;
  }
  out.push_back(static_cast<uint8_t>(value));
  return n + 1;
}

// (value << 1) ^ (value >> (bitLength - 1)), arithmetic shift; bitLength 1..64.
constexpr uint64_t EncodeZigZag(int64_t value, int bitLength = 64) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> (bitLength - 1));
}

constexpr int64_t DecodeZigZag(uint64_t value) {
  return static_cast<int64_t>((value >> 1) ^ (~(value & 1) + 1));
}

Bytes GetVarintBytes(uint64_t value);
Bytes GetVarintBytes(uint32_t value);
// varint(zigzag(value)).
Bytes GetVarintBytes(int64_t value);

// The value of the varint at the start of `bytes`, reading at most as many groups as
// `sizeBites` bits allow (5 for 32, 10 for 64). Throws std::invalid_argument with
// "Byte array is too large." when it runs longer, and "Cannot decode varint from byte
// array." when `bytes` ends first. Bits above `sizeBites` are kept in the result.
uint64_t ToTarget(ByteSpan bytes, int sizeBites);
// ToTarget with 32 bits, cut to 32 bits.
uint32_t ToUInt32(ByteSpan bytes);

}  // namespace quarnel::Plixo
