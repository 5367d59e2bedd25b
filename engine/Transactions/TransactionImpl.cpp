/*
 * Runs one transaction on top of the coordinator, which owns the reservations, the commit and the
 * rollback. Operations on a table enter through GetWriteTableFromBuffer, which reserves it, or
 * GetReadTableFromBuffer, which picks the writer's or the committed view. Both keep what they
 * opened in per-transaction maps until Dispose. Commit and Rollback also drive the optional text
 * handler and the key sorter, and their order around the coordinator's call matters.
 */
#include "Transactions/TransactionImpl.h"

#include <chrono>
#include <stdexcept>

#include "Engine/EngineAccess.h"
#include "Engine/SchemeImpl.h"
#include "SchemeInternal/DbUserTables.h"
#include "SchemeInternal/OpenTable.h"
#include "Transactions/TransactionUnit.h"
#include "Transactions/TransactionsCoordinator.h"
#include "Utils/Concurrency/ThreadId.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelEngine.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace {

using Kind = QuarnelException::eQuarnelExceptions;

std::exception_ptr EmptyError() { return std::make_exception_ptr(std::runtime_error("")); }

int64_t UtcTicksNow() {
  // 100-ns ticks since 0001-01-01; the Unix epoch is 621355968000000000 of them.
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  // One second after the Unix epoch is 1000000000 ns, or 10000000 ticks, which gives
  // 621355968010000000.
  return 621355968000000000 +
         std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
}

}  // namespace

// Members initialise in the header's declaration order, not in the order written here.
// ManagedThreadId_ is declared before _transactionUnit, so the unit is read before it is moved
// away; life_ copies the member coordinator_, since the parameter is already moved from.
// Reordering the fields would break this.
Transaction::Impl::Impl(std::shared_ptr<TransactionsCoordinator> coordinator,
                        std::shared_ptr<TransactionUnit> unit)
    : coordinator_(std::move(coordinator)),
      ManagedThreadId_(unit->TransactionThreadId()),
      _transactionUnit(std::move(unit)),
      CreatedUdt_(UtcTicksNow()),
      life_(std::make_shared<TransactionLife>(coordinator_)) {
  RandomKeySorter_.SetTransaction(this);
}

Transaction::Impl::~Impl() { Dispose(); }

bool Transaction::Impl::OwnThread() const { return CurrentThreadId() == ManagedThreadId_; }

void Transaction::Impl::CheckOwnerAndUnit() {
  // The thread comes first: a foreign thread gets the thread error even on a disposed transaction,
  // and the plain, non-atomic flag is not read from it.
  if (!OwnThread()) throw QuarnelException::Throw(Kind::TRANSACTION_CANBEUSED_FROM_ONE_THREAD);
  if (disposed) throw QuarnelException::Throw(Kind::TRANSACTION_DOESNT_EXIST);
  coordinator_->CheckUnitIsAlive(*_transactionUnit);
}

// ---- entry steps

std::shared_ptr<OTrie> Transaction::Impl::GetWriteTableFromBuffer(const std::string& tableName) {
  if (!coordinator_->Operable()) coordinator_->ThrowNotOperable();
  // A buffered table too: the reservation behind it may be gone.
  CheckOwnerAndUnit();
  if (const auto it = transactionWriteTables.find(tableName); it != transactionWriteTables.end()) {
    return it->second;
  }
  std::shared_ptr<OpenTable> table = coordinator_->GetTable_WRITE(_transactionUnit, tableName);
  if (!table) coordinator_->ThrowNotOperable();
  // Only a table the coordinator granted is kept, so a failed reservation leaves no entry and the
  // next call asks again.
  transactionWriteTables.emplace(tableName, table->Trie());
  return table->Trie();
}

std::shared_ptr<OTrie> Transaction::Impl::OpenForRead(const std::string& tableName) {
  std::shared_ptr<OpenTable> table = coordinator_->GetTable_READ(_transactionUnit, tableName);
  return table ? table->Trie() : nullptr;
}

