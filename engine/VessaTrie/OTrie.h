// One table: a trie of byte keys and byte values over one IStorage, the engine's
// unit of storage. Lookups, counts, inserts, partial writes, removals, key changes
// and data blocks, single and two-phase commit and rollback.
//
// Two views: the writer's view (the live root, everything written so far) for the
// table's one writer thread; the committed view (a read root made from the stored
// root record) for any number of other threads at the same time.
//
// A failed write, key change or save of cached nodes rolls the whole table back
// and raises the failure again; a failed rollback makes the table not operable for
// good and raises TableNotOperableException. After Dispose every checked operation
// raises TableNotOperableException. Own with std::shared_ptr: rows and read roots
// handed out keep the trie object alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Storage/IStorage.h"
#include "Tries/ITransactable.h"
#include "Tries/ITrie.h"
#include "Tries/TrieView.h"
#include "VessaTrie/Iterations/OTrieRowSequence.h"
#include "VessaTrie/Iterations/ScanPlan.h"
#include "VessaTrie/NestedTables/NestedTablesCoordinator.h"
#include "VessaTrie/OTrieContext.h"
#include "VessaTrie/OTrieRootNode.h"
#include "VessaTrie/OTrieRow.h"
#include "VessaTrie/OTrieWriteCache.h"

namespace quarnel {

class NestedTable;

class OTrie : public ITrie, public ITransactable, public std::enable_shared_from_this<OTrie> {
  // First, so that the members below can be built on it.
  std::unique_ptr<IStorage> ownedStorage_;

 public:
  using ReadRoot = std::shared_ptr<ITrieRootNode>;
  using AddResult = OTrieRootNode::AddKeyResult;
  using RemoveResult = OTrieRootNode::RemoveKeyResult;
  struct ChangeKeyResult {
    NBytes ptrToNewKey;  // the new record's pointer padded to 8 bytes
    bool WasChanged = false;
  };

  // Opens the trie kept in `storage` (reads its root record). Takes ownership of
  // the storage; raises "OTrie init failed: {0}; Exception: {1}" when that fails.
  explicit OTrie(std::unique_ptr<IStorage> storage);
  ~OTrie() override;
  OTrie(const OTrie&) = delete;
  OTrie& operator=(const OTrie&) = delete;

  // ---- point reads. Each checks that the table is operable, then reads in `view`
  // (Tries/TrieView.h: the writer's view, the committed view now, or a kept read root).
  OTrieRow GetKey(const NBytes& key, const TrieView& view, ValuesLoading loading);
  uint64_t Count(const TrieView& view);
  NBytes SelectDataBlock(const NBytes& initialPtr, const TrieView& view);
  // Where a byte read outside the trie's nodes (a block, a record by its position) goes
  // in `view`; it refers to the view's read root, which must outlive its use.
  OTrieWriteCache::ReadFrom ReadsOf(const TrieView& view);

