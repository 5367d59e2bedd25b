// The engine-wide registry of live transactions, one per thread. It hands out transactions,
// reserves the tables each one writes (a name or pattern is held by at most one transaction
// at a time; a transaction that asks for a held one waits, and one whose wait would close a
// cycle of waiting transactions fails with TRANSACTION_IN_DEADLOCK), opens tables for its
// transactions and commits them: one table in one step, several in two phases through the
// journal, whose durable record is the commit point.
//
// Lock order: `_sync_dl` (registration, the wait-for graph and the wake-up generation), then
// `_sync_transactions` (the registry), then a unit's lock. A waiter records the generation
// under `_sync_dl` when it finds its conflict and sleeps on the condition variable until the
// generation moves; every unregistration moves it under `_sync_dl`, so no wake-up is lost.
// Nothing syncs to disk under the coordinator's locks: commits of independent transactions
// run side by side.
//
// Threads: GetTransaction, the table requests, Commit and Rollback run on the transaction's
// own thread (the transaction checks that); StopEngine on any thread. Registration may
// block; Commit and Rollback touch disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Transactions/ITransactionsCoordinator.h"
#include "Transactions/TransactionUnit.h"
#include "Transactions/WaitForGraph.h"
#include "Utils/Concurrency/DbReaderWriterLock.h"
#include "quarnel/QuarnelConfiguration.h"

namespace quarnel {

class QuarnelEngine;
class OpenTable;
class TransactionsJournal;
class TransactionTablesLocker;
class SchemeImpl;
class ITextDeferredSink;

class TransactionsCoordinator final : public std::enable_shared_from_this<TransactionsCoordinator> {
 public:
  // Places where tests hold a thread to force an interleaving. Each runs with no lock held.
  struct Hooks {
    // A registration found its conflict and recorded the generation; it waits next.
    std::function<void(uint64_t unitId, const std::vector<std::string>& names)> beforeWait;
    // Named points of a commit over several tables: "first phase <table>", "journal record",
    // "second phase <table>", "second phases", "record removed".
    std::function<void(std::string_view point)> commitPoint;
    // Plants the lost wake-up that the generation prevents (so a watchdog can be shown to
    // catch it): the waiter ignores moves of the generation made before it sleeps.
    bool plantLostWakeUp = false;
  };

  // The engine's slot holds the coordinator; its transactions share it, so a transaction
  // that outlives its engine finds a detached coordinator (DB_IS_NOT_OPERABLE), never freed
  // memory.
  class Slot final : public ITransactionsCoordinator {
   public:
    explicit Slot(std::shared_ptr<TransactionsCoordinator> c) : c_(std::move(c)) {}
    // Runs in the engine's destructor, after StopEngine: the engine is no longer asked.
    ~Slot() override { c_->Detach(false); }
    Transaction GetTransaction(int32_t transactionType, eTransactionTablesLockTypes lockType,
                               std::vector<std::string> tables) override {
      return c_->GetTransaction(transactionType, lockType, std::move(tables));
    }
    void StopEngine() noexcept override { c_->StopEngine(); }
    TransactionsCoordinator& Coordinator() { return *c_; }

   private:
    std::shared_ptr<TransactionsCoordinator> c_;
  };
  static std::unique_ptr<ITransactionsCoordinator> Make(QuarnelEngine& engine);
  ~TransactionsCoordinator();

  Transaction GetTransaction(int32_t transactionType, eTransactionTablesLockTypes lockType,
                             std::vector<std::string> tables);
  void StopEngine() noexcept;
  // The engine is going away (StopEngine, or its destruction: then `engineAlive` false): every
  // transaction is unregistered, and later calls answer as for an engine that is not
  // operable, without reaching the engine. Transactions give their opens back no more.
  void Detach(bool engineAlive) noexcept;

