// The live trie behind the handles of one nested table, filed in its parent trie's
// registry under (parent key, slot). Shared by every handle opened for it on the
// master's writer thread, by its registry entry and by the tables nested in it (a
// child keeps its parent object alive; the parent stays filed while its registry
// holds the child, so the parent's commit can write the child's root into its value).
// It holds the master weakly: a master dropped by everyone else is freed, its
// destructor disposing every table filed in it.
//
// Life: made by the first writer-side open; unfiled and disposed once idle (no open
// handle, no unsaved change, no open table of its own), which after a last close with
// changes waits for the master's next commit or rollback; detached when its parent
// value is rewritten or removed or the parent is emptied: its pending writes are
// dropped, handles read empty and refuse writes. Writer thread only, except the open
// count (under the parent registry's lock_nestedTblAccess) and Detached (atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "quarnel/Bytes.h"

namespace quarnel {

class OTrie;
class NestedTableStorage;

class NestedTableInternal {
 public:
  NestedTableInternal(const std::shared_ptr<OTrie>& master, OTrie& parentTrie,
                      std::shared_ptr<NestedTableInternal> parentTable, Bytes key, uint32_t slot,
                      int64_t rootStart);
  ~NestedTableInternal();
  NestedTableInternal(const NestedTableInternal&) = delete;
  NestedTableInternal& operator=(const NestedTableInternal&) = delete;

  OTrie& Table() const { return *table_; }
  const std::shared_ptr<OTrie>& TableShared() const { return table_; }
  OTrie& ParentTrie() const { return parentTrie_; }
  // None at the first level.
  const std::shared_ptr<NestedTableInternal>& ParentTable() const { return parentTable_; }
  const Bytes& Key() const { return key_; }
  void SetKey(Bytes key) { key_ = std::move(key); }
  uint32_t Slot() const { return slot_; }
  int64_t RootStart() const;

  bool Detached() const { return detached_.load(); }
  // No open handle, no unsaved change and no open table of its own.
  bool IsIdle() const;

  // Before every write through a handle: the calling thread becomes the master's
  // nested writer and every trie from this table's parent up to the master is marked
  // modified, so the master's next commit or rollback reaches this table.
  void BeginWrite();
  // The same marks for a trie that `parentTrie` / `parentTable` lead up from.
  static void MarkChainModified(OTrie& parentTrie, const NestedTableInternal* parentTable);

  int64_t SetNewRootStart(int64_t newValueStart);
  void Commit();
  void TransactionalCommit();
  void TransactionalCommitFinished();
  // The parent was rolled back and this table filed again: its root is read again from
  // the restored slot, its caches emptied, its pending changes dropped.
  void ReloadAfterParentRollback();
  void Detach();
  void Dispose();

  uint32_t quantityOpenReads = 0;  // guarded by the parent registry's lock_nestedTblAccess

 private:
  // Weak: the master owns this table through its registry (see NestedTableStorage.h).
  std::weak_ptr<OTrie> master_;
  // The master, or the trie of parentTable_; outlives this table while it is used.
  OTrie& parentTrie_;
  std::shared_ptr<NestedTableInternal> parentTable_;
  NestedTableStorage* storage_ = nullptr;  // owned by table_
  std::shared_ptr<OTrie> table_;
  Bytes key_;
  const uint32_t slot_;
  std::atomic<bool> detached_{false};
};

}  // namespace quarnel
