/*
 * Runs the key and value operations of one table over a live root node, a write cache and the
 * registry of its nested tables. Key writes go through Write, which rolls back if the step throws;
 * they change the live root first and then tell the registry what became of the slots. Changes
 * stay pending under tableIsModified_ until Commit, the ITRCommit and ITRCommitFinished pair, or a
 * rollback settles them. Reads use a fresh read root, one the caller holds, or the live root after
 * its generation map is saved. Publish brackets the steps that change what readers see.
 */
#include "VessaTrie/OTrie.h"

#include <stdexcept>

#include "Storage/TrieSettings.h"
#include "quarnel/DateTime.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace {
// Used in the initialiser list, so a null storage throws before a reference is bound to it.
IStorage& Require(const std::unique_ptr<IStorage>& storage) {
  if (!storage) throw std::invalid_argument("no storage");
  return *storage;
}
int64_t NowTicks() { return DateTime::Now().Ticks(); }
}  // namespace

// The function try block also covers the member initialisers, so the exception from Require leaves
// as the runtime_error below. weak_from_this() is empty until a shared_ptr owns the trie, so the
// owner lambda returns null up to then.
OTrie::OTrie(std::unique_ptr<IStorage> storage) try
    : ownedStorage_(std::move(storage)),
      storage_(Require(ownedStorage_)),
      cache_(storage_, OverWriteIsAllowed),
      context_{storage_, storage_.GetTrieSettings(), cache_,
               OverWriteIsAllowed, [this]{return TableName();},
  [this]() -> std::shared_ptr<const void> { return weak_from_this().lock(); },
      [this] { SaveGenerationMap(); }
}  // namespace quarnel
{ rn_ = std::make_shared<OTrieRootNode>(context_, OTrieRootNode::eRole::Live, nullptr); }
catch (const std::exception& e) {
  // The name is not set yet at this point.
  throw std::runtime_error(std::string("OTrie init failed: ; Exception: ") + e.what());
}

OTrie::~OTrie() {
  // An exception leaving a destructor would end the program.
  try {
    Dispose();
  } catch (...) {
  }
}

// ---- helpers ---------------------------------------------------------------------------

template <class F>
auto OTrie::Write(F&& write) -> decltype(write()) {
  // Outside the try block, so a table that is not operable throws without starting a rollback.
  CheckTableIsOperable();
  try {
    return write();
  } catch (...) {
    // Whatever the step left half done (in memory or in the file) goes back.
    tableIsModified_ = true;
    // RollBack returns at once when tableIsModified_ is false, so the flag is set first: a first
    // write that fails before MarkChanged would otherwise stay half done. If RollBack fails as
    // well, its exception replaces the one from the write.
    RollBackAfterFailure();
    throw;
  }
}

// Raises the generation before and after the step: from 4 it is 5 while the step runs and 6
// afterwards, so a number taken midway matches neither side. The second raise sits in a destructor
// so that it also happens when the step throws.
template <class F>
void OTrie::Publish(F&& step) {
  struct Bump {
    std::atomic<uint64_t>& g;
    ~Bump() { g.fetch_add(1); }
  };
  commitGeneration_.fetch_add(1);
  Bump after{commitGeneration_};
  step();
}

void OTrie::RollBackAfterFailure() {
  // A hook that is set replaces this trie's own RollBack entirely.
  if (failureRollback_) {
    failureRollback_();
    return;
  }
  RollBack();
}

std::shared_ptr<OTrieRootNode> OTrie::ReadRootFromRecord(ByteSpan rootRecord,
                                                         StorageSnapshot held) {
  CheckTableIsOperable();
  return std::make_shared<OTrieRootNode>(context_, rootRecord, weak_from_this().lock(),
                                         std::move(held));
}

// Clearing generationMapSaved_ makes the next read in the writer's view save the map again before
// it searches.
void OTrie::MarkChanged() {
  tableIsModified_ = true;
  generationMapSaved_ = false;
}

std::shared_ptr<OTrieRootNode> OTrie::NewReadRoot() {
  return std::make_shared<OTrieRootNode>(context_, OTrieRootNode::eRole::Read,
                                         weak_from_this().lock());
}

