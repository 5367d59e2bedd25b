// The ascending scans of one trie root: all keys, from a start key, between two
// keys, after skipping a count, after skipping a count from a start key, by prefix,
// by the longest prefix the trie holds, and the smallest key alone.
//
// Order: unsigned byte-wise, a key before every longer key that begins with it.
// The sequences are lazy (nothing is read before the first item, one row per
// step, see OTrieRowSequence); the prefix search, the closest-prefix measurement
// and the smallest key run at the call. `useCache` picks the view (true: committed,
// false: the writer's) and must match the root. A start or stop key of none counts
// as the empty key, which comes before every other key.
//
// Rows: with values read with the keys (ValuesLazyLoadingIsOn false) a row carries
// its value, start and length, except a row that the walk found by comparing its
// key with a bound or prefix: that one carries its key and reads its value on
// demand, like every row of a lazy walk.
//
// One object per scan, used by one thread. Read failures propagate unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "quarnel/Bytes.h"
#include "VessaTrie/Iterations/OTrieRowSequence.h"
#include "VessaTrie/Iterations/TrieWalk.h"
#include "VessaTrie/OTrieRow.h"

namespace quarnel {

class OTrieRootNode;

class Forward {
 public:
  Forward(std::shared_ptr<OTrieRootNode> root, bool ValuesLazyLoadingIsOn);

  // Every key.
  OTrieRowSequence IterateForward(bool useCache) const;
  // The keys above `initKey` (or equal to it, when `inclStartKey`).
  OTrieRowSequence IterateForwardStartFrom(const NBytes& initKey, bool inclStartKey,
                                           bool useCache) const;
  // The keys from `initKey` up to `stopKey`, each end included by its flag; the walk
  // ends at the first key past `stopKey`, so a stop below the start yields nothing.
  OTrieRowSequence IterateForwardFromTo(const NBytes& initKey, const NBytes& stopKey,
                                        bool inclStartKey, bool inclStopKey, bool useCache) const;
  // Every key but the first `skippingQuantity` (passed over without being read).
  OTrieRowSequence IterateForwardSkip(uint64_t skippingQuantity, bool useCache) const;
  // The keys strictly above `initKey` but the first `skippingQuantity` of them.
  OTrieRowSequence IterateForwardSkipFrom(const NBytes& initKey, uint64_t skippingQuantity,
                                          bool useCache) const;
  // The keys that begin with `initKey`, itself included; nothing for an empty prefix.
  OTrieRowSequence IterateForwardStartsWith(const NBytes& initKey, bool useCache) const;
  // The keys that begin with the longest leading part of `initKey` that some stored
  // key begins with (measured now); nothing when there is none or `initKey` is empty.
  OTrieRowSequence IterateForwardStartsWithClosestToPrefix(const NBytes& initKey, bool useCache);
  // Measures that part now and leaves the index of its last byte in PrefixDeep (-1:
  // not even the first byte). An empty or missing `initKey` raises std::out_of_range.
  void IterateForwardStartsWith_Prefix_Helper(const NBytes& initKey, bool useCache);
  // Now: the row of the smallest key, or a row that does not exist (Key none).
  OTrieRow IterateForwardForMinimal(bool useCache) const;

  const bool ReturnKeyValuePair;
  int32_t PrefixDeep = -1;

 private:
  ScanPlan Plan(eScanKind kind, bool useCache) const;

  std::shared_ptr<OTrieRootNode> _root;
};

}  // namespace quarnel
