// Small helpers for the trie tests: byte literals, hex dumps, tables over the
// vector storage double.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "VessaTrie/OTrie.h"
#include "quarnel/Bytes.h"
#include "support/engine/VectorStorage.h"

namespace quarnel::test {

Bytes B(std::string_view text);
// "00 0C 61" -> bytes; blanks are ignored.
Bytes Hex(std::string_view hex);
std::string ToHex(ByteSpan bytes);
uint64_t BigEndian(ByteSpan bytes);

// The committed view (a fresh read root) when `committed`, else the writer's view;
// a read root (or none: the writer's view) as TrieView::At.
TrieView ViewOf(bool committed);
TrieView ViewOf(std::shared_ptr<ITrieRootNode> readRoot);

struct VectorTrie {
  std::shared_ptr<OTrie> trie;
  VectorStorage* storage = nullptr;  // owned by the trie
};
VectorTrie NewVectorTrie(uint16_t pointerLength = 5);
// Reopens the files of `files` in a new storage and trie.
VectorTrie ReopenVectorTrie(std::shared_ptr<VectorStorage::Files> files,
                            uint16_t pointerLength = 5);
// The writer's view of the whole data file.
Bytes FileBytes(VectorStorage& storage);

}  // namespace quarnel::test