std::shared_ptr<OTrieRootNode> OTrie::RootFor(const std::shared_ptr<ITrieRootNode>& readRootNode) {
  auto root = std::dynamic_pointer_cast<OTrieRootNode>(readRootNode);
  // Compares the address of the context, which belongs to one trie, so a root of another table is
  // refused even with equal settings. A null pointer or another node type fails the cast and is
  // refused the same way.
  if (!root || &root->Context() != &context_) {
    throw std::invalid_argument("read root of another table");
  }
  return root;
}

OTrie::ResolvedView OTrie::Resolve(const TrieView& view) {
  CheckTableIsOperable();
  switch (view.Kind()) {
    case TrieView::eKind::CommittedNow:
      return {NewReadRoot(), true};
    case TrieView::eKind::ReadRoot:
      return {RootFor(view.ReadRoot()), true};
    case TrieView::eKind::Writer:
      break;
  }
  // Only the writer's view gets here. The save lets a search through rn_ find pending changes, and
  // returns at once when nothing changed since the last one.
  SaveGenerationMap();
  return {rn_, false};
}

void OTrie::CheckTableIsOperable() const {
  if (!tableIsOperable_.load()) throw TableNotOperableException(TableName());
}

std::string OTrie::TableName() const {
  // The name is copied under the lock and returned by value, since the setter may replace it from
  // another thread.
  std::lock_guard<std::mutex> g(nameLock_);
  return tableName_;
}

void OTrie::TableName(std::string name) {
  std::lock_guard<std::mutex> g(nameLock_);
  tableName_ = std::move(name);
}

// ---- reads -------------------------------------------------------------------------------

OTrieRow OTrie::GetKey(const NBytes& key, const TrieView& view, ValuesLoading loading) {
  const ResolvedView v = Resolve(view);
  return v.root->GetKey(key, v.useCache, loading == ValuesLoading::Lazy);
}

// The temporary view keeps a freshly built read root alive until the count has been copied.
uint64_t OTrie::Count(const TrieView& view) { return Resolve(view).root->RecordsCount; }

NBytes OTrie::SelectDataBlock(const NBytes& initialPtr, const TrieView& view) {
  CheckTableIsOperable();
  return cache_.ReadDynamicDataBlock(initialPtr, ReadsOf(view));
}

OTrieWriteCache::ReadFrom OTrie::ReadsOf(const TrieView& view) {
  // Blocks never sit in node lines: only the side of the file and the held commit count.
  switch (view.Kind()) {
    case TrieView::eKind::CommittedNow:
      return true;
    case TrieView::eKind::ReadRoot:
      return RootFor(view.ReadRoot())->Via(true);
    case TrieView::eKind::Writer:
      break;
  }
  return false;
}

// ---- writes ------------------------------------------------------------------------------

NBytes OTrie::Add(const NBytes& key, const NBytes& value) { return Add(key, value, false).Pointer; }

OTrie::AddResult OTrie::Add(const NBytes& key, const NBytes& value, bool dontUpdateIfExists) {
  return Write([&] {
    // The root is written before the tables are detached: if this throws, they are still filed,
    // and RollBack can place them at their restored slots.
    AddResult r = rn_->AddKey(key, value, dontUpdateIfExists);
    // A written value no longer holds the slots of the tables open under the key; a
    // value left alone (dontUpdateIfExists over a stored key) still does.
    if (key && !(dontUpdateIfExists && r.WasUpdated)) nestedTables_.Remove(*key);
    MarkChanged();
    return r;
  });
}

OTrie::AddResult OTrie::AddPartially(const NBytes& key, const NBytes& value, uint32_t startIndex) {
  return Write([&] {
    AddResult r = rn_->AddKeyPartially(key, value, startIndex);
    // A partial write keeps the tables open and only tells them where the value now starts.
    // Without a key or a resulting pointer there is no position to pass on.
    if (key && r.Pointer) {
      nestedTables_.MoveNestedTablesRootStart(*key, OTrieWriteCache::PointerToOffset(*r.Pointer),
                                              r.valueStartPtr);
    }
    MarkChanged();
    return r;
  });
}

void OTrie::Remove(const NBytes& key) { Remove(key, false); }

OTrie::RemoveResult OTrie::Remove(const NBytes& key, bool retrieveDeletedValue) {
  return Write([&] {
    RemoveResult r = rn_->RemoveKey(key, retrieveDeletedValue);
    if (key) nestedTables_.Remove(*key);
    MarkChanged();
    return r;
  });
}