  // ---- ordered scans (OTrieScans.cpp)
  // Each checks that the table is operable and picks its root at the call, as the
  // point reads do; nothing else is read before the sequence's first item (begin()),
  // and every enumeration walks again from that same root. ForMinimal, ForMaximal
  // and the closest-prefix measurement read at the call. The layers above call these
  // names with the view their transaction chose, e.g.
  //   trie->IterateForwardFromTo(start, stop, true, false, TrieView::At(readRoot),
  //                              ValuesLoadingFor(ValuesLazyLoadingIsOn));
  // Ascending: unsigned byte-wise key order, a key before its extensions ("a" before
  // "ab"); descending: the reverse ("ab" before "a"). Bounds: see ScanPlan.h.
  OTrieRowSequence IterateForward(const TrieView& view, ValuesLoading loading);
  OTrieRowSequence IterateForwardStartFrom(const NBytes& key, bool includeStartKey,
                                           const TrieView& view, ValuesLoading loading);
  OTrieRowSequence IterateForwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                        bool includeStartKey, bool includeStopKey,
                                        const TrieView& view, ValuesLoading loading);
  OTrieRowSequence IterateForwardSkip(uint64_t skippingQuantity, const TrieView& view,
                                      ValuesLoading loading);
  OTrieRowSequence IterateForwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                          const TrieView& view, ValuesLoading loading);
  OTrieRowSequence IterateForwardStartsWith(const NBytes& startKey, const TrieView& view,
                                            ValuesLoading loading);
  OTrieRowSequence IterateForwardStartsWithClosestToPrefix(const NBytes& startKey,
                                                           const TrieView& view,
                                                           ValuesLoading loading);
  // The row of the smallest key, or a row that does not exist on an empty table.
  OTrieRow IterateForwardForMinimal(const TrieView& view, ValuesLoading loading);

  OTrieRowSequence IterateBackward(const TrieView& view, ValuesLoading loading);
  OTrieRowSequence IterateBackwardStartFrom(const NBytes& key, bool includeStartKey,
                                            const TrieView& view, ValuesLoading loading);
  OTrieRowSequence IterateBackwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                         bool includeStartKey, bool includeStopKey,
                                         const TrieView& view, ValuesLoading loading);
  OTrieRowSequence IterateBackwardSkip(uint64_t skippingQuantity, const TrieView& view,
                                       ValuesLoading loading);
  OTrieRowSequence IterateBackwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                           const TrieView& view, ValuesLoading loading);
  OTrieRowSequence IterateBackwardStartsWith(const NBytes& startKey, const TrieView& view,
                                             ValuesLoading loading);
  OTrieRowSequence IterateBackwardStartsWithClosestToPrefix(const NBytes& startKey,
                                                            const TrieView& view,
                                                            ValuesLoading loading);
  // The row of the greatest key, or a row that does not exist on an empty table.
  OTrieRow IterateBackwardForMaximal(const TrieView& view, ValuesLoading loading);

  // The one scan path behind every name above, both directions.
  OTrieRowSequence Scan(ScanPlan plan, const TrieView& view);

  // ---- writes (the writer's view, the table's one writer thread)
  NBytes Add(const NBytes& key, const NBytes& value);
  AddResult Add(const NBytes& key, const NBytes& value, bool dontUpdateIfExists);
  AddResult AddPartially(const NBytes& key, const NBytes& value, uint32_t startIndex);
  void Remove(const NBytes& key);
  RemoveResult Remove(const NBytes& key, bool retrieveDeletedValue);
  void RemoveAll(bool withFileRecreation);
  ChangeKeyResult ChangeKey(const NBytes& oldKey, const NBytes& newKey);
  // Marks the table modified; raises without rolling back.
  Bytes InsertDataBlock(const NBytes& initialPtr, const NBytes& data);
  void SaveGenerationMap();

  // ---- nested tables (NestedTables/NestedTable.h)
  // Opens nested table `tableIndex` of `key`: with `insertTable` on the writer's thread
  // for writing (the slot created when missing: 64 zero bytes at tableIndex * 64 of the
  // value, the key created when missing); else read-only: the writer's view on the
  // master's nested writer thread, the committed view on any other, a null table when
  // the slot is missing. The key is looked up again here, never taken from a row.
  // Called on a top-level trie (it becomes the master of what it opens); a failure of
  // an opening for writing rolls this trie back and is raised again.
  std::shared_ptr<::quarnel::NestedTable> GetTable(const Bytes& key, uint32_t tableIndex,
                                                   bool insertTable);

  // ---- transactions and life
  void Commit();
  void RollBack();
  void SingleCommit() override { Commit(); }
  void SingleRollback() override { RollBack(); }
  void ITRCommit() override;
  void ITRCommitFinished() override;
  void ITRRollBack() override;
  void TransactionIsFinished(int32_t transactionThreadId) override;
  void ModificationThreadId(int32_t transactionThreadId) override;
  std::string TableName() const override;
  void TableName(std::string name) override;

  TrieReadNode GetTrieReadNode() override;
  int64_t DtTableFixed() const override { return dtTableFixed_.load(); }
  void DtTableFixed(int64_t ticks) override { dtTableFixed_.store(ticks); }
  uint64_t CommitGeneration() const override { return commitGeneration_.load(); }

  void CheckTableIsOperable() const;
  bool IsOperable() const { return tableIsOperable_.load(); }
  bool IsModified() const { return tableIsModified_.load(); }
  void Dispose();

  // Rewrites in place when true (the default); when false, rewritten values, data
  // blocks and node lines are appended (partial writes still fit in place).
  std::atomic<bool> OverWriteIsAllowed{true};
  // Set by the nested-table layer for a trie that lives inside a master table's
  // value: Dispose then leaves the storage and write cache to the master.
  bool NestedTable = false;

  // ---- parts, for tests, diagnostics and the nested-table layer
  IStorage& Storage() { return storage_; }
  OTrieWriteCache& Cache() { return cache_; }
  // The live root (the writer's view). Writer thread only.
  const std::shared_ptr<OTrieRootNode>& LiveRoot() { return rn_; }
  // The registry of the nested tables open inside this trie's values: where the
  // nested-table layer registers what OTrie::GetTable opens; every write, commit and
  // rollback of this trie already calls it at the right points.
  ::quarnel::NestedTablesCoordinator& NestedTables() { return nestedTables_; }
  // A table nested in this one changed: this trie's next commit or rollback must reach
  // it. Its own nodes did not change.
  void MarkModifiedByNested() { tableIsModified_ = true; }
  // A read root made from the given root record (a nested table's slot read in the
  // committed view) instead of this trie's own; it reads through this trie's storage, in
  // the commit `held` holds (that of the root the record was read through).
  std::shared_ptr<OTrieRootNode> ReadRootFromRecord(ByteSpan rootRecord, StorageSnapshot held);
  // A nested trie whose parent was rolled back: drops every pending change and reads
  // its root again at ROOT_START (the restored slot), whether modified or not.
  void ReloadAfterParentRollback();
  // What a failed write rolls back instead of this trie alone: a nested trie shares its
  // master's file, so only the master's rollback undoes what the write left there.
  void RollBackOnFailureWith(std::function<void()> rollback) {
    failureRollback_ = std::move(rollback);
  }

 private:
  // A view resolved to the root to walk and how to read it.
  struct ResolvedView {
    std::shared_ptr<OTrieRootNode> root;
    bool useCache;  // true: committed view
  };
  ResolvedView Resolve(const TrieView& view);
  OTrieRow First(ScanPlan plan, const TrieView& view);
  std::shared_ptr<OTrieRootNode> RootFor(const std::shared_ptr<ITrieRootNode>& readRootNode);
  std::shared_ptr<OTrieRootNode> NewReadRoot();
  void MarkChanged();
  void RollBackAfterFailure();
  // Runs `write` on the writer's view; on failure rolls back and raises again.
  template <class F>
  auto Write(F&& write) -> decltype(write());
  // Brackets a step that changes what committed readers see.
  template <class F>
  void Publish(F&& step);

  IStorage& storage_;
  OTrieWriteCache cache_;
  const OTrieContext context_;
  std::shared_ptr<OTrieRootNode> rn_;  // the live root
  ::quarnel::NestedTablesCoordinator nestedTables_{*this};
  std::atomic<bool> tableIsOperable_{true};
  std::atomic<bool> tableIsModified_{false};
  std::atomic<bool> generationMapSaved_{true};
  bool disposed_ = false;
  std::atomic<int64_t> dtTableFixed_{621355968000000000};
  std::atomic<uint64_t> commitGeneration_{0};
  std::mutex rollbackLock_;
  mutable std::mutex nameLock_;
  std::string tableName_;
  std::atomic<int32_t> modificationThreadId_{-1};
  std::function<void()> failureRollback_;
};

}  // namespace quarnel
