// The arguments of one ordered scan of a trie, as one value: its direction, its
// kind with the bounds and counts that kind reads, and how rows carry values.
// OTrie::Scan runs a plan on a view; TrieWalk walks it. Every enumeration of a
// scan's sequence shares its plan, which never changes after construction.
//
// Bound keys of none count as the empty key (the smallest of all). A prefix scan
// with an empty prefix yields nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "Tries/TrieView.h"
#include "quarnel/Bytes.h"

namespace quarnel {

enum class eScanDirection { Ascending, Descending };
enum class eScanKind {
  All,
  StartFrom,
  FromTo,
  Skip,
  SkipFrom,
  StartsWith,
  StartsWithClosestToPrefix
};

struct ScanPlan {
  eScanDirection direction = eScanDirection::Ascending;
  eScanKind kind = eScanKind::All;
  ValuesLoading loading = ValuesLoading::Lazy;
  // Start key (StartFrom, FromTo, SkipFrom) or prefix (StartsWith, closest prefix).
  Bytes initialKey;
  // Stop key (FromTo).
  Bytes endKey;
  bool includeStartKey = false;
  bool includeStopKey = false;
  // Records to pass over (Skip, SkipFrom).
  uint64_t skippingTotal = 0;

  bool Ascending() const { return direction == eScanDirection::Ascending; }
  bool ReturnKeyValuePair() const { return loading == ValuesLoading::Eager; }

  // Every key.
  static ScanPlan All(eScanDirection d, ValuesLoading l) { return Make(d, eScanKind::All, l); }
  // The keys past `key` in the scan's direction, `key` itself when `includeStartKey`.
  static ScanPlan StartFrom(eScanDirection d, const NBytes& key, bool includeStartKey,
                            ValuesLoading l) {
    ScanPlan p = Make(d, eScanKind::StartFrom, l, key);
    p.includeStartKey = includeStartKey;
    return p;
  }
  // From `startKey` to `stopKey`, each end included by its flag; the walk ends at the
  // first key past the stop, so a stop before the start yields nothing.
  static ScanPlan FromTo(eScanDirection d, const NBytes& startKey, const NBytes& stopKey,
                         bool includeStartKey, bool includeStopKey, ValuesLoading l) {
    ScanPlan p = Make(d, eScanKind::FromTo, l, startKey);
    p.endKey = stopKey.value_or(Bytes{});
    p.includeStartKey = includeStartKey;
    p.includeStopKey = includeStopKey;
    return p;
  }
  // Every key but the first `skippingQuantity` (passed over without being read).
  static ScanPlan Skip(eScanDirection d, uint64_t skippingQuantity, ValuesLoading l) {
    ScanPlan p = Make(d, eScanKind::Skip, l);
    p.skippingTotal = skippingQuantity;
    return p;
  }
  // The keys strictly past `key` but the first `skippingQuantity` of them; a stored
  // key equal to `key` is neither yielded nor counted.
  static ScanPlan SkipFrom(eScanDirection d, const NBytes& key, uint64_t skippingQuantity,
                           ValuesLoading l) {
    ScanPlan p = Make(d, eScanKind::SkipFrom, l, key);
    p.skippingTotal = skippingQuantity;
    return p;
  }
  // The keys that begin with `prefix`, itself included.
  static ScanPlan StartsWith(eScanDirection d, const NBytes& prefix, ValuesLoading l) {
    return Make(d, eScanKind::StartsWith, l, prefix);
  }
  // The keys that begin with the longest leading part of `key` that some stored key
  // begins with (measured when the scan is called, not when it is enumerated).
  static ScanPlan StartsWithClosestToPrefix(eScanDirection d, const NBytes& key, ValuesLoading l) {
    return Make(d, eScanKind::StartsWithClosestToPrefix, l, key);
  }

 private:
  static ScanPlan Make(eScanDirection d, eScanKind k, ValuesLoading l,
                       const NBytes& key = std::nullopt) {
    ScanPlan p;
    p.direction = d;
    p.kind = k;
    p.loading = l;
    p.initialKey = key.value_or(Bytes{});
    return p;
  }
};

}  // namespace quarnel
