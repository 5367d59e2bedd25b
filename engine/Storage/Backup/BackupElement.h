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

#include "Utils/Bytes.h"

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

constexpr bool CarriesData(uint8_t type) { return type <= kRollbackHelperFile; }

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
