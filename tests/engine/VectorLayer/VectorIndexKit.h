// Test kit of the vector index: decodes every record of an index table and checks the
// tree's invariants (every node reached once from the entry, parent links, one kind of
// child per centroid, one leaf per external id and its record naming it, no orphan, leaves
// at one depth), plus vector helpers and the exact order a brute force gives.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Utils/Encoding/Compression.h"
#include "VectorLayer/Node.h"
#include "VectorLayer/VectorMath.h"
#include "VectorLayer/VectorRecords.h"
#include "VectorLayer/VectorStat.h"
#include "quarnel/BytesProcessing.h"
#include "support/engine/MemoryVectorTable.h"

namespace quarnel::test {

using VectorLayer::Node;
using VectorLayer::VectorStat;

// Big-endian, so for non-negative numbers the byte order of the ids is their numeric order.
inline Bytes ExtId(int32_t i) { return BytesProcessing::To_4_bytes_array_BigEndian(i); }

// Draws from the caller's generator, so the order of calls decides which vectors a test sees.
inline std::vector<double> RandomUnit(std::mt19937_64& rng, size_t dim) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(dim);
  double norm = 0;
  for (double& x : v) {
    x = u(rng);
    norm += x * x;
  }
  norm = std::sqrt(norm);
  for (double& x : v) x /= norm;
  return v;
}

// For unit vectors this runs from 0 for equal through 1 for orthogonal to 2 for opposite.
// ExactOrder can only match the index's order if both measure in the same way.
inline double IndexDistance(const std::vector<double>& stored, const std::vector<double>& query) {
  return std::fabs(1 - VectorLayer::VectorMath::DotProduct(stored, query));
}

// External ids ordered by distance to the query, nearest first.
inline std::vector<Bytes> ExactOrder(const std::map<Bytes, std::vector<double>>& live,
                                     const std::vector<double>& query) {
  // Sorting pairs breaks equal distances by id bytes. The index may order such ties differently,
  // so exact comparisons need distinct distances.
  std::vector<std::pair<double, Bytes>> all;
  for (const auto& [id, v] : live) all.emplace_back(IndexDistance(v, query), id);
  std::sort(all.begin(), all.end());
  std::vector<Bytes> out;
  for (auto& [d, id] : all) out.push_back(id);
  return out;
}

// Result of DecodeIndex. Broken invariants are gathered as text in problems and the decoding goes
// on where it can, so one failure message can show several of them.
struct DecodedIndex {
  bool hasHeader = false;
  VectorStat header;
  // Holds each decoded node, reachable or not, with its vector joined in from the separate vector
  // record.
  std::map<int64_t, std::shared_ptr<Node>> nodes;
  std::map<Bytes, int64_t> externalIds;
  std::map<Bytes, std::vector<double>> liveLeaves;  // reached from the entry
  size_t depth = 0;                                 // centroid levels above the leaves
  std::vector<std::string> problems;

  // Null when the header names no node that exists, as in an empty index.
  std::shared_ptr<Node> Entry() const {
    auto it = nodes.find(header.EntryNodeId);
    return it == nodes.end() ? nullptr : it->second;
  }
  std::string Problems() const {
    std::string s;
    for (const auto& p : problems) s += p + "\n";
    return s;
  }
};

