// The prefix search of the closest-prefix scans: how much of a key the trie holds
// along one path, as the index of the last byte of the longest leading part of the
// key that some stored key begins with.
//
// Runs at once (not lazily) on one root in the view `useCache` names (true
// committed, false the writer's; the writer's pending nodes are saved first).
// Reads node lines only, one per level of the key's path plus the subtrees it must
// look into to see that a path still leads to a record. One thread; read failures
// propagate unchanged.
#pragma once

#include <cstdint>

#include "quarnel/Bytes.h"

namespace quarnel {

class OTrieRootNode;

// The index of that last byte (PrefixDeep), or -1 when not even the first byte leads
// to a stored key. An empty or missing `initKey` raises std::out_of_range.
int32_t IterateForwardStartsWith_Prefix_Helper(OTrieRootNode& root, const NBytes& initKey,
                                               bool useCache);

}  // namespace quarnel
