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
#include <memory>
#include <mutex>
#include <string>

#include "Storage/IStorage.h"
#include "Transactions/ITransactable.h"
#include "Tries/ITrie.h"
#include "quarnel/Bytes.h"
#include "VessaTrie/Iterations/OTrieRowSequence.h"
#include "VessaTrie/NestedTables/NestedTablesCoordinator.h"
#include "VessaTrie/OTrieRootNode.h"
#include "VessaTrie/OTrieRow.h"
#include "VessaTrie/OTrieWriteCache.h"

namespace quarnel {

class OTrie : public ITrie, public ITransactable, public std::enable_shared_from_this<OTrie> {
  // First, so that the members below can be built on it.
  std::unique_ptr<IStorage> ownedStorage_;

 public:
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

  // ---- reads
  OTrieRow GetKey(const NBytes& key, bool useCache, bool ValuesLazyLoadingIsOn);
  OTrieRow GetKey(const NBytes& key, const std::shared_ptr<ITrieRootNode>& readRootNode,
                  bool ValuesLazyLoadingIsOn);
  uint64_t Count(bool useCache);
  uint64_t Count(const std::shared_ptr<ITrieRootNode>& readRootNode);
  NBytes SelectDataBlock(const NBytes& initialPtr, bool useCache);

  // ---- ordered scans (Iterations/Forward.h, Iterations/Backward.h; OTrieScans.cpp)
  // Each checks that the table is operable, then picks its view at the call:
  // useCache true a fresh read root (committed view); false, or a readRootNode of
  // none, the live root after the writer's cached nodes are saved (a failed save
  // rolls back and raises); a given read root in the committed view. The
  // sequences are lazy; ForMinimal and ForMaximal read at the call.
  using ReadRoot = std::shared_ptr<ITrieRootNode>;
  OTrieRowSequence IterateForward(bool useCache, bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForward(const ReadRoot& readRootNode, bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardStartFrom(const NBytes& key, bool includeStartKey, bool useCache,
                                           bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardStartFrom(const NBytes& key, bool includeStartKey,
                                           const ReadRoot& readRootNode,
                                           bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                        bool includeStartKey, bool includeStopKey, bool useCache,
                                        bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                        bool includeStartKey, bool includeStopKey,
                                        const ReadRoot& readRootNode, bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardSkip(uint64_t skippingQuantity, bool useCache,
                                      bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardSkip(uint64_t skippingQuantity, const ReadRoot& readRootNode,
                                      bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                          bool useCache, bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                          const ReadRoot& readRootNode, bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardStartsWith(const NBytes& startKey, bool useCache,
                                            bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardStartsWith(const NBytes& startKey, const ReadRoot& readRootNode,
                                            bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardStartsWithClosestToPrefix(const NBytes& startKey, bool useCache,
                                                           bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateForwardStartsWithClosestToPrefix(const NBytes& startKey,
                                                           const ReadRoot& readRootNode,
                                                           bool ValuesLazyLoadingIsOn);
  OTrieRow IterateForwardForMinimal(bool useCache, bool ValuesLazyLoadingIsOn);
  OTrieRow IterateForwardForMinimal(const ReadRoot& readRootNode, bool ValuesLazyLoadingIsOn);

  OTrieRowSequence IterateBackward(bool useCache, bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackward(const ReadRoot& readRootNode, bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardStartFrom(const NBytes& key, bool includeStartKey, bool useCache,
                                            bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardStartFrom(const NBytes& key, bool includeStartKey,
                                            const ReadRoot& readRootNode,
                                            bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                         bool includeStartKey, bool includeStopKey, bool useCache,
                                         bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardFromTo(const NBytes& startKey, const NBytes& stopKey,
                                         bool includeStartKey, bool includeStopKey,
                                         const ReadRoot& readRootNode, bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardSkip(uint64_t skippingQuantity, bool useCache,
                                       bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardSkip(uint64_t skippingQuantity, const ReadRoot& readRootNode,
                                       bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                           bool useCache, bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardSkipFrom(const NBytes& key, uint64_t skippingQuantity,
                                           const ReadRoot& readRootNode,
                                           bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardStartsWith(const NBytes& startKey, bool useCache,
                                             bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardStartsWith(const NBytes& startKey, const ReadRoot& readRootNode,
                                             bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardStartsWithClosestToPrefix(const NBytes& startKey, bool useCache,
                                                            bool ValuesLazyLoadingIsOn);
  OTrieRowSequence IterateBackwardStartsWithClosestToPrefix(const NBytes& startKey,
                                                            const ReadRoot& readRootNode,
                                                            bool ValuesLazyLoadingIsOn);
  OTrieRow IterateBackwardForMaximal(bool useCache, bool ValuesLazyLoadingIsOn);
  OTrieRow IterateBackwardForMaximal(const ReadRoot& readRootNode, bool ValuesLazyLoadingIsOn);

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
  int64_t DtTableFixed() const override { return _DtTableFixed.load(); }
  void DtTableFixed(int64_t ticks) override { _DtTableFixed.store(ticks); }
  uint64_t CommitGeneration() const override { return commitGeneration_.load(); }

  void CheckTableIsOperable() const;
  bool IsOperable() const { return TableIsOperable.load(); }
  void Dispose();

  // ---- parts, for the roots, rows and scans of this trie
  IStorage& Storage;
  OTrieWriteCache Cache;
  std::shared_ptr<OTrieRootNode> rn;  // the live root
  ::quarnel::NestedTablesCoordinator NestedTablesCoordinator;
  std::atomic<bool> OverWriteIsAllowed{true};
  bool NestedTable = false;

 private:
  struct ScanView {
    std::shared_ptr<OTrieRootNode> root;
    bool useCache;
  };
  ScanView ChooseScanView(bool useCache);
  ScanView ChooseScanView(const ReadRoot& readRootNode);
  OTrieRootNode& RootFor(const std::shared_ptr<ITrieRootNode>& readRootNode);
  std::shared_ptr<OTrieRootNode> NewReadRoot();
  void MarkChanged();
  // Runs `write` on the writer's view; on failure rolls back and raises again.
  template <class F>
  auto Write(F&& write) -> decltype(write());
  // Brackets a step that changes what committed readers see.
  template <class F>
  void Publish(F&& step);

  std::atomic<bool> TableIsOperable{true};
  std::atomic<bool> TableIsModified{false};
  std::atomic<bool> GenerationMapSaved{true};
  bool disposed_ = false;
  std::atomic<int64_t> _DtTableFixed{621355968000000000};
  std::atomic<uint64_t> commitGeneration_{0};
  std::mutex lock_rollback;
  mutable std::mutex nameLock_;
  std::string tableName_;
  std::atomic<int32_t> _modificationThreadId{-1};
};

}  // namespace quarnel
