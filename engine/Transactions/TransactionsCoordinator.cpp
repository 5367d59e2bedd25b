/*
 * Keeps one live transaction per thread and steers each from creation through table reservation to
 * commit, rollback and removal. A write request first reserves its table names under `_sync_dl`,
 * sleeping while other units hold them, and only then opens the table and attaches it to the unit.
 * Commit and Rollback work on the tables attached that way and leave the unit registered, so its
 * reservations last until it is unregistered. Unregistering rolls back, leaves the registry and
 * wakes the sleepers, in that order. The engine is reached through an atomic pointer that Detach
 * clears, after which calls fail, return null or do nothing.
 */
#include "Transactions/TransactionsCoordinator.h"

#include <cassert>
#include <sstream>
#include <stdexcept>

#include "Engine/EngineAccess.h"
#include "Engine/SchemeImpl.h"
#include "SchemeInternal/DbUserTables.h"
#include "SchemeInternal/OpenTable.h"
#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionTablesLocker.h"
#include "Transactions/TransactionsJournal.h"
#include "Utils/Concurrency/ThreadId.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelEngine.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace {

using Kind = QuarnelException::eQuarnelExceptions;

// Gives the Throw overload that takes a reason text a non-null inner exception when nothing was
// actually caught.
std::exception_ptr EmptyError() { return std::make_exception_ptr(std::runtime_error("")); }

std::string NotifyAheadText(const std::string& tableName) {
  return "Put table \"" + tableName +
         "\" into tran.SynchronizeTables statement, because it will be modified";
}

}  // namespace

TransactionsCoordinator::TransactionsCoordinator(QuarnelEngine& engine)
    : _engine(&engine),
      notifyAhead_(EngineAccess::Configuration(engine).NotifyAhead_WhenWriteTablePossibleDeadlock),
      vectorLayer_(EngineAccess::Configuration(engine).VectorLayerConfig) {}

TransactionsCoordinator::~TransactionsCoordinator() { Detach(false); }

std::unique_ptr<ITransactionsCoordinator> TransactionsCoordinator::Make(QuarnelEngine& engine) {
  return std::make_unique<Slot>(
      std::shared_ptr<TransactionsCoordinator>(new TransactionsCoordinator(engine)));
}

// Units are unregistered while `_engine` is still set, because their disposal asks Operable(). The
// reason is stored before the pointer is cleared, both under `engineLock_`, so NotOperableReason
// sees either a live engine or a finished text. A second call, such as the slot's destructor after
// StopEngine, finds the pointer null and keeps the first reason.
void TransactionsCoordinator::Detach(bool engineAlive) noexcept {
  UnregisterAllTransactions();
  std::lock_guard guard(engineLock_);
  if (!_engine) return;
  detachedReason_ = engineAlive ? _engine.load()->DBisOperableReason() : "QuarnelEngine.Dispose";
  _engine = nullptr;
}

bool TransactionsCoordinator::Operable() const {
  QuarnelEngine* engine = _engine.load();
  return engine && engine->DBisOperable();
}

std::string TransactionsCoordinator::NotOperableReason() const {
  std::lock_guard guard(engineLock_);
  return _engine ? _engine.load()->DBisOperableReason() : detachedReason_;
}

void TransactionsCoordinator::ThrowNotOperable() const {
  throw QuarnelException::Throw(Kind::DB_IS_NOT_OPERABLE, NotOperableReason(), EmptyError());
}

void TransactionsCoordinator::MarkNotOperable(std::string reason) {
  if (QuarnelEngine* engine = _engine.load())
    EngineAccess::MarkNotOperable(*engine, std::move(reason));
}

SchemeImpl* TransactionsCoordinator::Catalogue() {
  QuarnelEngine* engine = _engine.load();
  return engine ? EngineAccess::Catalogue(*engine) : nullptr;
}

QuarnelConfiguration::TextSearchConfiguration TransactionsCoordinator::TextSearchConfig() {
  QuarnelEngine* engine = _engine.load();
  return engine ? EngineAccess::Configuration(*engine).TextSearchConfig
                : QuarnelConfiguration::TextSearchConfiguration{};
}

ITextDeferredSink* TransactionsCoordinator::DeferredIndexer() {
  QuarnelEngine* engine = _engine.load();
  return engine ? EngineAccess::DeferredIndexer(*engine) : nullptr;
}

