/*
 * Links tree nodes to parents and children by id, ranks a node's children by distance to a vector,
 * and turns nodes into records and back. Nodes hold ids rather than pointers, so each step along
 * the tree goes through Storage. Encode and PlixoDecode must handle the same fields in the same
 * order, since the record carries no names or tags.
 */
#include "VectorLayer/Node.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Utils/Plixo/Decoder.h"
#include "VectorLayer/RecordReader.h"
#include "VectorLayer/Storage.h"

namespace quarnel::VectorLayer {

// The child's id must be set beforehand, as it is copied into the list, and this node must already
// be owned by a shared_ptr for shared_from_this. A former parent's list is not touched, and adding
// a child twice lists it twice.
void Node::AddNode(const std::shared_ptr<Node>& child, Storage& storage) {
  storage.RegisterChanged(shared_from_this());
  child->SetParentNode(*this);
  ChildNodes.push_back(child->Id);
  storage.RegisterChanged(child);
}

std::shared_ptr<Node> Node::GetParentNode(Storage& storage) const {
  if (ParentNodeId == -1) return nullptr;
  std::shared_ptr<Node> parent = storage.GetNodeById(ParentNodeId);
  // Unlike a missing child, which GetClosestNode skips, a missing parent counts as damage.
  if (!parent) RecordReader::Damaged("a node's parent does not exist");
  return parent;
}

Node::ClosestChildren Node::GetClosestNode(VectorView vector, Storage& storage) const {
  ClosestChildren result;
  result.ordered.reserve(ChildNodes.size());
  for (int64_t id : ChildNodes) {
    std::shared_ptr<Node> child = storage.GetNodeById(id);
    if (!child) continue;  // a removed leaf still listed
    if (!child->Vector) RecordReader::Damaged("a child node has no vector");
    // The absolute value ranks by how far the product is from 1 on either side: products 0.75 and
    // 1.25 both give 0.25.
    const double d = std::fabs(1 - VectorMath::DotProduct(*child->Vector, vector));
    result.ordered.push_back({d, std::move(child)});
  }
  std::stable_sort(result.ordered.begin(), result.ordered.end(),
                   [](const ChildAtDistance& a, const ChildAtDistance& b) {
                     // NaN is ordered after every number and level with other NaNs. A plain
                     // less-than would not give the consistent order that sorting requires.
                     if (std::isnan(a.distance)) return false;
                     return std::isnan(b.distance) || a.distance < b.distance;
                   });
  if (!result.ordered.empty()) result.best = result.ordered.front().node;
  return result;
}

Plixo::Encoder Node::Encode(Plixo::Encoder* existingEncoder, bool withVector) const {
  Plixo::Encoder e(existingEncoder);
  e.Add(static_cast<int32_t>(NodeType));
  e.Add(ParentNodeId);
  e.Add(ChildNodes, [&e](int64_t id) { e.Add(id); });
  if (withVector && Vector) {
    e.Add(Plixo::MarkerPresent);
    // The vector is written with its element count, not with the byte length used for collections
    // such as `ChildNodes`. Three elements start with 00 06, as 3 in zigzag form is 6.
    e.Add(static_cast<int32_t>(Vector->size()));
    for (double v : *Vector) e.Add(v);
  } else {
    e.Add(Plixo::MarkerNull);
  }
  e.Add(ExternalId);
  e.Add(HoldsVectors);
  e.Add(Id);
  e.Add(VectorStored);
  return e;
}

Plixo::Encoder Node::PlixoEncoder(Plixo::Encoder* existingEncoder) const {
  return Encode(existingEncoder, true);
}

Bytes Node::EncodeWithoutVector() const { return *Encode(nullptr, false).Encode(); }

std::shared_ptr<Node> Node::PlixoDecode(NByteSpan bytes, Plixo::Decoder* decoder) {
  // Declared outside the branch so that the decoder built for plain bytes lives until the last
  // field is read.
  std::optional<Plixo::Decoder> own;
  if (decoder == nullptr) {
    if (bytes.IsNull() || bytes.empty()) return nullptr;
    own.emplace(bytes);
    decoder = &*own;
  } else if (decoder->CheckNull()) {
    return nullptr;
  }
  RecordReader r(*decoder);
  auto n = std::make_shared<Node>();
  // Each read takes the next value of the record, so these statements cannot be reordered. The
  // type is checked as a number before it becomes an enum value.
  const int32_t type = r.Int();
  if (type != static_cast<int32_t>(eType::Vector) && type != static_cast<int32_t>(eType::Centroid))
    RecordReader::Damaged("unknown node type");
  n->NodeType = static_cast<eType>(type);
  n->ParentNodeId = r.Long();
  if (std::optional<std::vector<int64_t>> children = r.Longs())
    n->ChildNodes = std::move(*children);
  n->Vector = r.Doubles();
  n->ExternalId = r.ByteArray();
  n->HoldsVectors = r.Bool();
  n->Id = r.Long();
  n->VectorStored = r.Bool();
  return n;
}

}  // namespace quarnel::VectorLayer
