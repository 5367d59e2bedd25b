/*
 * Describes the ascending scans as plans for TrieWalk and measures how many leading bytes of a key
 * lead to stored keys, a measurement the descending scans use too. The methods that only build a
 * plan leave the object unchanged, while the measurement leaves its result in PrefixDeep for the
 * caller to read afterwards. It first follows the key's bytes down through the nodes, then steps
 * back up until it finds a node with a record beneath it.
 */
#include "VessaTrie/Iterations/Forward.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "VessaTrie/OTrie.h"
#include "VessaTrie/OTrieGenerationNode.h"
#include "VessaTrie/OTrieRootNode.h"
#include "VessaTrie/TableFileFormat.h"

namespace quarnel {

namespace tf = TableFileFormat;

namespace {

// ReadSelf is given only the view flag, so the node must have its Pointer before the call. `byte`
// is merely kept as the node's Value; HoldsRecord passes 0 because it never looks at it.
std::unique_ptr<OTrieGenerationNode> ReadNode(OTrieRootNode& root, uint64_t pointer, uint8_t byte,
                                              bool useCache) {
  auto node = std::make_unique<OTrieGenerationNode>(root);
  node->Pointer = pointer;
  node->Value = byte;
  node->ReadSelf(useCache);
  return node;
}

// True when some record hangs below `top` (at depth `depth`), not counting the
// subtree of its node kid `skipByte` (-1: none). Stops at the first record found.
bool HoldsRecord(OTrieRootNode& root, const OTrieGenerationNode& top, int32_t depth,
                 int32_t skipByte, bool useCache) {
  // An explicit stack replaces recursion, so a deep trie does not use up the call stack. Each
  // entry carries its depth for the length check below.
  std::vector<std::pair<uint64_t, int32_t>> pending;  // node pointer, depth
  const auto scan = [&](const OTrieGenerationNode& node, int32_t at, int32_t skip) {
    for (const OTrieKid& kid : node.KidsInNode.GetKidsForward()) {
      if (kid.IsRecordKid()) return true;
      if (kid.Val == skip || kid.Ptr == 0) continue;
      // Depth grows with each step down, so pointers that form a loop in a damaged file end in
      // this error instead of being followed forever. A kid at exactly MAX_KEY_LENGTH is still
      // accepted.
      if (at + 1 > static_cast<int32_t>(tf::MAX_KEY_LENGTH)) {
        tf::ThrowDamaged("node path deeper than the longest key at offset " +
                         std::to_string(kid.Ptr));
      }
      pending.emplace_back(kid.Ptr, at + 1);
    }
    return false;
  };
  if (scan(top, depth, skipByte)) return true;
  while (!pending.empty()) {
    const auto [pointer, at] = pending.back();
    pending.pop_back();
    // The skipped byte applies to the kids of `top` alone. Deeper nodes are scanned in full, since
    // -1 equals no byte.
    if (scan(*ReadNode(root, pointer, 0, useCache), at, -1)) return true;
  }
  return false;
}

}  // namespace

Forward::Forward(std::shared_ptr<OTrieRootNode> root, bool ValuesLazyLoadingIsOn)
    : ReturnKeyValuePair(!ValuesLazyLoadingIsOn), _root(std::move(root)) {
  if (!_root) throw std::invalid_argument("a scan needs a root");
}

// Sets only what all kinds share; the caller then fills in the bounds, flags or count of its own
// kind.
ScanPlan Forward::Plan(eScanKind kind, bool useCache) const {
  ScanPlan s;
  s.direction = eScanDirection::Ascending;
  s.kind = kind;
  s.ReturnKeyValuePair = ReturnKeyValuePair;
  s.useCache = useCache;
  return s;
}

OTrieRowSequence Forward::IterateForward(bool useCache) const {
  return TrieWalk::Sequence(_root, Plan(eScanKind::All, useCache));
}

OTrieRowSequence Forward::IterateForwardStartFrom(const NBytes& initKey, bool inclStartKey,
                                                  bool useCache) const {
  ScanPlan s = Plan(eScanKind::StartFrom, useCache);
  s.initialKey = initKey.value_or(Bytes{});
  s.includeStartKey = inclStartKey;
  return TrieWalk::Sequence(_root, std::move(s));
}

OTrieRowSequence Forward::IterateForwardFromTo(const NBytes& initKey, const NBytes& stopKey,
                                               bool inclStartKey, bool inclStopKey,
                                               bool useCache) const {
  ScanPlan s = Plan(eScanKind::FromTo, useCache);
  s.initialKey = initKey.value_or(Bytes{});
  // A missing stop key is not an open end. It becomes the empty key, which sorts before all
  // others, so a scan without an upper bound has to use IterateForwardStartFrom.
  s.endKey = stopKey.value_or(Bytes{});
  s.includeStartKey = inclStartKey;
  s.includeStopKey = inclStopKey;
  return TrieWalk::Sequence(_root, std::move(s));
}

OTrieRowSequence Forward::IterateForwardSkip(uint64_t skippingQuantity, bool useCache) const {
  ScanPlan s = Plan(eScanKind::Skip, useCache);
  s.skippingTotal = skippingQuantity;
  return TrieWalk::Sequence(_root, std::move(s));
}

OTrieRowSequence Forward::IterateForwardSkipFrom(const NBytes& initKey, uint64_t skippingQuantity,
                                                 bool useCache) const {
  ScanPlan s = Plan(eScanKind::SkipFrom, useCache);
  s.initialKey = initKey.value_or(Bytes{});
  s.skippingTotal = skippingQuantity;
  return TrieWalk::Sequence(_root, std::move(s));
}

OTrieRowSequence Forward::IterateForwardStartsWith(const NBytes& initKey, bool useCache) const {
  if (!initKey || initKey->empty()) return {};
  ScanPlan s = Plan(eScanKind::StartsWith, useCache);
  s.initialKey = *initKey;
  return TrieWalk::Sequence(_root, std::move(s));
}

OTrieRowSequence Forward::IterateForwardStartsWithClosestToPrefix(const NBytes& initKey,
                                                                  bool useCache) {
  if (!initKey || initKey->empty()) return {};
  // The helper resets PrefixDeep only after PrepareView, so clearing it here keeps an older result
  // from surviving if that call throws.
  PrefixDeep = -1;
  IterateForwardStartsWith_Prefix_Helper(initKey, useCache);
  if (PrefixDeep < 0) return {};
  return IterateForwardStartsWith(Bytes(initKey->begin(), initKey->begin() + PrefixDeep + 1),
                                  useCache);
}

// Take the key "abx" in a trie where "a" and "b" lead to nodes and "x" has no kid. The way down
// stops with PrefixDeep 1 and three nodes in `path`. If a record hangs below the "b" node, 1
// stands. If not, the "a" node is searched without its "b" branch, and a record there gives 0. A
// missing or empty key throws before PrefixDeep is touched.
void Forward::IterateForwardStartsWith_Prefix_Helper(const NBytes& initKey, bool useCache) {
  if (!initKey || initKey->empty()) {
    throw std::out_of_range("the prefix search needs a key of at least one byte");
  }
  const Bytes& key = *initKey;
  TrieWalk::PrepareView(*_root, useCache);
  PrefixDeep = -1;

  // Follow the key's bytes down one path; path[d] is the node at depth d.
  std::vector<std::unique_ptr<OTrieGenerationNode>> path;
  path.push_back(ReadNode(*_root, _root->LinkToZeroNode, 0, useCache));
  OTrieKid matched;
  for (size_t d = 0; d < key.size(); ++d) {
    const OTrieKid kid = path[d]->KidsInNode.GetKid(key[d]);
    if (!kid.Exists) break;
    ++PrefixDeep;
    matched = kid;
    // A record hanging here matches this byte whatever the rest of its key.
    if (kid.IsRecordKid() || d + 1 == key.size()) break;
    path.push_back(ReadNode(*_root, kid.Ptr, key[d], useCache));
  }
  // With no byte matched the answer is already -1, and a matched record is itself a stored key, so
  // neither case needs the way back up.
  if (PrefixDeep < 0 || matched.IsRecordKid()) return;

  // Removals leave nodes without keys behind. A path that goes on only through such
  // nodes holds no key, so step back to the longest part that a stored key begins
  // with. Each node below the path is looked at once.
  int32_t skip = -1;
  for (int32_t d = PrefixDeep; d >= 0; --d) {
    const size_t below = static_cast<size_t>(d) + 1;
    std::unique_ptr<OTrieGenerationNode> read;
    // When the loop ended on the key's last byte, that byte's node was not read. For a fully
    // matched two-byte key, `path` holds two nodes while d = 1 needs path[2]. This can happen only
    // in the first round, so `matched` is still the right kid.
    if (path.size() <= below) read = ReadNode(*_root, matched.Ptr, key[d], useCache);
    const OTrieGenerationNode& node = read ? *read : *path[below];
    if (HoldsRecord(*_root, node, d + 1, skip, useCache)) {
      PrefixDeep = d;
      return;
    }
    skip = key[d];
  }
  // No matched byte has a record below it. The zero node is not searched, because a prefix of no
  // bytes counts as no match.
  PrefixDeep = -1;
}

// Ascending order puts the smallest key first, so only one row is pulled from the walk.
OTrieRow Forward::IterateForwardForMinimal(bool useCache) const {
  std::unique_ptr<IOTrieRowCursor> walk = IterateForward(useCache).OpenCursor();
  std::optional<OTrieRow> row = walk->Next();
  if (row) return std::move(*row);
  return OTrieRow(_root);
}

}  // namespace quarnel
