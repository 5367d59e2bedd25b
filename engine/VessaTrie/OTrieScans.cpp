// The ordered scans of OTrie: each name is one scan plan run by Scan, which picks
// the view's root and hands the plan to one walk, whichever its direction.
#include <optional>
#include <utility>

#include "VessaTrie/Iterations/PrefixSearch.h"
#include "VessaTrie/Iterations/TrieWalk.h"
#include "VessaTrie/OTrie.h"

namespace quarnel {

namespace {
constexpr eScanDirection kUp = eScanDirection::Ascending;
constexpr eScanDirection kDown = eScanDirection::Descending;
}  // namespace

// Resolves the view to a root, settles the prefix cases that need no walk or need a shorter
// prefix, and gives the final plan to TrieWalk. The plan is taken by value because its prefix and
// kind may be changed here before it is moved on.
OTrieRowSequence OTrie::Scan(ScanPlan plan, const TrieView& view) {
  const ResolvedView v = Resolve(view);
  if (plan.kind == eScanKind::StartsWithClosestToPrefix) {
    if (plan.initialKey.empty()) return {};
    // The helper answers with the index of the last prefix byte it could follow in this view,
    // negative when not even the first one matched.
    const int32_t deep =
        IterateForwardStartsWith_Prefix_Helper(*v.root, plan.initialKey, v.useCache);
    if (deep < 0) return {};
    // An index becomes a length by adding one: for the prefix "abcd" and a deepest index of 1, the
    // prefix is cut to "ab". From there the scan is a plain StartsWith, so the walk is never
    // handed the closest-prefix kind from here.
    plan.initialKey.resize(static_cast<size_t>(deep) + 1);
    plan.kind = eScanKind::StartsWith;
  }
  // An empty prefix gives no rows rather than the whole trie. A shortened prefix has at least one
  // byte and passes this test.
  if (plan.kind == eScanKind::StartsWith && plan.initialKey.empty()) return {};
  return TrieWalk::Sequence(v.root, v.useCache, std::move(plan));
}

// Takes a single step of the walk and drops the rest. The prefix handling of Scan is not applied
// here, so plans of the StartsWith kinds do not belong here; both callers pass an All plan.
OTrieRow OTrie::First(ScanPlan plan, const TrieView& view) {
  const ResolvedView v = Resolve(view);
  TrieWalk walk(v.root, v.useCache, std::make_shared<const ScanPlan>(std::move(plan)));
  std::optional<OTrieRow> row = walk.Next();
  if (row) return std::move(*row);
  // Nothing was found: the row has the root but no link, so its Exists is false and the caller
  // needs no separate empty case.
  return OTrieRow(v.root);
}

// ---- the names, each direction beside its twin --------------------------------------------

OTrieRowSequence OTrie::IterateForward(const TrieView& view, ValuesLoading loading) {
  return Scan(ScanPlan::All(kUp, loading), view);
}

OTrieRowSequence OTrie::IterateBackward(const TrieView& view, ValuesLoading loading) {
  return Scan(ScanPlan::All(kDown, loading), view);
}

OTrieRowSequence OTrie::IterateForwardStartFrom(const NBytes& key, bool includeStartKey,
                                                const TrieView& view, ValuesLoading loading) {
  return Scan(ScanPlan::StartFrom(kUp, key, includeStartKey, loading), view);
}

OTrieRowSequence OTrie::IterateBackwardStartFrom(const NBytes& key, bool includeStartKey,
                                                 const TrieView& view, ValuesLoading loading) {
  return Scan(ScanPlan::StartFrom(kDown, key, includeStartKey, loading), view);
}

OTrieRowSequence OTrie::IterateForwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                             bool includeStartKey, bool includeStopKey,
                                             const TrieView& view, ValuesLoading loading) {
  return Scan(ScanPlan::FromTo(kUp, startKey, stopKey, includeStartKey, includeStopKey, loading),
              view);
}

// The keys go into the plan in the same order as in the forward twin. They are not swapped for the
// direction, so the start key is where the descending scan begins.
OTrieRowSequence OTrie::IterateBackwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                              bool includeStartKey, bool includeStopKey,
                                              const TrieView& view, ValuesLoading loading) {
  return Scan(ScanPlan::FromTo(kDown, startKey, stopKey, includeStartKey, includeStopKey, loading),
              view);
}

// The quantity travels inside the plan; no row is produced and discarded at this level.
OTrieRowSequence OTrie::IterateForwardSkip(uint64_t skippingQuantity, const TrieView& view,
                                           ValuesLoading loading) {
  return Scan(ScanPlan::Skip(kUp, skippingQuantity, loading), view);
}

OTrieRowSequence OTrie::IterateBackwardSkip(uint64_t skippingQuantity, const TrieView& view,
                                            ValuesLoading loading) {
  return Scan(ScanPlan::Skip(kDown, skippingQuantity, loading), view);
}

OTrieRowSequence OTrie::IterateForwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                               const TrieView& view, ValuesLoading loading) {
  return Scan(ScanPlan::SkipFrom(kUp, key, skippingQuantity, loading), view);
}

OTrieRowSequence OTrie::IterateBackwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                                const TrieView& view, ValuesLoading loading) {
  return Scan(ScanPlan::SkipFrom(kDown, key, skippingQuantity, loading), view);
}

// An empty start key yields no rows, by the rule in Scan.
OTrieRowSequence OTrie::IterateForwardStartsWith(const NBytes& startKey, const TrieView& view,
                                                 ValuesLoading loading) {
  return Scan(ScanPlan::StartsWith(kUp, startKey, loading), view);
}

OTrieRowSequence OTrie::IterateBackwardStartsWith(const NBytes& startKey, const TrieView& view,
                                                  ValuesLoading loading) {
  return Scan(ScanPlan::StartsWith(kDown, startKey, loading), view);
}

// When no key has the full prefix, the rows are those under its longest matching part, and there
// are none if the first byte already fails.
OTrieRowSequence OTrie::IterateForwardStartsWithClosestToPrefix(const NBytes& startKey,
                                                                const TrieView& view,
                                                                ValuesLoading loading) {
  return Scan(ScanPlan::StartsWithClosestToPrefix(kUp, startKey, loading), view);
}

OTrieRowSequence OTrie::IterateBackwardStartsWithClosestToPrefix(const NBytes& startKey,
                                                                 const TrieView& view,
                                                                 ValuesLoading loading) {
  return Scan(ScanPlan::StartsWithClosestToPrefix(kDown, startKey, loading), view);
}

// The first row of an ascending walk has the smallest key, so one step is enough.
OTrieRow OTrie::IterateForwardForMinimal(const TrieView& view, ValuesLoading loading) {
  return First(ScanPlan::All(kUp, loading), view);
}

// The first row of a descending walk has the largest key.
OTrieRow OTrie::IterateBackwardForMaximal(const TrieView& view, ValuesLoading loading) {
  return First(ScanPlan::All(kDown, loading), view);
}

}  // namespace quarnel
