/*
 * Makes a commit over several tables survive a crash by keeping a durable list of their names
 * while their second phases run. Tables are first collected in memory under a transaction number;
 * FinishTransaction then writes the list, finishes each table and deletes the list. The
 * constructor opens the journal table, completes whatever lists it finds and empties it, so
 * numbering can start again without meeting an old key.
 */
#include "Transactions/TransactionsJournal.h"

#include <filesystem>

#include "Engine/EngineAccess.h"
#include "Engine/SchemeImpl.h"
#include "SchemeInternal/TableStorage.h"
#include "Transactions/JournalRecord.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelEngine.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

using Kind = QuarnelException::eQuarnelExceptions;

TransactionsJournal::TransactionsJournal(QuarnelEngine& engine) : Engine(engine) { Init(); }

TransactionsJournal::~TransactionsJournal() { Dispose(); }

void TransactionsJournal::Init() {
  OpenJournalTable();
  RestoreNotFinishedTransactions();
}

void TransactionsJournal::OpenJournalTable() {
  TableToOpen table;
  table.fileName = (std::filesystem::path(Engine.MainFolder()) / JournalFileName).string();
  table.tableName = std::string(JournalTableName);
  table.internalTable = true;
  OTrie_ = OpenTableTrie(EngineAccess::Seams(Engine).storage, table,
                         EngineAccess::Configuration(Engine));
}

void TransactionsJournal::RestoreNotFinishedTransactions() {
  try {
    if (OTrie_->Count(TrieView::Writer()) != 0) {
      SchemeImpl* catalogue = EngineAccess::Catalogue(Engine);
      for (OTrieRow& row : OTrie_->IterateForward(TrieView::Committed(), ValuesLoading::Eager)) {
        const NBytes value = row.GetFullValue(true);
        if (!value) continue;
        for (const std::string& name : JournalRecord::ParseValue(*value)) {
          catalogue->FinishInterruptedCommit(name);
        }
      }
    }
    // Reached only when every listed table has been finished. If one fails, the records stay for
    // the next start-up and the engine is marked not operable.
    OTrie_->RemoveAll(true);
    OTrie_->Commit();
  } catch (...) {
    EngineAccess::MarkNotOperable(Engine, "TransactionsCoordinator.RestoreNotFinishedTransaction");
    throw QuarnelException::Throw(Kind::CLEAN_ROLLBACK_FILES_FOR_FINISHED_TRANSACTIONS_FAILED);
  }
}

uint64_t TransactionsJournal::GetTransactionNumber() {
  std::lock_guard lock(lock_transactionNumber);
  return ++_transactionNumber;
}

void TransactionsJournal::AddTableForTransaction(uint64_t tranNumber,
                                                 std::shared_ptr<OTrie> table) {
  DbReaderWriterLock::WriteGuard lock(_sync_transactionsTables);
  auto& tables = _transactionsTables[tranNumber];
  const std::string name = table->TableName();
  for (const auto& entry : tables) {
    if (entry.first == name) return;
  }
  tables.emplace_back(name, std::move(table));
}

void TransactionsJournal::RemoveTransactionFromDictionary(uint64_t tranNumber) {
  DbReaderWriterLock::WriteGuard lock(_sync_transactionsTables);
  _transactionsTables.erase(tranNumber);
}

// An unknown number returns with nothing written.
void TransactionsJournal::FinishTransaction(uint64_t tranNumber, const CommitPoint& point) {
  const auto at = [&](std::string_view name) {
    if (point) point(name);
  };
  std::vector<std::pair<std::string, std::shared_ptr<OTrie>>> tables;
  const NBytes key = JournalRecord::Key(tranNumber);
  {
    DbReaderWriterLock::WriteGuard lock(_sync_transactionsTables);
    const auto it = _transactionsTables.find(tranNumber);
    if (it == _transactionsTables.end()) return;
    // Copied so the second phases can run without the lock.
    tables = it->second;
    std::vector<std::string> names;
    for (const auto& entry : tables) names.push_back(entry.first);
    OTrie_->Add(key, JournalRecord::Value(names));
    OTrie_->Commit();  // the commit point
  }
  at("journal record");
  for (const auto& [name, table] : tables) {
    // If this throws, both the record and the in-memory entry stay: the record lets start-up
    // finish the commit, and the entry keeps RecreateWhenIdleAndLarge from wiping it.
    table->ITRCommitFinished();
    at("second phase " + name);
  }
  at("second phases");
  {
    DbReaderWriterLock::WriteGuard lock(_sync_transactionsTables);
    OTrie_->Remove(key);
    OTrie_->Commit();
    // Erased before the size check, which needs an empty map to act.
    _transactionsTables.erase(tranNumber);
    RecreateWhenIdleAndLarge();
  }
  at("record removed");
}

// The caller holds the write lock. An entry in the map may have a live record on disk, so the
// journal is emptied only when there is none. With an empty map, a length of 10485760 is left
// alone and 10485761 triggers the clearing.
void TransactionsJournal::RecreateWhenIdleAndLarge() {
  if (!_transactionsTables.empty() || OTrie_->Storage().Length() <= MaxlengthOfTransactionFile) {
    return;
  }
  OTrie_->RemoveAll(true);
  OTrie_->Commit();
}

// Errors are swallowed because the destructor calls this.
void TransactionsJournal::Dispose() noexcept {
  try {
    DbReaderWriterLock::WriteGuard lock(_sync_transactionsTables);
    _transactionsTables.clear();
    if (OTrie_) OTrie_->Dispose();
  } catch (...) {
  }
}

uint64_t TransactionsJournal::RecordCount() {
  DbReaderWriterLock::ReadGuard lock(_sync_transactionsTables);
  return OTrie_->Count(TrieView::Writer());
}

int64_t TransactionsJournal::FileLength() {
  DbReaderWriterLock::ReadGuard lock(_sync_transactionsTables);
  return OTrie_->Storage().Length();
}

}  // namespace quarnel
