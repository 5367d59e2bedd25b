#include "VessaTrie/OTrie.h"

#include <stdexcept>

#include "quarnel/QuarnelException.h"
#include "Storage/TrieSettings.h"
#include "quarnel/DateTime.h"

namespace quarnel {

namespace {
IStorage& Require(const std::unique_ptr<IStorage>& storage) {
  if (!storage) throw std::invalid_argument("no storage");
  return *storage;
}
int64_t NowTicks() { return DateTime::Now().Ticks(); }
}  // namespace

OTrie::OTrie(std::unique_ptr<IStorage> storage) try
    : ownedStorage_(std::move(storage)),
      Storage(Require(ownedStorage_)),
      Cache(Storage, OverWriteIsAllowed) {
  rn = std::make_shared<OTrieRootNode>(*this, nullptr);
} catch (const std::exception& e) {
  // The name is not set yet at this point.
  throw std::runtime_error(std::string("OTrie init failed: ; Exception: ") + e.what());
}

OTrie::~OTrie() {
  try {
    Dispose();
  } catch (...) {
  }
}

// ---- helpers ---------------------------------------------------------------------------

template <class F>
auto OTrie::Write(F&& write) -> decltype(write()) {
  CheckTableIsOperable();
  try {
    return write();
  } catch (...) {
    // Whatever the step left half done (in memory or in the file) goes back.
    TableIsModified = true;
    RollBack();
    throw;
  }
}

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

void OTrie::MarkChanged() {
  TableIsModified = true;
  GenerationMapSaved = false;
}

std::shared_ptr<OTrieRootNode> OTrie::NewReadRoot() {
  return std::make_shared<OTrieRootNode>(*this, weak_from_this().lock());
}

OTrieRootNode& OTrie::RootFor(const std::shared_ptr<ITrieRootNode>& readRootNode) {
  auto* root = dynamic_cast<OTrieRootNode*>(readRootNode.get());
  if (root == nullptr || &root->Tree != this) {
    throw std::invalid_argument("read root of another table");
  }
  return *root;
}

void OTrie::CheckTableIsOperable() const {
  if (!TableIsOperable.load()) throw TableNotOperableException(TableName());
}

std::string OTrie::TableName() const {
  std::lock_guard<std::mutex> g(nameLock_);
  return tableName_;
}

void OTrie::TableName(std::string name) {
  std::lock_guard<std::mutex> g(nameLock_);
  tableName_ = std::move(name);
}

// ---- reads -------------------------------------------------------------------------------

OTrieRow OTrie::GetKey(const NBytes& key, bool useCache, bool ValuesLazyLoadingIsOn) {
  CheckTableIsOperable();
  if (useCache) return NewReadRoot()->GetKey(key, true, ValuesLazyLoadingIsOn);
  SaveGenerationMap();
  return rn->GetKey(key, false, ValuesLazyLoadingIsOn);
}

OTrieRow OTrie::GetKey(const NBytes& key, const std::shared_ptr<ITrieRootNode>& readRootNode,
                       bool ValuesLazyLoadingIsOn) {
  if (!readRootNode) return GetKey(key, false, ValuesLazyLoadingIsOn);
  CheckTableIsOperable();
  return RootFor(readRootNode).GetKey(key, true, ValuesLazyLoadingIsOn);
}

uint64_t OTrie::Count(bool useCache) {
  CheckTableIsOperable();
  if (useCache) return NewReadRoot()->RecordsCount;
  SaveGenerationMap();
  return rn->RecordsCount;
}

uint64_t OTrie::Count(const std::shared_ptr<ITrieRootNode>& readRootNode) {
  if (!readRootNode) return Count(false);
  CheckTableIsOperable();
  return RootFor(readRootNode).RecordsCount;
}

NBytes OTrie::SelectDataBlock(const NBytes& initialPtr, bool useCache) {
  CheckTableIsOperable();
  return Cache.ReadDynamicDataBlock(initialPtr, useCache);
}

// ---- writes ------------------------------------------------------------------------------

NBytes OTrie::Add(const NBytes& key, const NBytes& value) { return Add(key, value, false).Pointer; }

OTrie::AddResult OTrie::Add(const NBytes& key, const NBytes& value, bool dontUpdateIfExists) {
  return Write([&] {
    AddResult r = rn->AddKey(key, value, dontUpdateIfExists);
    if (key) NestedTablesCoordinator.Remove(*key);
    MarkChanged();
    return r;
  });
}

OTrie::AddResult OTrie::AddPartially(const NBytes& key, const NBytes& value,
                                     uint32_t startIndex) {
  return Write([&] {
    AddResult r = rn->AddKeyPartially(key, value, startIndex);
    if (key && r.Pointer) {
      NestedTablesCoordinator.MoveNestedTablesRootStart(
          *key, OTrieWriteCache::PointerToOffset(*r.Pointer), r.valueStartPtr);
    }
    MarkChanged();
    return r;
  });
}

void OTrie::Remove(const NBytes& key) { Remove(key, false); }

OTrie::RemoveResult OTrie::Remove(const NBytes& key, bool retrieveDeletedValue) {
  return Write([&] {
    RemoveResult r = rn->RemoveKey(key, retrieveDeletedValue);
    if (key) NestedTablesCoordinator.Remove(*key);
    MarkChanged();
    return r;
  });
}

void OTrie::RemoveAll(bool withFileRecreation) {
  CheckTableIsOperable();
  // A nested table lives inside its master's file: it is only ever emptied.
  if (withFileRecreation && !Storage.GetTrieSettings().IsNestedTable) {
    try {
      Publish([&] {
        NestedTablesCoordinator.Dispose();
        rn->RemoveAll(true);
      });
      MarkChanged();
    } catch (...) {
      TableIsOperable = false;
      throw;
    }
    return;
  }
  Write([&] {
    NestedTablesCoordinator.RemoveAll();
    rn->RemoveAll(false);
    MarkChanged();
  });
}

OTrie::ChangeKeyResult OTrie::ChangeKey(const NBytes& oldKey, const NBytes& newKey) {
  return Write([&] {
    ChangeKeyResult res;
    OTrieRootNode::ChangeKeyResult r = rn->ChangeKey(oldKey, newKey);
    if (!r.WasChanged) return res;
    res.WasChanged = true;
    res.ptrToNewKey = std::move(r.refToInsertedValue);
    if (NestedTablesCoordinator.IfKeyIsInNestedList(*oldKey)) {
      OTrieRow row = rn->GetKey(newKey, false, true);
      const Bytes link = row.LinkToValue();
      const OTrieWriteCache::ValueRead v = Cache.ReadValue(link, false);
      NestedTablesCoordinator.ChangeKeyAndMoveNestedTablesRootStart(
          *oldKey, *newKey, OTrieWriteCache::PointerToOffset(link), v.valueStartPtr);
    }
    MarkChanged();
    return res;
  });
}

Bytes OTrie::InsertDataBlock(const NBytes& initialPtr, const NBytes& data) {
  TableIsModified = true;
  return Cache.WriteDynamicDataBlock(initialPtr, data);
}

void OTrie::SaveGenerationMap() {
  if (!TableIsModified || GenerationMapSaved) return;
  try {
    rn->Save_GM_nodes_Starting_From(0);
    GenerationMapSaved = true;
  } catch (...) {
    RollBack();
    throw;
  }
}

// ---- transactions ------------------------------------------------------------------------

void OTrie::Commit() {
  CheckTableIsOperable();
  NestedTablesCoordinator.ModificationThreadId.store(-1);
  if (!TableIsModified) return;
  try {
    Publish([&] {
      NestedTablesCoordinator.Commit();
      rn->Commit();
    });
    TableIsModified = false;
    GenerationMapSaved = true;
    DtTableFixed(NowTicks());
  } catch (...) {
    RollBack();
    throw;
  }
}

void OTrie::RollBack() {
  CheckTableIsOperable();
  NestedTablesCoordinator.ModificationThreadId.store(-1);
  if (!TableIsModified) return;
  std::lock_guard<std::mutex> g(lock_rollback);
  if (!TableIsModified) return;
  try {
    Publish([&] {
      NestedTablesCoordinator.Rollback();
      rn->RollBack();
    });
    TableIsModified = false;
    GenerationMapSaved = true;
    DtTableFixed(NowTicks());
  } catch (...) {
    TableIsOperable = false;
    throw TableNotOperableException(TableName(), std::current_exception());
  }
}

void OTrie::ITRCommit() {
  CheckTableIsOperable();
  NestedTablesCoordinator.ModificationThreadId.store(-1);
  if (!TableIsModified) return;
  // Readers keep the old root record and node lines until the second phase.
  NestedTablesCoordinator.TransactionalCommit();
  rn->TransactionalCommit();
}

void OTrie::ITRCommitFinished() {
  CheckTableIsOperable();
  NestedTablesCoordinator.ModificationThreadId.store(-1);
  if (!TableIsModified) return;
  try {
    Publish([&] {
      NestedTablesCoordinator.TransactionalCommitFinished();
      Cache.TransactionalCommitFinished();
    });
    TableIsModified = false;
    GenerationMapSaved = true;
    DtTableFixed(NowTicks());
  } catch (...) {
    throw QuarnelException::Throw(eQuarnelExceptions::TRANSACTIONAL_COMMIT_FAILED, TableName(),
                                  std::current_exception());
  }
}

void OTrie::ITRRollBack() {
  CheckTableIsOperable();
  NestedTablesCoordinator.ModificationThreadId.store(-1);
  if (!TableIsModified) return;
  Publish([&] {
    NestedTablesCoordinator.TransactionalRollback();
    rn->TransactionalRollBack();
  });
  TableIsModified = false;
  GenerationMapSaved = true;
  DtTableFixed(NowTicks());
}

void OTrie::TransactionIsFinished(int32_t /*transactionThreadId*/) {
  _modificationThreadId.store(-1);
  // Runs at every transaction's end, also on a table that failed or was closed.
  try {
    if (TableIsOperable.load()) RollBack();
  } catch (...) {
  }
}

void OTrie::ModificationThreadId(int32_t transactionThreadId) {
  _modificationThreadId.store(transactionThreadId);
}

TrieReadNode OTrie::GetTrieReadNode() {
  TrieReadNode r;
  r.commitGeneration = commitGeneration_.load();
  r.dtTableFixed = DtTableFixed();
  if (!TableIsOperable.load()) return r;
  r.root = NewReadRoot();
  return r;
}

void OTrie::Dispose() {
  TableIsOperable = false;
  if (disposed_) return;
  disposed_ = true;
  try {
    NestedTablesCoordinator.Dispose();
  } catch (...) {
  }
  if (NestedTable) return;
  try {
    Storage.Table_Dispose();
  } catch (...) {
  }
  try {
    Cache.Dispose();
  } catch (...) {
  }
}

}  // namespace quarnel
