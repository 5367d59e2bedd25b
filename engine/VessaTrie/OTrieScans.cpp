// The ordered scans of OTrie: each picks its view, then hands the walk to one
// Forward or Backward scan object on that view's root.
#include "VessaTrie/Iterations/Backward.h"
#include "VessaTrie/Iterations/Forward.h"
#include "VessaTrie/OTrie.h"

namespace quarnel {

OTrie::ScanView OTrie::ChooseScanView(bool useCache) {
  CheckTableIsOperable();
  if (useCache) return ScanView{NewReadRoot(), true};
  SaveGenerationMap();
  return ScanView{rn, false};
}

OTrie::ScanView OTrie::ChooseScanView(const ReadRoot& readRootNode) {
  if (!readRootNode) return ChooseScanView(false);
  CheckTableIsOperable();
  RootFor(readRootNode);
  return ScanView{std::static_pointer_cast<OTrieRootNode>(readRootNode), true};
}

OTrieRowSequence OTrie::IterateForward(bool useCache, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Forward(v.root, ValuesLazyLoadingIsOn).IterateForward(v.useCache);
}

OTrieRowSequence OTrie::IterateForward(const ReadRoot& readRootNode, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Forward(v.root, ValuesLazyLoadingIsOn).IterateForward(v.useCache);
}

OTrieRowSequence OTrie::IterateForwardStartFrom(const NBytes& key, bool includeStartKey,
                                                bool useCache, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Forward(v.root, ValuesLazyLoadingIsOn)
      .IterateForwardStartFrom(key, includeStartKey, v.useCache);
}

OTrieRowSequence OTrie::IterateForwardStartFrom(const NBytes& key, bool includeStartKey,
                                                const ReadRoot& readRootNode,
                                                bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Forward(v.root, ValuesLazyLoadingIsOn)
      .IterateForwardStartFrom(key, includeStartKey, v.useCache);
}

OTrieRowSequence OTrie::IterateForwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                             bool includeStartKey, bool includeStopKey,
                                             bool useCache, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Forward(v.root, ValuesLazyLoadingIsOn)
      .IterateForwardFromTo(startKey, stopKey, includeStartKey, includeStopKey, v.useCache);
}

OTrieRowSequence OTrie::IterateForwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                             bool includeStartKey, bool includeStopKey,
                                             const ReadRoot& readRootNode,
                                             bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Forward(v.root, ValuesLazyLoadingIsOn)
      .IterateForwardFromTo(startKey, stopKey, includeStartKey, includeStopKey, v.useCache);
}

OTrieRowSequence OTrie::IterateForwardSkip(uint64_t skippingQuantity, bool useCache,
                                           bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Forward(v.root, ValuesLazyLoadingIsOn).IterateForwardSkip(skippingQuantity, v.useCache);
}

OTrieRowSequence OTrie::IterateForwardSkip(uint64_t skippingQuantity, const ReadRoot& readRootNode,
                                           bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Forward(v.root, ValuesLazyLoadingIsOn).IterateForwardSkip(skippingQuantity, v.useCache);
}

OTrieRowSequence OTrie::IterateForwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                               bool useCache, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Forward(v.root, ValuesLazyLoadingIsOn)
      .IterateForwardSkipFrom(key, skippingQuantity, v.useCache);
}

OTrieRowSequence OTrie::IterateForwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                               const ReadRoot& readRootNode,
                                               bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Forward(v.root, ValuesLazyLoadingIsOn)
      .IterateForwardSkipFrom(key, skippingQuantity, v.useCache);
}

OTrieRowSequence OTrie::IterateForwardStartsWith(const NBytes& startKey, bool useCache,
                                                 bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Forward(v.root, ValuesLazyLoadingIsOn).IterateForwardStartsWith(startKey, v.useCache);
}

OTrieRowSequence OTrie::IterateForwardStartsWith(const NBytes& startKey,
                                                 const ReadRoot& readRootNode,
                                                 bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Forward(v.root, ValuesLazyLoadingIsOn).IterateForwardStartsWith(startKey, v.useCache);
}

OTrieRowSequence OTrie::IterateForwardStartsWithClosestToPrefix(const NBytes& startKey,
                                                                bool useCache,
                                                                bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Forward(v.root, ValuesLazyLoadingIsOn)
      .IterateForwardStartsWithClosestToPrefix(startKey, v.useCache);
}

