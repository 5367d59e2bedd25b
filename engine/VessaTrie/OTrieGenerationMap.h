// The path cache of one root: the nodes of the last key handled, index i holding
// the node at depth i (the zero node at 0; at i >= 1 the node reached by key byte
// i - 1, whose Value is that byte). Consecutive keys with a common prefix reuse
// these nodes, and changed nodes are written only when the path leaves them.
// Owned by one root and used by its thread only.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <vector>

#include "VessaTrie/OTrieGenerationNode.h"
#include "quarnel/Bytes.h"

namespace quarnel {

class OTrieGenerationMap {
 public:
  OTrieGenerationMap();

  // `key` must equal Count().
  void Add(int32_t key, std::unique_ptr<OTrieGenerationNode> node);
  OTrieGenerationNode& operator[](int32_t index) {
    assert(ContainsKey(index) && "generation map index outside the path");
    return *nodes_[static_cast<size_t>(index)];
  }
  int32_t Count() const { return static_cast<int32_t>(nodes_.size()); }
  void Clear();
  bool ContainsKey(int32_t key) const { return key >= 0 && key < Count(); }
  // Keeps indexes 0 to `key`.
  void RemoveBiggerThenKey(int32_t key);
  // Keeps indexes below `key`.
  void RemoveBiggerOrEqualThenKey(int32_t key);
  // The Value bytes of the nodes at indexes 0 to `index` (a 0 byte for the zero node).
  Bytes GenerateMapNodesValuesUpToIndex(int32_t index, bool forceGenerateMapUpToIndex);

 private:
  std::vector<std::unique_ptr<OTrieGenerationNode>> nodes_;
  bool valuesStale_ = true;
  Bytes mapValues_;
  int32_t mapIndex_ = -1;
};

}  // namespace quarnel
