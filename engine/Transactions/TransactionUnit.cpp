/*
 * Keeps the list of tables one transaction writes, and the names it waits for, under a single
 * reader-writer lock. A name can enter the list with no table and receive one later, so readers of
 * names see reservations while readers of tables see only what is open. The getters return copies,
 * which callers use after the lock is released. Dispose ends the sequence: it finishes the open
 * tables first and forgets the names last.
 */
#include "Transactions/TransactionUnit.h"

#include <algorithm>

#include "VessaTrie/OTrie.h"

namespace quarnel {

TransactionUnit::TransactionUnit(uint64_t unitId, int32_t transactionThreadId,
                                 int32_t transactionType)
    : unitId_(unitId),
      transactionThreadId_(transactionThreadId),
      transactionType_(transactionType) {}

// Example: adding "a" with no table, then "a" with a table, leaves one entry and a count of 1.
bool TransactionUnit::AddTransactionWriteTable(const std::string& tableName,
                                               std::shared_ptr<OpenTable> table) {
  DbReaderWriterLock::WriteGuard lock(_sync_transactionWriteTables);
  // Checked under the lock that Dispose takes: a table attached now is rolled back by it.
  if (!alive_.load()) return false;
  for (auto& [name, held] : _transactionWriteTables) {
    if (name != tableName) continue;
    // The first table attached stays; a later call for the same name changes nothing and still
    // answers true.
    if (!held) held = std::move(table);
    return true;
  }
  _transactionWriteTables.emplace_back(tableName, std::move(table));
  ++transactionWriteTablesCount;
  return true;
}

std::vector<std::shared_ptr<OpenTable>> TransactionUnit::GetTransactionWriteTables() {
  DbReaderWriterLock::ReadGuard lock(_sync_transactionWriteTables);
  std::vector<std::shared_ptr<OpenTable>> tables;
  for (const auto& [name, table] : _transactionWriteTables) {
    // Names reserved without a table are skipped, so Dispose can use each pointer without a null
    // check.
    if (table) tables.push_back(table);
  }
  return tables;
}

std::vector<std::string> TransactionUnit::GetTransactionWriteTablesNames() {
  DbReaderWriterLock::ReadGuard lock(_sync_transactionWriteTables);
  std::vector<std::string> names;
  for (const auto& entry : _transactionWriteTables) names.push_back(entry.first);
  return names;
}

// True from the reservation on, even before the table is opened. The text tables ask this to
// decide whether a read may take the writer's place on the trie.
bool TransactionUnit::If_TableIsReservedForWrite(const std::string& tableName) {
  DbReaderWriterLock::ReadGuard lock(_sync_transactionWriteTables);
  return std::any_of(_transactionWriteTables.begin(), _transactionWriteTables.end(),
                     [&](const auto& entry) { return entry.first == tableName; });
}

int32_t TransactionUnit::TransactionWriteTablesCount() {
  DbReaderWriterLock::ReadGuard lock(_sync_transactionWriteTables);
  // Counts names, so a reservation counts before its table is opened.
  return transactionWriteTablesCount;
}

void TransactionUnit::AddTransactionWriteTablesAwaitingReservation(
    const std::vector<std::string>& names) {
  DbReaderWriterLock::WriteGuard lock(_sync_transactionWriteTables);
  for (const auto& name : names) {
    // Names are kept once: waiting for "a", "b" and then "b", "c" leaves "a", "b", "c". Repeated
    // waits are not counted, so one clear of "b" removes it.
    if (std::find(_transactionWriteTablesAwaitingReservation.begin(),
                  _transactionWriteTablesAwaitingReservation.end(),
                  name) == _transactionWriteTablesAwaitingReservation.end()) {
      _transactionWriteTablesAwaitingReservation.push_back(name);
    }
  }
}

void TransactionUnit::ClearTransactionWriteTablesAwaitingReservation(
    const std::vector<std::string>& names) {
  DbReaderWriterLock::WriteGuard lock(_sync_transactionWriteTables);
  std::erase_if(_transactionWriteTablesAwaitingReservation, [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  });
}

std::vector<std::string> TransactionUnit::GetTransactionWriteTablesAwaitingReservation() {
  DbReaderWriterLock::ReadGuard lock(_sync_transactionWriteTables);
  return _transactionWriteTablesAwaitingReservation;
}

// Call MarkGone first: this method does not clear alive_, and a unit still alive could take a
// table after the list below was copied, which would then be forgotten without being finished.
void TransactionUnit::Dispose(bool rollBackTables) noexcept {
  // The names stay reserved until every table is rolled back: no other transaction may
  // write one of them meanwhile. New tables are refused already (the unit is gone).
  if (rollBackTables) {
    std::vector<std::shared_ptr<OpenTable>> tables;
    try {
      // Copied under the read lock, which is released before the loop, so other threads can read
      // the reserved names while the tables roll back. Nothing may escape a noexcept method, hence
      // the catch.
      tables = GetTransactionWriteTables();
    } catch (...) {
    }
    // Every table, even after one failed: each must drop what this transaction left.
    for (const auto& table : tables) {
      try {
        table->Trie()->TransactionIsFinished(transactionThreadId_);
      } catch (...) {
      }
    }
  }
  // Clearing the names is what releases the reservations, so it comes after the loop. Without
  // rollBackTables this is the only step, and the tables are not told anything.
  DbReaderWriterLock::WriteGuard lock(_sync_transactionWriteTables);
  _transactionWriteTables.clear();
  _transactionWriteTablesAwaitingReservation.clear();
}

}  // namespace quarnel
