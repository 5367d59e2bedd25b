// One node of the vector index's tree: a leaf (`Vector`) with a caller's vector and
// external id, or a centroid with a centroid vector and child ids, which are either all
// leaves (HoldsVectors) or all centroids. Layout in VectorRecords.h; the vector itself is
// kept in a record of its own and put back into `Vector` when the node is read.
//
// Within one operation each node exists once, shared by the Storage's maps. A child id
// may name a removed leaf; readers skip such ids. One thread (the transaction's).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Utils/Plixo/Encoder.h"
#include "Utils/Plixo/IEncoder.h"
#include "VectorLayer/VectorMath.h"
#include "quarnel/Bytes.h"
#include "quarnel/BytesProcessing.h"

namespace quarnel::Plixo {
class Decoder;
}

namespace quarnel::VectorLayer {

class Storage;

class Node : public Plixo::IEncoder, public std::enable_shared_from_this<Node> {
 public:
  enum class eType : int32_t { Vector = 0, Centroid = 1 };

  // A child at its distance from a vector.
  struct ChildAtDistance {
    double distance;
    std::shared_ptr<Node> node;
  };
  struct ClosestChildren {
    // The first live child at the least distance; none without a live child.
    std::shared_ptr<Node> best;
    // Every live child, nearest first; equal distances keep the child order, distances
    // that are not a number come last.
    std::vector<ChildAtDistance> ordered;
  };

  eType NodeType = eType::Centroid;
  int64_t ParentNodeId = -1;
  std::vector<int64_t> ChildNodes;
  std::optional<std::vector<double>> Vector;
  NBytes ExternalId;
  bool HoldsVectors = false;
  int64_t Id = 0;
  bool VectorStored = false;

  // In memory: the restructuring has looked at the node in the current step.
  bool Restructed = false;

  // Sets the child's parent, appends its id and registers both nodes as changed.
  void AddNode(const std::shared_ptr<Node>& child, Storage& storage);
  // None for the root.
  std::shared_ptr<Node> GetParentNode(Storage& storage) const;
  void SetParentNode(const Node& parent) { ParentNodeId = parent.Id; }
  // Distances |1 - child.vector . vector| of the live children, the child's vector first.
  ClosestChildren GetClosestNode(VectorView vector, Storage& storage) const;

  Plixo::Encoder PlixoEncoder(Plixo::Encoder* existingEncoder) const override;
  // The record as the index stores it: the vector absent (marker 01).
  Bytes EncodeWithoutVector() const;
  // Over bytes (no decoder) or over an open decoder (after its null check). No object for
  // null or empty bytes or a null marker; throws std::runtime_error for a damaged record.
  static std::shared_ptr<Node> PlixoDecode(NByteSpan bytes, Plixo::Decoder* decoder);

 private:
  Plixo::Encoder Encode(Plixo::Encoder* existingEncoder, bool withVector) const;
};

}  // namespace quarnel::VectorLayer
