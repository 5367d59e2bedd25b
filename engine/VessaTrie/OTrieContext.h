// What the roots, nodes, rows and walks of one trie share: its storage and settings,
// its write cache and the few trie-wide facts they act on. They reach the trie only
// through this, never through OTrie itself.
//
// Owned by its OTrie and built before the trie's live root; every reference in it
// lives as long as the trie object. The hooks are set once at construction and may
// be called from any thread that holds a root of the trie.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "Storage/IStorage.h"
#include "Storage/TrieSettings.h"

namespace quarnel {

class OTrieWriteCache;

struct OTrieContext {
  IStorage& storage;
  const TrieSettings& settings;
  OTrieWriteCache& cache;
  // When false, rewrites of values, blocks and node lines are appended instead.
  const std::atomic<bool>& overWriteIsAllowed;
  // The table's name, for error messages.
  std::function<std::string()> tableName;
  // The trie object, held by rows and walks so that what this context refers to
  // outlives them; none while the trie is not owned by a shared_ptr.
  std::function<std::shared_ptr<const void>()> keepAlive;
  // Saves the writer's pending nodes before the live root is read in the writer's
  // view (walks read node lines from the storage). Writer thread only.
  std::function<void()> saveWriterNodes;
};

}  // namespace quarnel