Transaction::Impl::ReadTable Transaction::Impl::GetReadTableFromBuffer(const std::string& tableName,
                                                                       bool AsForRead) {
  const bool ownThread = OwnThread();
  // Foreign threads branch off before the maps are touched, because those have no lock. The owner
  // also leaves here when the scope is on and the caller asked for a committed read, so a fresh
  // root is taken and nothing is kept.
  if (!ownThread || (ReadVisibilityScopeModifier_GenerateNewTableForRead && AsForRead)) {
    return UnbufferedRead(tableName, ownThread);
  }
  if (disposed) throw QuarnelException::Throw(Kind::TRANSACTION_DOESNT_EXIST);
  // A table this transaction reserved is read live, so the owner sees its own uncommitted changes,
  // unless the caller asked for the committed view with AsForRead.
  const bool writerView = !AsForRead && _transactionUnit->If_TableIsReservedForWrite(tableName);
  if (auto it = transactionReadTables.find(tableName); it != transactionReadTables.end()) {
    Rtbe& entry = it->second;
    if (writerView) {
      // The live trie may be read only while the reservation stands, so the unit is checked even
      // though the table is already buffered.
      coordinator_->CheckUnitIsAlive(*_transactionUnit);
      return {entry.Otrie, nullptr};
    }
    // The kept root serves as long as no commit has moved the table on: a root taken at generation
    // 5 is reused while the table answers 5 and replaced once it answers 6.
    if (entry.commitGeneration == entry.Otrie->CommitGeneration() && entry.ReadRoot) {
      return {entry.Otrie, entry.ReadRoot, entry.commitGeneration};
    }
    TrieReadNode fresh = entry.Otrie->GetTrieReadNode();
    // Without a root the answer is no table, and the kept entry stays as it was, so the next read
    // tries again.
    if (!fresh.root) return {};
    entry.commitGeneration = fresh.commitGeneration;
    entry.dtTableFixed = fresh.dtTableFixed;
    entry.ReadRoot = fresh.root;
    return {entry.Otrie, fresh.root, fresh.commitGeneration};
  }
  std::shared_ptr<OTrie> table = OpenForRead(tableName);
  if (!table) return {};
  // The writer's view has no root to keep, so the table is not entered in the read map; a later
  // committed read creates the entry.
  if (writerView) return {table, nullptr};
  TrieReadNode fresh = table->GetTrieReadNode();
  if (!fresh.root) return {};
  transactionReadTables[tableName] =
      Rtbe{table, fresh.commitGeneration, fresh.dtTableFixed, fresh.root};
  return {table, fresh.root, fresh.commitGeneration};
}

Transaction::Impl::ReadTable Transaction::Impl::UnbufferedRead(const std::string& tableName,
                                                               bool ownThread) {
  std::shared_ptr<OTrie> table = OpenForRead(tableName);
  if (!table) return {};
  // The live trie is its writer's: another thread never walks it.
  if (ownThread && ReadVisibilityScopeModifier_DirtyRead) return {table, nullptr};
  TrieReadNode fresh = table->GetTrieReadNode();
  if (!fresh.root) return {};
  return {table, fresh.root, fresh.commitGeneration};
}

// ---- operations

void Transaction::Impl::SynchronizeTables(const std::vector<std::string>& tablesNamesPatterns) {
  CheckOwnerAndUnit();
  if (syncroTablesIsDone) {
    throw QuarnelException::Throw(Kind::TRANSACTION_TABLES_RESERVATION_CANBEDONE_ONCE,
                                  EmptyError());
  }
  // Set before the list is looked at, so a call that fails below still uses up the single attempt.
  syncroTablesIsDone = true;
  if (tablesNamesPatterns.empty()) {
    throw QuarnelException::Throw(Kind::TRANSACTION_TABLES_RESERVATION_LIST_MUSTBEFILLED,
                                  EmptyError());
  }
  // Reservation in one step has to come before the first write: a table already reserved by a
  // write makes it fail.
  if (_transactionUnit->TransactionWriteTablesCount() > 0) {
    throw QuarnelException::Throw(Kind::TRANSACTION_TABLES_RESERVATION_FAILED, EmptyError());
  }
  std::vector<std::string> patterns;
  for (const auto& pattern : tablesNamesPatterns) {
    patterns.push_back(DbUserTables::UserTablePatternIsOk(pattern));
  }
  coordinator_->RegisterWriteTablesForTransaction(_transactionUnit, patterns, true);
}

