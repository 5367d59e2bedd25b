/*
 * Keeps the nodes of one key path by depth and hands out the bytes that lead along it. Nodes are
 * appended at the end and cut from the end, and every such change makes the remembered path bytes
 * stale, so the next request builds them again.
 */
#include "VessaTrie/OTrieGenerationMap.h"

#include <stdexcept>

namespace quarnel {

OTrieGenerationMap::OTrieGenerationMap() { nodes_.reserve(8); }

void OTrieGenerationMap::Add(int32_t key, std::unique_ptr<OTrieGenerationNode> node) {
  if (key != Count()) {
    throw std::logic_error("OTrieAsciiGenerationMap Generation Map error Add Index");
  }
  nodes_.push_back(std::move(node));
  valuesStale_ = true;
}

void OTrieGenerationMap::Clear() {
  nodes_.clear();
  valuesStale_ = true;
}

void OTrieGenerationMap::RemoveBiggerThenKey(int32_t key) {
  // The test keeps resize from growing the vector with null nodes.
  if (key + 1 < Count()) nodes_.resize(static_cast<size_t>(key + 1));
  valuesStale_ = true;
}

void OTrieGenerationMap::RemoveBiggerOrEqualThenKey(int32_t key) {
  if (key < Count()) nodes_.resize(static_cast<size_t>(key < 0 ? 0 : key));
  valuesStale_ = true;
}

Bytes OTrieGenerationMap::GenerateMapNodesValuesUpToIndex(int32_t index,
                                                          bool forceGenerateMapUpToIndex) {
  if (!forceGenerateMapUpToIndex && !valuesStale_ && index == mapIndex_) {
    return mapValues_;
  }
  if (index < 0 || index >= Count()) throw std::out_of_range("generation map index");
  mapValues_.resize(static_cast<size_t>(index) + 1);
  // For the key "ab", index 2 gives 0, 'a', 'b'.
  for (int32_t i = 0; i <= index; ++i) mapValues_[i] = i == 0 ? 0 : nodes_[i]->Value;
  mapIndex_ = index;
  valuesStale_ = false;
  return mapValues_;
}

}  // namespace quarnel
