// The registry of the nested tables open inside one trie's values.
//
// Tables are filed by (parent key, slot index). Each key's entry also records where
// the key's record and value lie in the writer's view; a move or a key change only
// updates the entry and each table's ROOT_START, so a handle closes through the table
// it holds wherever the table went.
//
// What the owning trie's writes do to them:
//  - a partial write that moves the value (MoveNestedTablesRootStart) and a key change
//    (ChangeKeyAndMoveNestedTablesRootStart) move them with it;
//  - a whole-value write, a removal (Remove) and an emptying (RemoveAll, Dispose)
//    detach them: unfiled, their pending writes dropped (never committed over the new
//    value), their handles read empty and refuse writes;
//  - Commit and the two phases fan out before the owner's root work; after the owner's
//    rollback (its storage and root first) AfterRollback files every table again where
//    its key's restored record puts it, detaching those whose slot is gone, and makes
//    it read its root again.
// A table whose last handle closed stays filed while it has unsaved changes or open
// tables of its own, and goes at the next commit or rollback (DropIdle).
//
// Threads: only the master's writer thread opens tables for writing, moves, detaches
// and fans out; a read-only open on another thread files nothing. lock_nestedTblAccess
// (open, close, drop) is always taken before Sync_NestedTables (the maps). A fan-out
// copies the tables under the shared lock and runs them outside it; a nested trie takes
// only its own registry's locks. ModificationThreadId (the master's nested writer, -1
// none) is stored with a full barrier and read by any thread without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Utils/Concurrency/DbReaderWriterLock.h"
#include "quarnel/Bytes.h"

namespace quarnel {

class OTrie;
class NestedTableInternal;

class NestedTablesCoordinator {
 public:
  explicit NestedTablesCoordinator(OTrie& owner) : owner_(owner) {}
  NestedTablesCoordinator(const NestedTablesCoordinator&) = delete;
  NestedTablesCoordinator& operator=(const NestedTablesCoordinator&) = delete;

  std::atomic<int32_t> ModificationThreadId{-1};

  // ---- opening and closing (writer thread)
  using Factory = std::function<std::shared_ptr<NestedTableInternal>(int64_t rootStart)>;
  // The table filed under (key, slot), or a new one made by `make` and filed; its open
  // count raised by one. `valueStart` / `fullValueStart`: the key's value and record in
  // the writer's view.
  std::shared_ptr<NestedTableInternal> Open(ByteSpan key, uint32_t slot, uint64_t fullValueStart,
                                            int64_t valueStart, const Factory& make);
  std::shared_ptr<NestedTableInternal> GetTable(ByteSpan key, uint32_t slot) const;
  // One handle gives its registration back; the table goes once it is idle.
  void CloseTable(NestedTableInternal& table);
  bool IfKeyIsInNestedList(ByteSpan key) const;
  bool Empty() const;

  // ---- what the owner's writes do to them
  void Remove(ByteSpan key);
  void RemoveAll();
  void MoveNestedTablesRootStart(ByteSpan key, uint64_t idNewFullValueStart, int64_t valueStart);
  void ChangeKeyAndMoveNestedTablesRootStart(ByteSpan oldKey, ByteSpan newKey,
                                             uint64_t idNewFullValueStart, int64_t valueStart);

  // ---- fan-outs, before the owner's own root work
  void Commit();
  void TransactionalCommit();
  void TransactionalCommitFinished();
  // After the owner's storage and root were rolled back.
  void AfterRollback();
  // After the owner's commit, rollback or second phase: closed tables that only waited
  // for it are disposed and unfiled.
  void DropIdle();
  void Dispose() { RemoveAll(); }

 private:
  struct KeyEntry {
    uint64_t fullValueStart = 0;
    int64_t valueStart = -1;
    std::map<uint32_t, std::shared_ptr<NestedTableInternal>> tables;
  };
  std::vector<std::shared_ptr<NestedTableInternal>> AllTables() const;
  // Unfiles `table` when it is idle; true when it did.
  bool UnfileIfIdle(NestedTableInternal& table);
  // Unfiles `table` when idle, then its parent table when that left it idle, and so on.
  void DropUpwards(NestedTableInternal& table);

  OTrie& owner_;
  mutable DbReaderWriterLock Sync_NestedTables;
  std::map<Bytes, KeyEntry> byKey_;  // guarded by Sync_NestedTables
  std::recursive_mutex lock_nestedTblAccess;
};

}  // namespace quarnel
