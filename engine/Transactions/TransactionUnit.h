// The coordinator's record of one transaction: the names and patterns it reserved for
// writing, the tables it opened for writing (in the order it opened them, the order of its
// commits), the names it waits to reserve, the opens it took from the catalogue and its
// table-locker session.
//
// A unit is alive from registration until it is unregistered (by its transaction's Dispose,
// a registration error, or StopEngine); once gone it takes no more tables, so a stale
// transaction can never write a table it no longer holds. It is ended once, by its
// transaction's Dispose or by a newer transaction of its thread: its opens go back to the
// catalogue and its session to the locker.
//
// Threads: the owning thread changes the tables; registration on other threads reads the
// names under the unit's lock (`_sync_transactionWriteTables`, taken after the coordinator's
// locks). Nothing here blocks on other transactions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SchemeInternal/OpenTable.h"
#include "Utils/Concurrency/DbReaderWriterLock.h"
#include "quarnel/eTransactionTablesLockTypes.h"

namespace quarnel {

class OTrie;

class TransactionUnit {
 public:
  TransactionUnit(uint64_t unitId, int32_t transactionThreadId, int32_t transactionType);
  TransactionUnit(const TransactionUnit&) = delete;
  TransactionUnit& operator=(const TransactionUnit&) = delete;

  uint64_t UnitId() const { return unitId_; }
  int32_t TransactionThreadId() const { return transactionThreadId_; }
  int32_t TransactionType() const { return transactionType_; }
  // The key of its table-locker session: never a thread id (those are positive).
  int64_t LockSessionOwner() const { return -static_cast<int64_t>(unitId_); }

  bool Alive() const { return alive_.load(); }
  // The first call answers true and marks the unit gone.
  bool MarkGone() { return alive_.exchange(false); }
  // The first call answers true and marks the unit ended.
  bool MarkEnded() { return !ended_.exchange(true); }

  // ---- write tables
  // Reserves the name (no table yet) or attaches the opened table to it. False, and
  // nothing recorded, once the unit is gone.
  bool AddTransactionWriteTable(const std::string& tableName, std::shared_ptr<OpenTable> table);
  // The opened write tables, in the order they were opened.
  std::vector<std::shared_ptr<OpenTable>> GetTransactionWriteTables();
  std::vector<std::string> GetTransactionWriteTablesNames();
  bool If_TableIsReservedForWrite(const std::string& tableName);
  int32_t TransactionWriteTablesCount();

  // ---- names waited for (for diagnostics; the waits themselves are in the wait-for graph)
  void AddTransactionWriteTablesAwaitingReservation(const std::vector<std::string>& names);
  void ClearTransactionWriteTablesAwaitingReservation(const std::vector<std::string>& names);
  std::vector<std::string> GetTransactionWriteTablesAwaitingReservation();

  // The opens this transaction took from the catalogue; given back when it ends.
  OpenTableCounts& OpenTables() { return openTables_; }

  // Tells every opened write table that the transaction is finished (each one, whatever
  // another one did) when `rollBackTables`, then forgets tables and waits. Never throws.
  void Dispose(bool rollBackTables) noexcept;

 private:
  const uint64_t unitId_;
  const int32_t transactionThreadId_;
  const int32_t transactionType_;
  std::atomic<bool> alive_{true};
  std::atomic<bool> ended_{false};
  DbReaderWriterLock _sync_transactionWriteTables;
  std::vector<std::pair<std::string, std::shared_ptr<OpenTable>>> _transactionWriteTables;
  std::vector<std::string> _transactionWriteTablesAwaitingReservation;
  int32_t transactionWriteTablesCount = 0;
  OpenTableCounts openTables_;
};

}  // namespace quarnel