void OTrie::RemoveAll(bool withFileRecreation) {
  CheckTableIsOperable();
  // A nested table lives inside its master's file: it is only ever emptied.
  if (withFileRecreation && !context_.settings.IsNestedTable) {
    // Recreation does not go through Write: a failure here makes the table inoperable instead of
    // rolling it back.
    try {
      Publish([&] {
        nestedTables_.Dispose();
        rn_->RemoveAll(true);
      });
      MarkChanged();
    } catch (...) {
      tableIsOperable_ = false;
      throw;
    }
    return;
  }
  Write([&] {
    // Unlike in the key writes, the tables are detached first. If emptying the root then fails,
    // the rollback does not file them again.
    nestedTables_.RemoveAll();
    rn_->RemoveAll(false);
    MarkChanged();
  });
}

OTrie::ChangeKeyResult OTrie::ChangeKey(const NBytes& oldKey, const NBytes& newKey) {
  return Write([&] {
    ChangeKeyResult res;
    OTrieRootNode::ChangeKeyResult r = rn_->ChangeKey(oldKey, newKey);
    // Nothing was written, so the open tables stay as they are and the trie is not marked changed.
    if (!r.WasChanged) return res;
    res.WasChanged = true;
    res.ptrToNewKey = std::move(r.refToInsertedValue);
    if (nestedTables_.IfKeyIsInNestedList(*oldKey)) {
      // The tables need the start of the moved value, so the new key is looked up through the live
      // root and one byte is read to obtain valueStartPtr.
      OTrieRow row = rn_->GetKey(newKey, false, true);
      const Bytes link = row.LinkToValue();
      const OTrieWriteCache::ValueRead v = cache_.ReadValuePartially(link, 0, 1, false);
      nestedTables_.ChangeKeyAndMoveNestedTablesRootStart(
          *oldKey, *newKey, OTrieWriteCache::PointerToOffset(link), v.valueStartPtr);
    } else {
      // The new key's value was replaced by the old key's.
      nestedTables_.Remove(*newKey);
    }
    MarkChanged();
    return res;
  });
}

Bytes OTrie::InsertDataBlock(const NBytes& initialPtr, const NBytes& data) {
  // This write does not pass through Write, so a throw does not roll back by itself; setting the
  // flag first lets the next RollBack undo a half-written block.
  tableIsModified_ = true;
  return cache_.WriteDynamicDataBlock(initialPtr, data);
}

void OTrie::SaveGenerationMap() {
  // Skips the save when nothing is pending or the map is already saved, so repeated reads in the
  // writer's view do not write it again.
  if (!tableIsModified_ || generationMapSaved_) return;
  try {
    rn_->Save_GM_nodes_Starting_From(0);
    generationMapSaved_ = true;
  } catch (...) {
    // A failed save undoes everything pending, even when the caller was only reading in the
    // writer's view.
    RollBackAfterFailure();
    throw;
  }
}

// ---- transactions ------------------------------------------------------------------------

void OTrie::Commit() {
  CheckTableIsOperable();
  nestedTables_.ModificationThreadId.store(-1);
  // The registry is not asked when the flag is clear, so a change pending in a nested table is
  // committed here only if this trie is marked changed as well.
  if (!tableIsModified_) return;
  try {
    Publish([&] {
      nestedTables_.Commit();
      rn_->Commit();
    });
    tableIsModified_ = false;
    generationMapSaved_ = true;
    DtTableFixed(NowTicks());
  } catch (...) {
    // The flag is cleared only after Publish returns, so after a failed step it is still set and
    // RollBack does not return early.
    RollBack();
    throw;
  }
  nestedTables_.DropIdle();
}

void OTrie::RollBack() {
  CheckTableIsOperable();
  nestedTables_.ModificationThreadId.store(-1);
  if (!tableIsModified_) return;
  std::lock_guard<std::mutex> g(rollbackLock_);
  // Tested again under the lock, because another thread may have finished the rollback while this
  // one waited.
  if (!tableIsModified_) return;
  try {
    // The storage and root first: the nested tables are then filed again where the
    // restored records put them and read their roots from the restored slots.
    Publish([&] {
      rn_->RollBack();
      nestedTables_.AfterRollback();
    });
    tableIsModified_ = false;
    generationMapSaved_ = true;
    DtTableFixed(NowTicks());
  } catch (...) {
    // After a failed rollback the state in memory and in the file is unknown, so later calls are
    // refused by CheckTableIsOperable.
    tableIsOperable_ = false;
    throw TableNotOperableException(TableName(), std::current_exception());
  }
  nestedTables_.DropIdle();
}

