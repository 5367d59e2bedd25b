// The byte layout of a table data file, shared by every reader and writer of it.
//
// All integers are big-endian and unsigned. P = TrieSettings.POINTER_LENGTH (5 in
// every table): a pointer is the absolute offset of a byte in the data file as a
// P-byte big-endian number; P zero bytes mean "none". Nothing is ever freed: a
// rewrite that does not fit appends a new copy, the file only grows.
//
// Root record (ROOT_SIZE = 64 bytes at ROOT_START; offset 0 for a top-level table)
//   [0]            1
//   [1]            1
//   [2, 2+P)       link to the zero node's line (all zeros: no node yet)
//   [2+P, 10+P)    record count, 8 bytes
//   [10+P, 28+P)   ROOT_MARKER, 18 ASCII bytes (written, never compared)
//   [28+P, 64)     zeros
//   Readers take only the link and the count: 64 zero bytes read as an empty trie.
//
// Node line
//   [0, 2)         L, length of the kids line
//   [2, 2+L)       kids line: value pointer (P; the record of the key ending here),
//                  then slots of P+2 bytes: key byte, kind (1 record, 0 node), pointer.
//   A slot whose pointer is all zeros is a reservation slot. Writers put the filled
//   slots first in ascending key byte order. Slot count = the slot class of the
//   filled kids (1, 2, 4, ..., 256), never shrinking while in-place rewrites are
//   allowed. Largest line: 257 * P + 514 bytes with its length field.
//
// Key/value record
//   protocol 0:  [0]=0, [1,3) K, [3,7) V | null flag, [7, 7+K) key, then V value bytes
//   protocol 1:  [0]=1, [1,3) K, [3,7) V | null flag, [7,11) capacity C >= V,
//                [11, 11+K) key, then C bytes of room holding the V value bytes
//   Null value: length field 0x80000000 and no bytes; empty value: 0.
//
// Data-block reference (16 bytes a caller keeps inside a value of its own)
//   [0, 8)   the block's pointer padded with leading zeros, [8, 12) capacity,
//   [12, 16) length | null flag. The block itself is a plain run of bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace quarnel::TableFileFormat {

inline constexpr uint16_t DEFAULT_POINTER_LENGTH = 5;
inline constexpr uint16_t DEFAULT_ROOT_SIZE = 64;

// Root record
inline constexpr uint8_t ROOT_LEAD_BYTE = 1;
inline constexpr size_t ROOT_LINK_OFFSET = 2;
inline constexpr size_t ROOT_COUNT_SIZE = 8;
inline constexpr size_t ROOT_MARKER_SIZE = 18;
inline constexpr std::array<char, ROOT_MARKER_SIZE> ROOT_MARKER = {
    'Q', 'U', 'A', 'R', 'N', 'E', 'L', '-', 'T', 'A', 'B', 'L', 'E', '-', 'R', 'O', 'O', 'T'};
// The smallest root record that holds lead bytes, link, count and marker.
constexpr size_t MinimalRootSize(uint16_t p) { return 2 + p + ROOT_COUNT_SIZE + ROOT_MARKER_SIZE; }

// Node lines
inline constexpr size_t NODE_LENGTH_FIELD = 2;
inline constexpr int32_t VALUE_KID = 256;  // the kid of the key that ends at a node
inline constexpr uint8_t KIND_NODE = 0;
inline constexpr uint8_t KIND_RECORD = 1;
constexpr size_t SlotSize(uint16_t p) { return size_t{p} + 2; }
// The largest node line (256 slots) with its length field: 1799 bytes for P = 5.
constexpr int32_t MaximumKidLineLength(uint16_t p) { return 257 * int32_t{p} + 514; }
// The smallest power of two (1 to 256) that holds `kids` filled slots.
constexpr int32_t SlotClass(int32_t kids) {
  int32_t c = 1;
  while (c < kids && c < 256) c <<= 1;
  return c;
}

// Key/value records
inline constexpr uint8_t PROTOCOL_0 = 0;
inline constexpr uint8_t PROTOCOL_1 = 1;
inline constexpr size_t PROTOCOL_0_HEADER = 7;
inline constexpr size_t PROTOCOL_1_HEADER = 11;
inline constexpr uint32_t NULL_FLAG = 0x80000000u;
inline constexpr size_t MAX_KEY_LENGTH = 65535;
// Largest whole value: its length must stay clear of the null flag.
inline constexpr uint64_t MAX_VALUE_LENGTH = 0x7FFFFFFFu;
// Largest record (header + key + value): reads of a whole record are one storage read.
inline constexpr uint64_t MAX_RECORD_LENGTH = 0x7FFFFFFFu;

// Read windows: the first read of a line or record; the rest is read only when it
// is longer.
inline constexpr int32_t KEY_READ_WINDOW = 111;  // 11 header bytes and 100 key bytes
inline constexpr int32_t RECORD_READ_WINDOW = 256;
inline constexpr int32_t PARTIAL_READ_WINDOW = 111;
// A line of up to 32 slots with its length field: 231 bytes for P = 5.
constexpr int32_t NodeReadWindow(uint16_t p) {
  return static_cast<int32_t>(NODE_LENGTH_FIELD + p + 32 * SlotSize(p));
}

// Data-block references
inline constexpr size_t DATA_BLOCK_REFERENCE_SIZE = 16;
inline constexpr uint64_t MAX_DATA_BLOCK_LENGTH = 0x7FFFFFFFu;

// True when a record of this key and value length can be written at all.
constexpr bool RecordFits(uint64_t keyLength, uint64_t valueLength) {
  return keyLength <= MAX_KEY_LENGTH && valueLength <= MAX_VALUE_LENGTH &&
         PROTOCOL_1_HEADER + keyLength + valueLength <= MAX_RECORD_LENGTH;
}

// ---- big-endian fields of 1 to 8 bytes, read and written in place ---------
// (The same numbers as BytesProcessing::DynamicLength_To_UInt64_BigEndian, inline:
// every node line parse decodes up to 257 of them.)

inline uint64_t ReadBigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
inline uint64_t ReadBigEndian(std::span<const uint8_t> s) {
  if (s.size() > 8) throw std::out_of_range("a field of more than 8 bytes");
  return ReadBigEndian(s.data(), s.size());
}

// Writes the low `n` bytes of `v`, most significant first.
inline void WriteBigEndian(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = n; i-- > 0;) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// Largest offset a pointer of `p` bytes can hold, plus one.
constexpr uint64_t PointerLimit(uint16_t p) {
  return p >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * p));
}

// A length, pointer or protocol read from the file that cannot be right.
[[noreturn]] inline void ThrowDamaged(const std::string& what) {
  throw std::runtime_error("Table data file is damaged: " + what);
}

}  // namespace quarnel::TableFileFormat