void Transaction::Impl::Commit() {
  CheckOwnerAndUnit();
  // Flushed ahead of both commit paths, so that what the sorter still holds goes into this commit.
  RandomKeySorter_.Flush();
  objectLayerKeys_.clear();
  if (!tsh) {
    coordinator_->Commit(_transactionUnit);
    return;
  }
  // Every commit, failed or not, ends the text handler's table state: its handles and
  // counters would otherwise outlive the view they were read in.
  try {
    tsh->BeforeCommit();
  } catch (...) {
    // Pending lists written without their indexing or their queue record must not reach a
    // later commit of this transaction: it rolls back whole.
    try {
      // A failure of this rollback is swallowed so that the caller receives the original error
      // from BeforeCommit.
      coordinator_->Rollback(_transactionUnit);
    } catch (...) {
    }
    tsh->AfterRollback();
    throw;
  }
  try {
    coordinator_->Commit(_transactionUnit);
  } catch (...) {
    tsh->AfterRollback();
    throw;
  }
  tsh->AfterCommit();
}

void Transaction::Impl::Rollback() {
  // The destructor calls AfterRollback on every way out, including the early return and a throw,
  // so the text state is dropped even when the rollback itself fails.
  struct DropText {
    ITransactionTextHandler* tsh;
    ~DropText() {
      if (tsh) tsh->AfterRollback();
    }
  } dropText{tsh.get()};
  // Once the engine stopped there is nothing left to roll back: its tables were.
  if (OwnThread() && !coordinator_->Operable()) return;
  CheckOwnerAndUnit();
  coordinator_->Rollback(_transactionUnit);
  // Keys are forgotten only after the coordinator has rolled back; if it throws, the list is kept.
  for (const auto& [tableName, keys] : objectLayerKeys_) {
    for (const Bytes& key : keys) RandomKeySorter_.Forget(tableName, key);
  }
  objectLayerKeys_.clear();
}

ITransactionTextHandler& Transaction::Impl::TextHandler(
    const std::function<std::unique_ptr<ITransactionTextHandler>()>& make) {
  CheckOwnerAndUnit();
  // The first call decides the handler; `make` is ignored for as long as one is in place.
  if (!tsh) tsh = make();
  return *tsh;
}

uint64_t Transaction::Impl::Count(const std::string& tableName) {
  // Passing false lets the owner count its own uncommitted records in a reserved table. A missing
  // table counts as 0.
  const ReadTable t = GetReadTableFromBuffer(tableName, false);
  if (!t) return 0;
  return t.table->Count(t.View());
}

void Transaction::Impl::RemoveAllKeys(const std::string& tableName, bool withFileRecreation) {
  GetWriteTableFromBuffer(tableName)->RemoveAll(withFileRecreation);
}

void Transaction::Impl::Technical_SetTable_OverwriteIsNotAllowed(const std::string& tableName) {
  GetWriteTableFromBuffer(tableName)->OverWriteIsAllowed = false;
}

void Transaction::Impl::RestoreTableFromTheOtherFile(const std::string& tableName,
                                                     std::string newTableFullPath,
                                                     bool sourceTableBelongsToEngine) {
  std::shared_ptr<OTrie> target = GetWriteTableFromBuffer(tableName);
  if (sourceTableBelongsToEngine) {
    // In this branch newTableFullPath holds a table name, not a path. The source is reserved for
    // writing like the target, its storage is disposed, and only then is the name exchanged for
    // the path of its file.
    GetWriteTableFromBuffer(newTableFullPath)->Storage().Table_Dispose();
    SchemeImpl* catalogue = coordinator_->Catalogue();
    if (!catalogue) coordinator_->ThrowNotOperable();
    newTableFullPath = catalogue->GetTablePathFromTableName(newTableFullPath);
  }
  target->Storage().RestoreTableFromTheOtherTable(newTableFullPath);
}

void Transaction::Impl::Dispose() noexcept {
  if (disposed) return;
  // Set first, so the destructor's call after an explicit Dispose returns at once. Marking the
  // shared life next makes rows already handed out refuse further storage reads before the tables
  // go back. The method is noexcept, so an exception escaping any step would terminate the
  // process.
  disposed = true;
  life_->MarkDisposed();
  tsh.reset();  // its handles close before the tables go back
  coordinator_->EndTransaction(_transactionUnit);
  transactionWriteTables.clear();
  transactionReadTables.clear();
}

// ---- the handle

Transaction::Impl& TransactionAccess::Of(Transaction& transaction) {
  if (!transaction.impl_) {
    throw QuarnelException::Throw(QuarnelException::eQuarnelExceptions::TRANSACTION_DOESNT_EXIST);
  }
  return *transaction.impl_;
}

}  // namespace quarnel
