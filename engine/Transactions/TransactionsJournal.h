// The journal of commits over several tables ("_QuarnelTranJrnl", an internal table named
// "Quarnel.TranJournal"). A commit's record (JournalRecord.h) is written and synced once the
// first phases of all its tables are durable; that moment is the commit point. Then every
// table runs its second phase and the record is removed.
//
// At start-up, before any transaction and before anything else opens a user table, every
// table listed in a left-over record finishes its interrupted commit (its storage opens in
// the mode that gives up the kept undo instead of replaying it), so a crash after the commit
// point leaves all the commit's tables new; a crash before it leaves no record, and each
// table's own recovery brings it back to its old state. Then the journal is emptied.
//
// Threads: any. Writes to the journal table are serialised by `_sync_transactionsTables`;
// the second phases of a commit run outside it, so concurrent commits only queue for the
// journal's own syncs. Numbers come from `lock_transactionNumber` alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Transactions/ITransactionsJournal.h"
#include "Utils/Concurrency/DbReaderWriterLock.h"

namespace quarnel {

class OTrie;
class QuarnelEngine;

class TransactionsJournal final : public ITransactionsJournal {
 public:
  static constexpr std::string_view JournalFileName = "_QuarnelTranJrnl";
  static constexpr std::string_view JournalTableName = "Quarnel.TranJournal";
  // Above this an idle journal file is re-created.
  static constexpr int64_t MaxlengthOfTransactionFile = 10485760;

  using CommitPoint = std::function<void(std::string_view point)>;

  // Opens the journal and finishes the commits a crash interrupted. Errors: engine not
  // operable ("TransactionsCoordinator.RestoreNotFinishedTransaction") and
  // CLEAN_ROLLBACK_FILES_FOR_FINISHED_TRANSACTIONS_FAILED.
  explicit TransactionsJournal(QuarnelEngine& engine);
  ~TransactionsJournal() override;

  // 1, 2, 3, ... since this start-up.
  uint64_t GetTransactionNumber();
  // The first table given for a name stays.
  void AddTableForTransaction(uint64_t tranNumber, std::shared_ptr<OTrie> table);
  void RemoveTransactionFromDictionary(uint64_t tranNumber);
  // Writes the record (the commit point), runs every second phase, removes the record.
  // `point` is called at the named points (tests).
  void FinishTransaction(uint64_t tranNumber, const CommitPoint& point = {});
  void Dispose() noexcept override;

  // Records now in the journal table (tests).
  uint64_t RecordCount();
  int64_t FileLength();

 private:
  void Init();
  void OpenJournalTable();
  void RestoreNotFinishedTransactions();
  void RecreateWhenIdleAndLarge();

  QuarnelEngine& Engine;
  std::shared_ptr<OTrie> OTrie_;
  std::mutex lock_transactionNumber;
  uint64_t _transactionNumber = 0;
  DbReaderWriterLock _sync_transactionsTables;
  std::map<uint64_t, std::vector<std::pair<std::string, std::shared_ptr<OTrie>>>>
      _transactionsTables;
};

}  // namespace quarnel