// Works in three steps: decode the records by key prefix, join vectors to nodes, then walk down
// from the entry and compare what was reached with what is stored.
inline DecodedIndex DecodeIndex(const VectorRecordMap& records) {
  using VectorLayer::VectorRecords;
  DecodedIndex out;
  // Kept aside because a vector record may come after its node's record; the join waits until both
  // kinds are read.
  std::map<int64_t, std::vector<double>> vectors;
  for (const auto& [key, value] : records) {
    if (key.empty()) {
      out.problems.push_back("empty key");
      continue;
    }
    // The first key byte tells the kind of record and the rest is the id. An empty key is turned
    // away above, since size() - 1 would wrap around.
    const ByteSpan rest(key.data() + 1, key.size() - 1);
    switch (key[0]) {
      case VectorRecords::HeaderPrefix:
        out.hasHeader = true;
        out.header = *VectorStat::PlixoDecode(value, nullptr);
        break;
      case VectorRecords::NodePrefix: {
        const int64_t id = BytesProcessing::To_Int64_BigEndian(rest);
        auto node = Node::PlixoDecode(Compression::GZip_Decompress(value), nullptr);
        if (node->Id != id) out.problems.push_back("node key and id differ: " + std::to_string(id));
        if (node->Vector)
          out.problems.push_back("node record carries its vector: " + std::to_string(id));
        out.nodes[id] = node;
        break;
      }
      case VectorRecords::ExternalIdPrefix:
        out.externalIds[Bytes(rest.begin(), rest.end())] = VectorRecords::ReadNodeIdValue(value);
        break;
      case VectorRecords::StoredVectorPrefix:
        vectors[BytesProcessing::To_Int64_BigEndian(rest)] = VectorRecords::ReadVectorValue(value);
        break;
      default:
        out.problems.push_back("unknown record prefix");
    }
  }
  // Must run before the walk, which reads the vectors of leaves and centroids from the nodes.
  for (auto& [id, node] : out.nodes) {
    auto v = vectors.find(id);
    if (node->VectorStored != (v != vectors.end()))
      out.problems.push_back("VectorStored disagrees with the records: " + std::to_string(id));
    if (v != vectors.end()) node->Vector = v->second;
    if (out.hasHeader && id > out.header.Id)
      out.problems.push_back("node id above the header's last id: " + std::to_string(id));
  }
  for (const auto& [id, v] : vectors)
    if (!out.nodes.count(id)) out.problems.push_back("vector without node: " + std::to_string(id));
  // No records at all is a valid empty index; any record without a header is not.
  if (!out.hasHeader) {
    if (!records.empty()) out.problems.push_back("records without a header");
    return out;
  }
  auto entry = out.Entry();
  if (!entry) {
    if (out.header.EntryNodeId != -1) out.problems.push_back("the entry node is missing");
    return out;
  }
  if (entry->ParentNodeId != -1) out.problems.push_back("the entry node has a parent");

  std::set<int64_t> reached;
  std::set<size_t> leafDepths;
  struct Item {
    int64_t id, parent;
    size_t depth;
  };
  // The entry is expected to have parent -1 and sits at depth 0. Each child carries the id of the
  // node that listed it, to be compared with its own parent link.
  std::vector<Item> stack{{entry->Id, -1, 0}};
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    auto found = out.nodes.find(it.id);
    if (found == out.nodes.end()) continue;  // a removed leaf still listed
    const Node& n = *found->second;
    const std::string name = std::to_string(it.id);
    // Stops at a node seen before, so a cycle is reported and does not loop forever.
    if (!reached.insert(it.id).second) {
      out.problems.push_back("node reached twice: " + name);
      continue;
    }
    if (n.ParentNodeId != it.parent) out.problems.push_back("wrong parent link: " + name);
    if (n.NodeType == Node::eType::Vector) {
      leafDepths.insert(it.depth);
      if (!n.ExternalId) {
        out.problems.push_back("leaf without external id: " + name);
        continue;
      }
      // Leaf and external-id record must name each other. This checks the way from the leaf; the
      // loop after the walk checks the way back.
      auto ext = out.externalIds.find(*n.ExternalId);
      if (ext == out.externalIds.end() || ext->second != n.Id)
        out.problems.push_back("leaf not named by its external-id record: " + name);
      if (!out.liveLeaves.emplace(*n.ExternalId, *n.Vector).second)
        out.problems.push_back("two leaves of one external id: " + name);
      if (!n.ChildNodes.empty()) out.problems.push_back("leaf with children: " + name);
      continue;
    }
    // The entry is exempt because nothing above it has to choose between it and a sibling.
    if (it.id != entry->Id && !n.Vector) out.problems.push_back("centroid without vector: " + name);
    for (int64_t c : n.ChildNodes) {
      // Listed ids without a node are let through, as removal leaves them in their parent.
      auto child = out.nodes.find(c);
      if (child != out.nodes.end() &&
          (child->second->NodeType == Node::eType::Vector) != n.HoldsVectors)
        out.problems.push_back("child kind disagrees with HoldsVectors: " + name);
      stack.push_back({c, it.id, it.depth + 1});
    }
  }
  for (const auto& [id, n] : out.nodes)
    if (!reached.count(id)) out.problems.push_back("orphan node: " + std::to_string(id));
  for (const auto& [ext, id] : out.externalIds) {
    auto n = out.nodes.find(id);
    if (n == out.nodes.end() || n->second->ExternalId != ext)
      out.problems.push_back("external-id record names no leaf of that id");
  }
  if (leafDepths.size() > 1) out.problems.push_back("leaves at different depths");
  // Leaves right under the entry have depth 1, and one more centroid level makes it 2. Without
  // leaves it is 0.
  out.depth = leafDepths.empty() ? 0 : *leafDepths.begin();
  return out;
}

}  // namespace quarnel::test