TransactionTablesLocker* TransactionsCoordinator::Locker() {
  QuarnelEngine* engine = _engine.load();
  return engine ? EngineAccess::Locker(*engine) : nullptr;
}

// Unlike the other accessors this one throws when the engine or its journal is absent, so a commit
// over several tables cannot start without a journal.
TransactionsJournal& TransactionsCoordinator::Journal() {
  QuarnelEngine* engine = _engine.load();
  TransactionsJournal* journal = engine ? EngineAccess::Journal(*engine) : nullptr;
  if (!journal) ThrowNotOperable();
  return *journal;
}

// ---- transactions

Transaction TransactionsCoordinator::GetTransaction(int32_t transactionType,
                                                    eTransactionTablesLockTypes lockType,
                                                    std::vector<std::string> tables) {
  const int32_t thread = CurrentThreadId();
  // The newest transaction of a thread wins; the replaced one is disposed fully, so its
  // opens and its lock session are given back before the new one asks for its own.
  if (auto previous = GetTransactionUnit(thread)) EndTransaction(previous);

  // Unit ids count up from 1 and are not reused, unlike thread ids, so the wait-for graph can tell
  // a thread's new transaction from its replaced one.
  auto unit = std::make_shared<TransactionUnit>(++lastUnitId_, thread, transactionType);
  // Only type 1 holds a locker session. The request is repeated until AddSession returns true; a
  // detached coordinator has no locker and skips the loop. EndTransaction tests the same type when
  // it gives the session back.
  if (transactionType == 1) {
    TransactionTablesLocker* locker = Locker();
    while (locker && !locker->AddSession(unit->LockSessionOwner(), lockType, tables)) {
    }
  }
  try {
    DbReaderWriterLock::WriteGuard lock(_sync_transactions);
    _transactions[thread] = unit;
  } catch (...) {
    // The unit may not be in the registry here. EndTransaction copes, since it erases an entry
    // only if it is this very unit, and it still returns the locker session.
    EndTransaction(unit);
    throw QuarnelException::Throw(Kind::TRANSACTION_GETTING_TRANSACTION_FAILED,
                                  std::current_exception());
  }
  // StopEngine may have run while the session was awaited: it would never see this unit.
  if (!Operable()) {
    EndTransaction(unit);
    ThrowNotOperable();
  }
  return Transaction(std::make_unique<Transaction::Impl>(shared_from_this(), std::move(unit)));
}

std::shared_ptr<TransactionUnit> TransactionsCoordinator::GetTransactionUnit(
    int32_t transactionThreadId) {
  DbReaderWriterLock::ReadGuard lock(_sync_transactions);
  const auto it = _transactions.find(transactionThreadId);
  return it == _transactions.end() ? nullptr : it->second;
}

// The steps must keep their order: roll back, leave the registry, wake. A waiter woken before the
// erase would find this unit in FindHolders again and go back to sleep, with no further wake-up
// due from it. MarkGone lets one caller through. Takes `_sync_dl`, so no caller may hold it.
void TransactionsCoordinator::UnregisterTransaction(
    const std::shared_ptr<TransactionUnit>& unit) noexcept {
  if (!unit || !unit->MarkGone()) return;
  // Rolled back while it still holds its names: no one else may write its tables before.
  unit->Dispose(Operable());
  {
    DbReaderWriterLock::WriteGuard lock(_sync_transactions);
    const auto it = _transactions.find(unit->TransactionThreadId());
    // The thread's entry may already belong to a newer unit, so the thread id alone is not enough
    // to erase it.
    if (it != _transactions.end() && it->second == unit) _transactions.erase(it);
  }
  WakeWaiters(unit->UnitId());
}

// MarkEnded is separate from MarkGone because a failed registration or a deadlock unregisters a
// unit early, yet its opens and locker session must still be given back later. Tables are closed
// after the rollback, which still needs them. Each release has its own try block, so a failure to
// close tables does not keep the locker session.
void TransactionsCoordinator::EndTransaction(
    const std::shared_ptr<TransactionUnit>& unit) noexcept {
  if (!unit || !unit->MarkEnded()) return;
  UnregisterTransaction(unit);
  try {
    if (SchemeImpl* catalogue = Catalogue()) {
      catalogue->CloseTables(unit->OpenTables());
    }
  } catch (...) {
  }
  if (unit->TransactionType() == 1) {
    try {
      if (TransactionTablesLocker* locker = Locker()) {
        locker->RemoveSession(unit->LockSessionOwner());
      }
    } catch (...) {
    }
  }
}