void OTrie::ReloadAfterParentRollback() {
  CheckTableIsOperable();
  nestedTables_.ModificationThreadId.store(-1);
  // There is no early return on tableIsModified_ as in RollBack: an unchanged nested table must
  // also read its root again, since the parent's rollback may have put its slot elsewhere.
  std::lock_guard<std::mutex> g(rollbackLock_);
  try {
    Publish([&] {
      // Also forgets a root kept between two phases; a nested cache never touches the
      // storage, which the master has already rolled back.
      rn_->TransactionalRollBack();
      // Carries the reload one level deeper, to the tables nested in this one.
      nestedTables_.AfterRollback();
    });
    tableIsModified_ = false;
    generationMapSaved_ = true;
    DtTableFixed(NowTicks());
  } catch (...) {
    tableIsOperable_ = false;
    throw TableNotOperableException(TableName(), std::current_exception());
  }
  nestedTables_.DropIdle();
}

// Leaves tableIsModified_ set, so that ITRCommitFinished or ITRRollBack still finds work to do,
// and does not raise the generation.
void OTrie::ITRCommit() {
  CheckTableIsOperable();
  nestedTables_.ModificationThreadId.store(-1);
  if (!tableIsModified_) return;
  // Readers keep the old root record and node lines until the second phase.
  nestedTables_.TransactionalCommit();
  rn_->TransactionalCommit();
}

void OTrie::ITRCommitFinished() {
  CheckTableIsOperable();
  nestedTables_.ModificationThreadId.store(-1);
  if (!tableIsModified_) return;
  try {
    Publish([&] {
      nestedTables_.TransactionalCommitFinished();
      cache_.TransactionalCommitFinished();
    });
    tableIsModified_ = false;
    generationMapSaved_ = true;
    DtTableFixed(NowTicks());
  } catch (...) {
    // Unlike Commit, a failure here is only reported: nothing is rolled back, and tableIsModified_
    // stays set if the publishing step threw.
    throw QuarnelException::Throw(eQuarnelExceptions::TRANSACTIONAL_COMMIT_FAILED, TableName(),
                                  std::current_exception());
  }
  nestedTables_.DropIdle();
}

void OTrie::ITRRollBack() {
  CheckTableIsOperable();
  nestedTables_.ModificationThreadId.store(-1);
  if (!tableIsModified_) return;
  Publish([&] {
    // The root goes first because AfterRollback looks up the restored keys through this trie.
    rn_->TransactionalRollBack();
    nestedTables_.AfterRollback();
  });
  tableIsModified_ = false;
  generationMapSaved_ = true;
  DtTableFixed(NowTicks());
  nestedTables_.DropIdle();
}

void OTrie::TransactionIsFinished(int32_t /*transactionThreadId*/) {
  modificationThreadId_.store(-1);
  // Runs at every transaction's end, also on a table that failed or was closed.
  try {
    // After a successful commit the flag is clear and RollBack returns at once, so this undoes
    // only what was left uncommitted.
    if (tableIsOperable_.load()) RollBack();
  } catch (...) {
  }
}

void OTrie::ModificationThreadId(int32_t transactionThreadId) {
  modificationThreadId_.store(transactionThreadId);
}

TrieReadNode OTrie::GetTrieReadNode() {
  TrieReadNode r;
  // Taken before the root is built. If a commit raises it from 6 to 8 in between, the newer root
  // carries the older number and looks outdated, which costs a refresh; the other order could
  // label an old root as current.
  r.commitGeneration = commitGeneration_.load();
  r.dtTableFixed = DtTableFixed();
  // An inoperable table gives a node without a root instead of an exception.
  if (!tableIsOperable_.load()) return r;
  r.root = NewReadRoot();
  return r;
}

void OTrie::Dispose() {
  // Cleared before anything is closed, so new operations are refused by CheckTableIsOperable
  // during the teardown.
  tableIsOperable_ = false;
  if (disposed_) return;
  disposed_ = true;
  // Each step has its own try block, so a failure in one does not keep the next from running.
  try {
    nestedTables_.Dispose();
  } catch (...) {
  }
  // A nested trie's bytes lie in its master's storage, so closing that is left to the master.
  if (NestedTable) return;
  try {
    storage_.Table_Dispose();
  } catch (...) {
  }
  try {
    cache_.Dispose();
  } catch (...) {
  }
}

}  // namespace quarnel
