/*
 * Turns each descending scan into a ScanPlan and passes it with the root to TrieWalk::Sequence,
 * which supplies the rows. Plan fills the part common to all kinds, and the public methods add the
 * bounds, flags or count that their kind needs. The closest-prefix scan first has a Forward
 * measure the prefix, and the search for the greatest key pulls a single row from a full scan. No
 * method changes the object.
 */
#include "VessaTrie/Iterations/Backward.h"

#include <stdexcept>
#include <utility>

#include "VessaTrie/Iterations/Forward.h"
#include "VessaTrie/OTrieRootNode.h"

namespace quarnel {

// The flag is stored inverted: lazy loading on means that rows are not returned with their values.
// The null test looks at `_root` because `root` has already been moved from.
Backward::Backward(std::shared_ptr<OTrieRootNode> root, bool ValuesLazyLoadingIsOn)
    : ReturnKeyValuePair(!ValuesLazyLoadingIsOn), _root(std::move(root)) {
  if (!_root) throw std::invalid_argument("a scan needs a root");
}

ScanPlan Backward::Plan(eScanKind kind, bool useCache) const {
  ScanPlan s;
  s.direction = eScanDirection::Descending;
  s.kind = kind;
  s.ReturnKeyValuePair = ReturnKeyValuePair;
  s.useCache = useCache;
  return s;
}

OTrieRowSequence Backward::IterateBackward(bool useCache) const {
  return TrieWalk::Sequence(_root, Plan(eScanKind::All, useCache));
}

// A missing start key does not mean "from the greatest key". It becomes the empty key, which has
// nothing below it; IterateBackward is the scan without a start bound.
OTrieRowSequence Backward::IterateBackwardStartFrom(const NBytes& initKey, bool inclStartKey,
                                                    bool useCache) const {
  ScanPlan s = Plan(eScanKind::StartFrom, useCache);
  s.initialKey = initKey.value_or(Bytes{});
  s.includeStartKey = inclStartKey;
  return TrieWalk::Sequence(_root, std::move(s));
}

OTrieRowSequence Backward::IterateBackwardFromTo(const NBytes& initKey, const NBytes& stopKey,
                                                 bool inclStartKey, bool inclStopKey,
                                                 bool useCache) const {
  ScanPlan s = Plan(eScanKind::FromTo, useCache);
  s.initialKey = initKey.value_or(Bytes{});
  s.endKey = stopKey.value_or(Bytes{});
  s.includeStartKey = inclStartKey;
  s.includeStopKey = inclStopKey;
  return TrieWalk::Sequence(_root, std::move(s));
}

OTrieRowSequence Backward::IterateBackwardSkip(uint64_t skippingQuantity, bool useCache) const {
  ScanPlan s = Plan(eScanKind::Skip, useCache);
  s.skippingTotal = skippingQuantity;
  return TrieWalk::Sequence(_root, std::move(s));
}

OTrieRowSequence Backward::IterateBackwardSkipFrom(const NBytes& initKey, uint64_t skippingQuantity,
                                                   bool useCache) const {
  ScanPlan s = Plan(eScanKind::SkipFrom, useCache);
  s.initialKey = initKey.value_or(Bytes{});
  s.skippingTotal = skippingQuantity;
  return TrieWalk::Sequence(_root, std::move(s));
}

OTrieRowSequence Backward::IterateBackwardStartsWith(const NBytes& initKey, bool useCache) const {
  // An empty prefix would fit every key, so it is answered with the empty sequence before a plan
  // is made.
  if (!initKey || initKey->empty()) return {};
  ScanPlan s = Plan(eScanKind::StartsWith, useCache);
  s.initialKey = *initKey;
  return TrieWalk::Sequence(_root, std::move(s));
}

OTrieRowSequence Backward::IterateBackwardStartsWithClosestToPrefix(const NBytes& initKey,
                                                                    bool useCache) const {
  if (!initKey || initKey->empty()) return {};
  // ReturnKeyValuePair is negated again because Forward's constructor expects the lazy-loading
  // flag.
  Forward measure(_root, !ReturnKeyValuePair);
  measure.IterateForwardStartsWith_Prefix_Helper(initKey, useCache);
  if (measure.PrefixDeep < 0) return {};
  // PrefixDeep is the index of the last matching byte, so the length is one more: for "abx" and a
  // PrefixDeep of 1, the scan runs over the prefix "ab".
  return IterateBackwardStartsWith(
      Bytes(initKey->begin(), initKey->begin() + measure.PrefixDeep + 1), useCache);
}

// The first row of a descending walk is the greatest key, so one pull is enough, and the cursor is
// freed on return. When the walk has no row, the result is built from the root alone.
OTrieRow Backward::IterateBackwardForMaximal(bool useCache) const {
  std::unique_ptr<IOTrieRowCursor> walk = IterateBackward(useCache).OpenCursor();
  std::optional<OTrieRow> row = walk->Next();
  if (row) return std::move(*row);
  return OTrieRow(_root);
}

}  // namespace quarnel
