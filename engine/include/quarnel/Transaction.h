// One unit of work of one thread on the engine: a move-only handle bound to the thread that
// made it (QuarnelEngine::GetTransaction). Its destructor is Dispose (never throws): what was
// not committed is rolled back, the tables it reserved and opened are given back, and a lock
// session ends. A newer transaction of the same thread disposes this one.
//
// Reads of a table this transaction reserved for writing see its own uncommitted changes;
// every other read sees the table's last commit. Only the owning thread may write or commit
// (TRANSACTION_CANBEUSED_FROM_ONE_THREAD); once its reservations are gone (a deadlock, a newer
// transaction, the engine stopping) every write fails with TRANSACTION_DOESNT_EXIST.
//
// Blocking: SynchronizeTables and a first write of a table wait while another transaction
// holds it (a deadlock makes one of them fail with TRANSACTION_IN_DEADLOCK); Commit syncs to
// disk. The typed operations arrive with their layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/ValuesLoading.h"

namespace quarnel {

class Transaction {
 public:
  // What a transaction is inside the engine; private to the library.
  class Impl;

  explicit Transaction(std::unique_ptr<Impl> impl);
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  ~Transaction();

  // Reserves the tables (names or patterns) this transaction will write, before its first
  // write; once per transaction.
  void SynchronizeTables(std::vector<std::string> tablesNamesPatterns);
  // Makes every change durable: one table in one step, several atomically through the journal.
  // The transaction stays usable and keeps its reservations.
  void Commit();
  void Rollback();
  // Records of the table in this transaction's view; 0 for a table that does not exist.
  uint64_t Count(std::string_view tableName);
  void RemoveAllKeys(std::string_view tableName, bool withFileRecreation);
  void Technical_SetTable_OverwriteIsNotAllowed(std::string_view tableName);
  void RestoreTableFromTheOtherFile(std::string_view tableName, std::string newTableFullPath,
                                    bool sourceTableBelongsToEngine);

  // Whether rows of selects and scans read their value on first use (Lazy, the default) or
  // together with the key.
  ValuesLoading ValuesLazyLoadingIsOn();
  void ValuesLazyLoadingIsOn(ValuesLoading loading);

  // Rolls back what was not committed and gives the tables back; later calls do nothing.
  void Dispose();

 private:
  friend class TransactionAccess;
  Impl& Checked();
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarnel
