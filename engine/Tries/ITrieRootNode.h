// A root of one view of a table trie, as the transaction layer keeps it and hands
// it back to the trie (a read root for committed-view reads). Opaque outside the trie.
#pragma once

namespace quarnel {

class ITrieRootNode {
 public:
  virtual ~ITrieRootNode() = default;
};

}  // namespace quarnel
