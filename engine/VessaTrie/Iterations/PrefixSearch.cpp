#include "VessaTrie/Iterations/PrefixSearch.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "VessaTrie/OTrieGenerationNode.h"
#include "VessaTrie/OTrieRootNode.h"
#include "VessaTrie/TableFileFormat.h"

namespace quarnel {

namespace tf = TableFileFormat;

namespace {

// True when some record hangs below `top` (at depth `depth`), not counting the
// subtree of its node kid `skipByte` (-1: none). Stops at the first record found.
bool HoldsRecord(OTrieRootNode& root, const OTrieGenerationNode& top, int32_t depth,
                 int32_t skipByte, bool useCache) {
  std::vector<std::pair<uint64_t, int32_t>> pending;  // node pointer, depth
  const auto scan = [&](const OTrieGenerationNode& node, int32_t at, int32_t skip) {
    for (const OTrieKid& kid : node.KidsInNode.GetKidsForward()) {
      if (kid.IsRecordKid()) return true;
      if (kid.Val == skip || kid.Ptr == 0) continue;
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
    if (scan(*OTrieGenerationNode::Read(root, pointer, 0, useCache), at, -1)) return true;
  }
  return false;
}

}  // namespace

int32_t IterateForwardStartsWith_Prefix_Helper(OTrieRootNode& root, const NBytes& initKey,
                                               bool useCache) {
  if (!initKey || initKey->empty()) {
    throw std::out_of_range("the prefix search needs a key of at least one byte");
  }
  const Bytes& key = *initKey;
  root.PrepareView(useCache);
  int32_t prefixDeep = -1;

  // Follow the key's bytes down one path; path[d] is the node at depth d.
  std::vector<std::unique_ptr<OTrieGenerationNode>> path;
  path.push_back(OTrieGenerationNode::Read(root, root.LinkToZeroNode, 0, useCache));
  OTrieKid matched;
  for (size_t d = 0; d < key.size(); ++d) {
    const OTrieKid kid = path[d]->KidsInNode.GetKid(key[d]);
    if (!kid.Exists) break;
    ++prefixDeep;
    matched = kid;
    // A record hanging here matches this byte whatever the rest of its key.
    if (kid.IsRecordKid() || d + 1 == key.size()) break;
    path.push_back(OTrieGenerationNode::Read(root, kid.Ptr, key[d], useCache));
  }
  if (prefixDeep < 0 || matched.IsRecordKid()) return prefixDeep;

  // Removals leave nodes without keys behind. A path that goes on only through such
  // nodes holds no key, so step back to the longest part that a stored key begins
  // with. Each node below the path is looked at once.
  int32_t skip = -1;
  for (int32_t d = prefixDeep; d >= 0; --d) {
    const size_t below = static_cast<size_t>(d) + 1;
    std::unique_ptr<OTrieGenerationNode> read;
    if (path.size() <= below) read = OTrieGenerationNode::Read(root, matched.Ptr, key[d], useCache);
    const OTrieGenerationNode& node = read ? *read : *path[below];
    if (HoldsRecord(root, node, d + 1, skip, useCache)) {
      return d;
    }
    skip = key[d];
  }
  return -1;
}

}  // namespace quarnel