OTrieRowSequence OTrie::IterateForwardStartsWithClosestToPrefix(const NBytes& startKey,
                                                                const ReadRoot& readRootNode,
                                                                bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Forward(v.root, ValuesLazyLoadingIsOn)
      .IterateForwardStartsWithClosestToPrefix(startKey, v.useCache);
}

OTrieRow OTrie::IterateForwardForMinimal(bool useCache, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Forward(v.root, ValuesLazyLoadingIsOn).IterateForwardForMinimal(v.useCache);
}

OTrieRow OTrie::IterateForwardForMinimal(const ReadRoot& readRootNode, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Forward(v.root, ValuesLazyLoadingIsOn).IterateForwardForMinimal(v.useCache);
}

OTrieRowSequence OTrie::IterateBackward(bool useCache, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Backward(v.root, ValuesLazyLoadingIsOn).IterateBackward(v.useCache);
}

OTrieRowSequence OTrie::IterateBackward(const ReadRoot& readRootNode, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Backward(v.root, ValuesLazyLoadingIsOn).IterateBackward(v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardStartFrom(const NBytes& key, bool includeStartKey,
                                                 bool useCache, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Backward(v.root, ValuesLazyLoadingIsOn)
      .IterateBackwardStartFrom(key, includeStartKey, v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardStartFrom(const NBytes& key, bool includeStartKey,
                                                 const ReadRoot& readRootNode,
                                                 bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Backward(v.root, ValuesLazyLoadingIsOn)
      .IterateBackwardStartFrom(key, includeStartKey, v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                              bool includeStartKey, bool includeStopKey,
                                              bool useCache, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Backward(v.root, ValuesLazyLoadingIsOn)
      .IterateBackwardFromTo(startKey, stopKey, includeStartKey, includeStopKey, v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                              bool includeStartKey, bool includeStopKey,
                                              const ReadRoot& readRootNode,
                                              bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Backward(v.root, ValuesLazyLoadingIsOn)
      .IterateBackwardFromTo(startKey, stopKey, includeStartKey, includeStopKey, v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardSkip(uint64_t skippingQuantity, bool useCache,
                                            bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Backward(v.root, ValuesLazyLoadingIsOn).IterateBackwardSkip(skippingQuantity, v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardSkip(uint64_t skippingQuantity, const ReadRoot& readRootNode,
                                            bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Backward(v.root, ValuesLazyLoadingIsOn).IterateBackwardSkip(skippingQuantity, v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                                bool useCache, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Backward(v.root, ValuesLazyLoadingIsOn)
      .IterateBackwardSkipFrom(key, skippingQuantity, v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                                const ReadRoot& readRootNode,
                                                bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Backward(v.root, ValuesLazyLoadingIsOn)
      .IterateBackwardSkipFrom(key, skippingQuantity, v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardStartsWith(const NBytes& startKey, bool useCache,
                                                  bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Backward(v.root, ValuesLazyLoadingIsOn).IterateBackwardStartsWith(startKey, v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardStartsWith(const NBytes& startKey,
                                                  const ReadRoot& readRootNode,
                                                  bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Backward(v.root, ValuesLazyLoadingIsOn).IterateBackwardStartsWith(startKey, v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardStartsWithClosestToPrefix(const NBytes& startKey,
                                                                 bool useCache,
                                                                 bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Backward(v.root, ValuesLazyLoadingIsOn)
      .IterateBackwardStartsWithClosestToPrefix(startKey, v.useCache);
}

OTrieRowSequence OTrie::IterateBackwardStartsWithClosestToPrefix(const NBytes& startKey,
                                                                 const ReadRoot& readRootNode,
                                                                 bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Backward(v.root, ValuesLazyLoadingIsOn)
      .IterateBackwardStartsWithClosestToPrefix(startKey, v.useCache);
}

OTrieRow OTrie::IterateBackwardForMaximal(bool useCache, bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(useCache);
  return Backward(v.root, ValuesLazyLoadingIsOn).IterateBackwardForMaximal(v.useCache);
}

OTrieRow OTrie::IterateBackwardForMaximal(const ReadRoot& readRootNode,
                                          bool ValuesLazyLoadingIsOn) {
  const ScanView v = ChooseScanView(readRootNode);
  return Backward(v.root, ValuesLazyLoadingIsOn).IterateBackwardForMaximal(v.useCache);
}

}  // namespace quarnel
