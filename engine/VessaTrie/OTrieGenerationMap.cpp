#include "VessaTrie/OTrieGenerationMap.h"

#include <stdexcept>

namespace quarnel {

OTrieGenerationMap::OTrieGenerationMap() { _d.reserve(8); }

void OTrieGenerationMap::Add(int32_t key, std::unique_ptr<OTrieGenerationNode> node) {
  if (key != Count()) {
    throw std::logic_error("OTrieAsciiGenerationMap Generation Map error Add Index");
  }
  _d.push_back(std::move(node));
  ReGenerateMapUpToIndex = true;
}

void OTrieGenerationMap::Clear() {
  _d.clear();
  ReGenerateMapUpToIndex = true;
}

void OTrieGenerationMap::RemoveBiggerThenKey(int32_t key) {
  if (key + 1 < Count()) _d.resize(static_cast<size_t>(key + 1));
  ReGenerateMapUpToIndex = true;
}

void OTrieGenerationMap::RemoveBiggerOrEqualThenKey(int32_t key) {
  if (key < Count()) _d.resize(static_cast<size_t>(key < 0 ? 0 : key));
  ReGenerateMapUpToIndex = true;
}

Bytes OTrieGenerationMap::GenerateMapNodesValuesUpToIndex(int32_t index,
                                                          bool forceGenerateMapUpToIndex) {
  if (!forceGenerateMapUpToIndex && !ReGenerateMapUpToIndex && index == mapIndex_) {
    return MapValuesUpToIndex;
  }
  if (index < 0 || index >= Count()) throw std::out_of_range("generation map index");
  MapValuesUpToIndex.resize(static_cast<size_t>(index) + 1);
  for (int32_t i = 0; i <= index; ++i) MapValuesUpToIndex[i] = i == 0 ? 0 : _d[i]->Value;
  mapIndex_ = index;
  ReGenerateMapUpToIndex = false;
  return MapValuesUpToIndex;
}

}  // namespace quarnel
