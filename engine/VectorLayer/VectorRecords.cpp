/*
 * Builds the keys of the four record kinds and converts node ids and vectors to and from their
 * stored bytes. A first byte per kind keeps the key ranges apart. Vectors pass through a
 * little-endian byte form and then gzip, and reading reverses both steps; the readers throw when a
 * length does not fit.
 */
#include "VectorLayer/VectorRecords.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "Utils/Encoding/Compression.h"
#include "quarnel/BytesProcessing.h"
#include "quarnel/DataTypesConvertor.h"

namespace quarnel::VectorLayer {

Bytes VectorRecords::HeaderKey() { return BytesProcessing::ToIndex(HeaderPrefix); }

Bytes VectorRecords::NodeKey(int64_t nodeId) {
  return BytesProcessing::ToIndex(NodePrefix, nodeId);
}

// The id runs to the end of the key, so it needs no length; an empty id gives the prefix alone.
Bytes VectorRecords::ExternalIdKey(ByteSpan externalId) {
  // Sized once, then filled: no growth of a one-byte buffer.
  Bytes key(1 + externalId.size());
  key[0] = ExternalIdPrefix;
  std::copy(externalId.begin(), externalId.end(), key.begin() + 1);
  return key;
}

Bytes VectorRecords::StoredVectorKey(int64_t nodeId) {
  return BytesProcessing::ToIndex(StoredVectorPrefix, nodeId);
}

Bytes VectorRecords::NodeIdValue(int64_t nodeId) {
  return BytesProcessing::To_8_bytes_array_BigEndian(nodeId);
}

int64_t VectorRecords::ReadNodeIdValue(ByteSpan value) {
  if (value.size() != 8)
    throw std::runtime_error("Vector index: an external-id record does not hold an 8-byte node id");
  return BytesProcessing::To_Int64_BigEndian(value);
}

Bytes VectorRecords::VectorToLittleEndian(VectorView vector) {
  Bytes out;
  out.reserve(vector.size() * 8);
  for (double v : vector) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    // Shifting the bits avoids the host's byte order: 1.0 (0x3FF0000000000000) becomes six 00
    // bytes, then F0, 3F.
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<uint8_t>(bits >> (8 * b)));
  }
  return out;
}

std::vector<double> VectorRecords::VectorFromLittleEndian(ByteSpan bytes) {
  if (bytes.size() % 8 != 0)
    throw std::runtime_error("Vector index: a stored vector's length is not a multiple of 8");
  std::vector<double> out(bytes.size() / 8);
  for (size_t i = 0; i < out.size(); ++i) {
    uint64_t bits = 0;
    // Widened to 64 bits before the shift, since b reaches 7 and a shift by 56 would overflow an
    // int.
    for (int b = 0; b < 8; ++b) bits |= uint64_t{bytes[i * 8 + static_cast<size_t>(b)]} << (8 * b);
    out[i] = std::bit_cast<double>(bits);
  }
  return out;
}

Bytes VectorRecords::VectorValue(VectorView vector) {
  return Compression::GZip_Compress(VectorToLittleEndian(vector));
}

std::vector<double> VectorRecords::ReadVectorValue(ByteSpan value) {
  NBytes raw = Compression::GZip_Decompress(value);
  // The index never stores an empty vector.
  if (!raw) throw std::runtime_error("Vector index: a stored vector is empty");
  return VectorFromLittleEndian(*raw);
}

}  // namespace quarnel::VectorLayer