void TransactionsCoordinator::WakeWaiters(uint64_t goneUnit) {
  std::lock_guard dl(_sync_dl);
  // Taken out of the graph before the waiters run again, so no later cycle search passes through a
  // unit that is gone.
  waitFor_.Remove(goneUnit);
  ++reservationsGeneration_;
  reservationsChanged_.notify_all();
}

void TransactionsCoordinator::UnregisterAllTransactions() noexcept {
  std::vector<std::shared_ptr<TransactionUnit>> units;
  {
    // Copied under the read lock and handled after it is released, because UnregisterTransaction
    // takes the write lock on the same registry.
    DbReaderWriterLock::ReadGuard lock(_sync_transactions);
    for (const auto& [thread, unit] : _transactions) units.push_back(unit);
  }
  for (const auto& unit : units) UnregisterTransaction(unit);
  std::lock_guard dl(_sync_dl);
  // Moves the generation once more even if the list was empty or another thread is already
  // removing a unit, so sleepers look again at whether they are alive.
  ++reservationsGeneration_;
  reservationsChanged_.notify_all();
}

void TransactionsCoordinator::StopEngine() noexcept {
  // Marked first, so that units are disposed with Operable() false and a waiter woken by Detach
  // reports DB_IS_NOT_OPERABLE instead of TRANSACTION_DOESNT_EXIST.
  MarkNotOperable("TransactionsCoordinator.StopEngine");
  Detach(true);
}

void TransactionsCoordinator::CheckUnitIsAlive(const TransactionUnit& unit) {
  if (unit.Alive()) return;
  if (!Operable()) {
    ThrowNotOperable();
  }
  throw QuarnelException::Throw(Kind::TRANSACTION_DOESNT_EXIST);
}

// ---- reservation

std::vector<uint64_t> TransactionsCoordinator::FindHolders(const TransactionUnit& unit,
                                                           const std::vector<std::string>& names) {
  std::vector<uint64_t> holders;
  DbReaderWriterLock::ReadGuard lock(_sync_transactions);
  for (const auto& [thread, other] : _transactions) {
    // A gone unit still registered is rolling its tables back: it still holds them.
    if (other.get() == &unit) continue;
    const std::vector<std::string> held = other->GetTransactionWriteTablesNames();
    for (const auto& name : held) {
      if (DbUserTables::TableNamesContains(names, name)) {
        holders.push_back(other->UnitId());
        // One shared name is enough, and stopping here lists each holder once: a unit holding "a"
        // and "b" appears once for a request of both.
        break;
      }
    }
  }
  return holders;
}

void TransactionsCoordinator::FailRegistration(const std::shared_ptr<TransactionUnit>& unit,
                                               std::exception_ptr cause) {
  // Unregistering locks `_sync_dl`, so the caller must have released it. The unit loses all its
  // uncommitted changes, not just this request.
  UnregisterTransaction(unit);
  throw QuarnelException::Throw(Kind::TRANSACTION_TABLE_WRITE_REGISTRATION_FAILED, cause);
}