  bool Operable() const;
  std::string NotOperableReason() const;
  [[noreturn]] void ThrowNotOperable() const;
  // None once detached.
  SchemeImpl* Catalogue();
  // The engine's text-search settings; the defaults once detached.
  QuarnelConfiguration::TextSearchConfiguration TextSearchConfig();
  // The engine's deferred text indexer; none once detached or before start-up made it.
  ITextDeferredSink* DeferredIndexer();
  // The live unit of a thread; none when it has none.
  std::shared_ptr<TransactionUnit> GetTransactionUnit(int32_t transactionThreadId);

  // Unregisters that unit (never another one of its thread): its uncommitted changes are
  // rolled back, its reservations dropped, and every waiter wakes. Idempotent; never throws.
  void UnregisterTransaction(const std::shared_ptr<TransactionUnit>& unit) noexcept;
  // Unregisters it and gives back its opens and its locker session. Once per unit.
  void EndTransaction(const std::shared_ptr<TransactionUnit>& unit) noexcept;
  void UnregisterAllTransactions() noexcept;

  // Returns once every name is reserved for the unit (waiting while others hold them).
  void RegisterWriteTablesForTransaction(const std::shared_ptr<TransactionUnit>& unit,
                                         const std::vector<std::string>& tablesNames,
                                         bool calledBySynchronizer);
  // Reserves and opens the table for writing (creating a missing one) and counts the open on
  // the unit. None when the engine is not operable.
  std::shared_ptr<OpenTable> GetTable_WRITE(const std::shared_ptr<TransactionUnit>& unit,
                                            const std::string& tableName);
  // Opens an existing table and counts the open on the unit; none when it does not exist or
  // the engine is not operable.
  std::shared_ptr<OpenTable> GetTable_READ(const std::shared_ptr<TransactionUnit>& unit,
                                           const std::string& tableName);

  void Commit(const std::shared_ptr<TransactionUnit>& unit);
  void Rollback(const std::shared_ptr<TransactionUnit>& unit);

  // TRANSACTION_DOESNT_EXIST for a gone unit (DB_IS_NOT_OPERABLE once the engine stopped).
  void CheckUnitIsAlive(const TransactionUnit& unit);

  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  // The configuration's vector-layer settings (fixed once the engine opened).
  const QuarnelConfiguration::VectorlayerConfiguration& VectorLayer() const { return vectorLayer_; }
  // Reservations, waits and wait-for chains, for the diagnostics of a hang.
  std::string DescribeReservations();

 private:
  struct Conflicts {
    std::vector<uint64_t> holders;
  };

  [[noreturn]] void FailRegistration(const std::shared_ptr<TransactionUnit>& unit,
                                     std::exception_ptr cause);
  // Under `_sync_dl`: the other units holding a name that intersects `names`.
  std::vector<uint64_t> FindHolders(const TransactionUnit& unit,
                                    const std::vector<std::string>& names);
  void WakeWaiters(uint64_t goneUnit);
  void CommitOneTable(const std::shared_ptr<OpenTable>& table);
  void CommitSeveralTables(const std::vector<std::shared_ptr<OpenTable>>& tables);
  void Point(std::string_view point);
  explicit TransactionsCoordinator(QuarnelEngine& engine);
  TransactionsJournal& Journal();
  TransactionTablesLocker* Locker();
  void MarkNotOperable(std::string reason);

  std::atomic<QuarnelEngine*> _engine;
  mutable std::mutex engineLock_;  // guards detachedReason_ and the reason of a live engine
  std::string detachedReason_;
  // The configuration's NotifyAhead_WhenWriteTablePossibleDeadlock (fixed once the engine opened).
  const bool notifyAhead_;
  const QuarnelConfiguration::VectorlayerConfiguration vectorLayer_;
  std::mutex _sync_dl;
  std::condition_variable reservationsChanged_;
  uint64_t reservationsGeneration_ = 0;  // under _sync_dl
  WaitForGraph waitFor_;                 // under _sync_dl
  DbReaderWriterLock _sync_transactions;
  std::map<int32_t, std::shared_ptr<TransactionUnit>> _transactions;
  std::atomic<uint64_t> lastUnitId_{0};
  Hooks hooks_;
};

}  // namespace quarnel
