// Byte layout of one incremental-backup element, shared by the backup writer
// and the restorer. Integers big-endian:
//   [0]   4 bytes  L, bytes that follow: 17 + data length for types 0-2, 9 otherwise
//   [4]   8 bytes  file number, unsigned (see BackupFileNamesParser)
//   [12]  1 byte   type (below)
//   [13]  8 bytes  position in the target file, int64 with the sign bit inverted   (types 0-2)
//   [21]  L - 17   the bytes written there                                       (types 0-2)
// Backup files are "quarnel_ibp_{stamp}.ibp", elements one after another.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "quarnel/Bytes.h"

namespace quarnel::BackupElement {

enum Type : uint8_t {
  kDataFile = 0,
  kRollbackFile = 1,
  kRollbackHelperFile = 2,
  kDataFileRecreated = 3,
  kRollbackFileRecreated = 4,
  kTableFilesDeleted = 5,
};

inline constexpr int64_t kPrefixSize = 4;
inline constexpr int64_t kHeadSize = 9;              // file number + type
inline constexpr int64_t kHeadWithPositionSize = 17;  // + position
// No table file reaches this far; a position beyond it is garbage, not a place to write.
inline constexpr int64_t kMaxPosition = int64_t{1} << 46;

constexpr bool CarriesData(uint8_t type) { return type <= kRollbackHelperFile; }

// The position of an element of type 0-2; `head` is the element after its length field.
inline int64_t DecodePosition(const uint8_t* head) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | head[kHeadSize + i];
  return static_cast<int64_t>(v ^ (uint64_t{1} << 63));
}

// Whether an element with L = `length`, whose first min(length, 17) bytes after the length
// field are `head`, is one this format can hold. Types above 5 are well formed (readers skip
// them); known types must have their exact shape, a helper count its 8 bytes.
inline bool WellFormed(int64_t length, const uint8_t* head) {
  if (length < kHeadSize) return false;
  uint8_t type = head[8];
  if (CarriesData(type)) {
    if (length < kHeadWithPositionSize) return false;
    int64_t dataLength = length - kHeadWithPositionSize;
    if (type == kRollbackHelperFile && dataLength != 8) return false;
    int64_t pos = DecodePosition(head);
    return pos >= 0 && pos <= kMaxPosition - dataLength;
  }
  return type > kTableFilesDeleted || length == kHeadSize;
}

inline void PutBigEndian(Bytes& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes Encode(uint64_t fileNumber, uint8_t type, int64_t pos, ByteSpan data) {
  if (type > kTableFilesDeleted) throw std::invalid_argument("Backup: unknown element type");
  bool withData = CarriesData(type);
  if (withData && data.size() > 0xFFFF'FFFFull - kHeadWithPositionSize) {
    throw std::length_error("Backup: element too long");
  }
  uint64_t l = withData ? kHeadWithPositionSize + data.size() : kHeadSize;
  Bytes out;
  out.reserve(static_cast<size_t>(kPrefixSize + l));
  PutBigEndian(out, l, 4);
  PutBigEndian(out, fileNumber, 8);
  out.push_back(type);
  if (withData) {
    PutBigEndian(out, static_cast<uint64_t>(type == kRollbackHelperFile ? 0 : pos) ^ (uint64_t{1} << 63), 8);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

}  // namespace quarnel::BackupElement