// Each pass decides afresh under `_sync_dl` and reserves either all the names or none. Example:
// unit 1 holds A and unit 2 holds B. Unit 1 asks for B and sleeps, waiting on 2; unit 2 then asks
// for A, which closes the cycle 2-1-2, so unit 2 is rolled back and throws. Its removal moves the
// generation, and unit 1 wakes, finds no holder and gets B.
void TransactionsCoordinator::RegisterWriteTablesForTransaction(
    const std::shared_ptr<TransactionUnit>& unit, const std::vector<std::string>& tablesNames,
    bool calledBySynchronizer) {
  std::unique_lock dl(_sync_dl);
  for (;;) {
    if (!unit->Alive()) {
      waitFor_.ClearWaits(unit->UnitId());
      dl.unlock();
      CheckUnitIsAlive(*unit);
    }
    std::vector<uint64_t> holders;
    try {
      if (!calledBySynchronizer) {
        const std::vector<std::string> mine = unit->GetTransactionWriteTablesNames();
        // A name already covered by the unit's own reservations needs no second one. The
        // synchronizer skips this shortcut and the notify-ahead check, so its whole list is
        // reserved together.
        if (DbUserTables::TableNamesIntersect(tablesNames, mine)) return;
        // With the setting on, a unit that already has a write table fails on its next
        // unsynchronised one, even if nobody holds it: after writing "a", a request for "b" ends
        // the transaction.
        if (notifyAhead_ && unit->TransactionWriteTablesCount() >= 1) {
          throw std::runtime_error(NotifyAheadText(tablesNames.front()));
        }
      }
      holders = FindHolders(*unit, tablesNames);
    } catch (...) {
      waitFor_.ClearWaits(unit->UnitId());
      dl.unlock();
      FailRegistration(unit, std::current_exception());
    }

    if (holders.empty()) {
      waitFor_.ClearWaits(unit->UnitId());
      unit->ClearTransactionWriteTablesAwaitingReservation(tablesNames);
      // Only the name is held for now; GetTable_WRITE attaches the table once it is open.
      for (const auto& name : tablesNames) unit->AddTransactionWriteTable(name, nullptr);
      return;
    }

    unit->AddTransactionWriteTablesAwaitingReservation(tablesNames);
    waitFor_.SetWaits(unit->UnitId(), holders);
    // Checked before sleeping, so the unit whose request closes the cycle is the one that fails,
    // and the others can go on.
    if (!waitFor_.CycleThrough(unit->UnitId()).empty()) {
      waitFor_.ClearWaits(unit->UnitId());
      dl.unlock();
      UnregisterTransaction(unit);
      throw QuarnelException::Throw(Kind::TRANSACTION_IN_DEADLOCK);
    }

    // Read before the hook drops the lock. If the generation goes from 5 to 6 during the hook,
    // `seen` is still 5 and the wait below returns at once.
    uint64_t seen = reservationsGeneration_;
    if (hooks_.beforeWait) {
      dl.unlock();
      hooks_.beforeWait(unit->UnitId(), tablesNames);
      dl.lock();
      if (hooks_.plantLostWakeUp) seen = reservationsGeneration_;
    }
    // A moved generation says only that some unit went away, not that these names are free, hence
    // the new pass. The predicate also absorbs spurious wake-ups.
    reservationsChanged_.wait(dl, [&] { return reservationsGeneration_ != seen; });
  }
}

// ---- tables

std::shared_ptr<OpenTable> TransactionsCoordinator::GetTable_WRITE(
    const std::shared_ptr<TransactionUnit>& unit, const std::string& tableName) {
  if (!Operable()) return nullptr;
  CheckUnitIsAlive(*unit);
  // Reserved before the catalogue is touched, since GetTable may create the table.
  RegisterWriteTablesForTransaction(unit, {tableName}, false);
  std::shared_ptr<OpenTable> table;
  try {
    SchemeImpl* catalogue = Catalogue();
    if (!catalogue) return nullptr;
    table = catalogue->GetTable(tableName);
    // Recorded straight after the open, so EndTransaction returns it even if a later step fails.
    unit->OpenTables().Add(table);
  } catch (...) {
    UnregisterTransaction(unit);
    throw;
  }
  // Refused once the unit is gone (StopEngine meanwhile): nothing may write the table then.
  if (!unit->AddTransactionWriteTable(tableName, table)) CheckUnitIsAlive(*unit);
  table->Trie()->ModificationThreadId(unit->TransactionThreadId());
  return table;
}

// Takes no reservation, so readers never wait for writers here. An exception from the catalogue
// leaves the unit registered, unlike in GetTable_WRITE.
std::shared_ptr<OpenTable> TransactionsCoordinator::GetTable_READ(
    const std::shared_ptr<TransactionUnit>& unit, const std::string& tableName) {
  if (!Operable()) return nullptr;
  CheckUnitIsAlive(*unit);
  SchemeImpl* catalogue = Catalogue();
  if (!catalogue) return nullptr;
  std::shared_ptr<OpenTable> table = catalogue->GetTableIfExists(tableName);
  if (table) unit->OpenTables().Add(table);
  return table;
}

// ---- commit and rollback

void TransactionsCoordinator::Point(std::string_view point) {
  if (hooks_.commitPoint) hooks_.commitPoint(point);
}

void TransactionsCoordinator::Commit(const std::shared_ptr<TransactionUnit>& unit) {
  if (!Operable()) {
    ThrowNotOperable();
  }
  CheckUnitIsAlive(*unit);
  const std::vector<std::shared_ptr<OpenTable>> tables = unit->GetTransactionWriteTables();
  if (tables.empty()) return;
  // A single table is committed by its own trie alone; the journal is needed only to make several
  // tables change together.
  if (tables.size() == 1) {
    CommitOneTable(tables.front());
  } else {
    CommitSeveralTables(tables);
  }
}

