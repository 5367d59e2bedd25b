// The records of a vector index: its one user table holds nothing else.
//
//   key                                    value
//   01                                     header: VectorStat, Plixo, not compressed
//   03 | node id (8 bytes, big-endian,     node: gzip of the Node's Plixo record, always
//        sign bit inverted)                written without its vector (marker 01)
//   05 | external id bytes, unchanged      node id of the leaf, 8 bytes as in the key
//   07 | node id as for 03                 gzip of the vector: each element an IEEE-754
//                                          double, little-endian, in order (length = 8 n)
//
// VectorStat fields in order: Id (long, last id handed out, -1 when empty), VectorDimension
// (int, always -1), EntryNodeId (long, -1 when empty). Node fields in order: NodeType (int:
// 0 leaf, 1 centroid), ParentNodeId (long), ChildNodes (collection of longs), Vector (01,
// or 00 count doubles), ExternalId (byte array), HoldsVectors (bool), Id (long),
// VectorStored (bool). Longs and ints are zigzag varints (Plixo).
//
// Shared by the reader and the writer (Storage). Decoders throw std::runtime_error for
// damaged values.
#pragma once

#include <cstdint>
#include <vector>

#include "VectorLayer/VectorMath.h"
#include "quarnel/Bytes.h"

namespace quarnel::VectorLayer {

class VectorRecords {
 public:
  static constexpr uint8_t HeaderPrefix = 0x01;
  static constexpr uint8_t NodePrefix = 0x03;
  static constexpr uint8_t ExternalIdPrefix = 0x05;
  static constexpr uint8_t StoredVectorPrefix = 0x07;

  static Bytes HeaderKey();
  static Bytes NodeKey(int64_t nodeId);
  static Bytes ExternalIdKey(ByteSpan externalId);
  static Bytes StoredVectorKey(int64_t nodeId);

  // The value of an external-id record.
  static Bytes NodeIdValue(int64_t nodeId);
  static int64_t ReadNodeIdValue(ByteSpan value);

  // The value of a stored-vector record, and back.
  static Bytes VectorValue(VectorView vector);
  static std::vector<double> ReadVectorValue(ByteSpan value);

  // Each double as 8 bytes, least significant first, whatever the host's byte order.
  static Bytes VectorToLittleEndian(VectorView vector);
  static std::vector<double> VectorFromLittleEndian(ByteSpan bytes);
};

}  // namespace quarnel::VectorLayer
