/*
 * Gives one nested table its own trie over the master's storage, starting at a root slot inside a
 * parent value. Writes first mark the chain of parents, so that a commit or rollback of the master
 * comes down to this trie; the commit, reload and dispose calls then pass straight to it. When the
 * parent value moves, the root address has to be set anew.
 */
#include "VessaTrie/NestedTables/NestedTableInternal.h"

#include "Utils/Concurrency/ThreadId.h"
#include "VessaTrie/NestedTables/NestedTableStorage.h"
#include "VessaTrie/NestedTables/RootSlotFormat.h"
#include "VessaTrie/OTrie.h"

namespace quarnel {

NestedTableInternal::NestedTableInternal(const std::shared_ptr<OTrie>& master, OTrie& parentTrie,
                                         std::shared_ptr<NestedTableInternal> parentTable,
                                         Bytes key, uint32_t slot, int64_t rootStart)
    : master_(master),
      parentTrie_(parentTrie),
      parentTable_(std::move(parentTable)),
      key_(std::move(key)),
      slot_(slot) {
  auto storage = std::make_unique<NestedTableStorage>(master->Storage(), rootStart);
  // The raw pointer is taken before the move, because table_ owns the storage from then on and the
  // root address is still read and changed through it.
  storage_ = storage.get();
  table_ = std::make_shared<OTrie>(std::move(storage));
  table_->NestedTable = true;
  table_->TableName(master->TableName());
  // A failed write inside the shared file is undone by the master's rollback, which
  // then files this table again and makes it read its root again.
  table_->RollBackOnFailureWith([m = master_] {
    // The capture is weak because the master's registry leads to this trie, so an owning one would
    // form a cycle.
    if (auto locked = m.lock()) locked->RollBack();
  });
}

NestedTableInternal::~NestedTableInternal() {
  // An exception that left a destructor would end the process.
  try {
    Dispose();
  } catch (...) {
  }
}

int64_t NestedTableInternal::RootStart() const { return storage_->GetTrieSettings().ROOT_START; }

bool NestedTableInternal::IsIdle() const {
  // IsOperable is asked first, so a disposed trie counts as unchanged without IsModified being
  // called on it.
  return quantityOpenReads == 0 && (!table_->IsOperable() || !table_->IsModified()) &&
         table_->NestedTables().Empty();
}

void NestedTableInternal::MarkChainModified(OTrie& parentTrie,
                                            const NestedTableInternal* parentTable) {
  parentTrie.MarkModifiedByNested();
  // For C in B in A in the master, a write to C marks B's trie, then A's, then the master; C's own
  // trie is not marked here.
  for (const NestedTableInternal* t = parentTable; t != nullptr; t = t->parentTable_.get()) {
    t->parentTrie_.MarkModifiedByNested();
  }
}

void NestedTableInternal::BeginWrite() {
  if (auto master = master_.lock()) {
    master->NestedTables().ModificationThreadId.store(CurrentThreadId(), std::memory_order_seq_cst);
  }
  MarkChainModified(parentTrie_, parentTable_.get());
}

int64_t NestedTableInternal::SetNewRootStart(int64_t newValueStart) {
  const int64_t rootStart = RootSlotFormat::RootStart(newValueStart, slot_);
  // Only the stored address changes; the trie does not read its root again here.
  storage_->GetTrieSettings().ROOT_START = rootStart;
  return rootStart;
}

void NestedTableInternal::Commit() { table_->Commit(); }
void NestedTableInternal::TransactionalCommit() { table_->ITRCommit(); }
void NestedTableInternal::TransactionalCommitFinished() { table_->ITRCommitFinished(); }
void NestedTableInternal::ReloadAfterParentRollback() { table_->ReloadAfterParentRollback(); }

void NestedTableInternal::Detach() {
  // Set before disposal, so the mark stands even if Dispose throws.
  detached_ = true;
  Dispose();
}

void NestedTableInternal::Dispose() {
  // Disposing the trie detaches the tables nested in it in turn.
  table_->Dispose();
}

}  // namespace quarnel