void TransactionsCoordinator::CommitOneTable(const std::shared_ptr<OpenTable>& table) {
  try {
    table->Trie()->SingleCommit();
  } catch (const TableNotOperableException&) {
    // A table closed under the transaction (deleted, or the engine shutting down) fails
    // alone; only a table whose own rollback failed leaves the engine in doubt.
    if (!table->IsClosed()) {
      MarkNotOperable("TransactionsCoordinator.Commit tablesForTransaction.Count = 1");
    }
    throw;
  }
}

// Until FinishTransaction runs, nothing of this commit is in the journal table, so a failed first
// phase can still be undone on every table.
void TransactionsCoordinator::CommitSeveralTables(
    const std::vector<std::shared_ptr<OpenTable>>& tables) {
  TransactionsJournal& journal = Journal();
  const uint64_t number = journal.GetTransactionNumber();
  try {
    for (const auto& table : tables) {
      journal.AddTableForTransaction(number, table->Trie());
      table->Trie()->ITRCommit();
      Point("first phase " + table->Trie()->TableName());
    }
  } catch (...) {
    const std::exception_ptr e1 = std::current_exception();
    try {
      // Covers all the tables, including those whose first phase had not started; closed ones are
      // skipped.
      for (const auto& table : tables) {
        if (!table->IsClosed()) table->Trie()->ITRRollBack();
      }
      journal.RemoveTransactionFromDictionary(number);
    } catch (...) {
      const std::exception_ptr e2 = std::current_exception();
      // Some tables may now be left between old and new state, so the engine stops. The error
      // joins both texts as "first --> second".
      MarkNotOperable("TransactionsCoordinator.Commit tablesForTransaction.Count > 1");
      throw std::runtime_error(DescribeException(e1) + " --> " + DescribeException(e2));
    }
    std::rethrow_exception(e1);
  }
  try {
    journal.FinishTransaction(number, [this](std::string_view point) { Point(point); });
  } catch (...) {
    // The record may already be durable and some tables past their second phase, so rolling back
    // is no longer possible. The next start-up finishes what the record lists.
    MarkNotOperable("TransactionsCoordinator.Commit FinishTransaction");
    throw;
  }
}

// Returns quietly when the engine is not operable, where Commit throws. A failure on one table
// stops the loop and marks the engine, as the remaining tables were not rolled back.
void TransactionsCoordinator::Rollback(const std::shared_ptr<TransactionUnit>& unit) {
  if (!Operable()) return;
  CheckUnitIsAlive(*unit);
  const std::vector<std::shared_ptr<OpenTable>> tables = unit->GetTransactionWriteTables();
  if (tables.empty()) return;
  try {
    for (const auto& table : tables) table->Trie()->SingleRollback();
  } catch (...) {
    MarkNotOperable(tables.size() == 1
                        ? "TransactionsCoordinator.Rollback tablesForTransaction.Count = 1"
                        : "TransactionsCoordinator.Rollback tablesForTransaction.Count > 1");
    throw;
  }
}

// ---- diagnostics

std::string TransactionsCoordinator::DescribeReservations() {
  std::ostringstream out;
  std::vector<std::shared_ptr<TransactionUnit>> units;
  {
    DbReaderWriterLock::ReadGuard lock(_sync_transactions);
    for (const auto& [thread, unit] : _transactions) units.push_back(unit);
  }
  for (const auto& unit : units) {
    out << "unit " << unit->UnitId() << " thread " << unit->TransactionThreadId() << " holds [";
    for (const auto& name : unit->GetTransactionWriteTablesNames()) out << ' ' << name;
    out << " ] awaits [";
    for (const auto& name : unit->GetTransactionWriteTablesAwaitingReservation())
      out << ' ' << name;
    out << " ]\n";
  }
  // Taken only after the registry lock is released, because the lock order puts `_sync_dl` first.
  // The unit list and the chains may therefore show slightly different moments.
  std::lock_guard dl(_sync_dl);
  out << "generation " << reservationsGeneration_ << "\n";
  for (const auto& chain : waitFor_.DescribeChains()) out << "waits: " << chain << "\n";
  return out.str();
}

}  // namespace quarnel
