// The descending scans of one trie root: all keys, from a start key down, between
// two keys, after skipping a count, below a start key after skipping a count, by
// prefix, by the longest prefix the trie holds, and the greatest key alone.
//
// Order: unsigned byte-wise, descending; a key comes after every longer key that
// begins with it ("ab" before "a"). The sequences are lazy (nothing is read before
// the first item, one row per step, see OTrieRowSequence); the greatest key and the
// closest-prefix measurement run at the call. `useCache` picks the view (true:
// committed, false: the writer's) and must match the root. A start or stop key of
// none counts as the empty key, the smallest of all.
//
// Rows: with values read with the keys (ValuesLazyLoadingIsOn false) a row carries
// its value, start and length, except the rows of the skip-from and prefix walks
// that were found by comparing their key: those carry the key and read the value on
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

class Backward {
 public:
  Backward(std::shared_ptr<OTrieRootNode> root, bool ValuesLazyLoadingIsOn);

  // Every key.
  OTrieRowSequence IterateBackward(bool useCache) const;
  // The keys below `initKey` (or equal to it, when `inclStartKey`).
  OTrieRowSequence IterateBackwardStartFrom(const NBytes& initKey, bool inclStartKey,
                                            bool useCache) const;
  // The keys from `initKey` down to `stopKey`, each end included by its flag; the walk
  // ends at the first key below `stopKey`, so a start below the stop yields nothing.
  OTrieRowSequence IterateBackwardFromTo(const NBytes& initKey, const NBytes& stopKey,
                                         bool inclStartKey, bool inclStopKey, bool useCache) const;
  // Every key but the `skippingQuantity` greatest (passed over without being read).
  OTrieRowSequence IterateBackwardSkip(uint64_t skippingQuantity, bool useCache) const;
  // The keys strictly below `initKey` but the first `skippingQuantity` of them.
  OTrieRowSequence IterateBackwardSkipFrom(const NBytes& initKey, uint64_t skippingQuantity,
                                           bool useCache) const;
  // The keys that begin with `initKey`, itself last; nothing for an empty prefix.
  OTrieRowSequence IterateBackwardStartsWith(const NBytes& initKey, bool useCache) const;
  // The keys that begin with the longest leading part of `initKey` that some stored
  // key begins with (measured now by Forward); nothing when there is none or
  // `initKey` is empty.
  OTrieRowSequence IterateBackwardStartsWithClosestToPrefix(const NBytes& initKey,
                                                            bool useCache) const;
  // Now: the row of the greatest key, or a row that does not exist (Key none).
  OTrieRow IterateBackwardForMaximal(bool useCache) const;

  const bool ReturnKeyValuePair;

 private:
  ScanPlan Plan(eScanKind kind, bool useCache) const;

  std::shared_ptr<OTrieRootNode> _root;
};

}  // namespace quarnel
