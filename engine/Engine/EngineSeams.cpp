/*
 * Works on a copy of the caller's seams and fills only the slots that are empty, so a test can
 * replace one part and still get the real ones around it. beforeStartStep gets no default and may
 * stay empty, so its caller has to test it first.
 */
#include "Engine/EngineSeams.h"

#include "Engine/EngineDeferredIndexer.h"
#include "Engine/ResourceStore.h"
#include "Storage/PosixFile.h"
#include "Transactions/TransactionText.h"
#include "Transactions/TransactionsCoordinator.h"
#include "Transactions/TransactionsJournal.h"

namespace quarnel {

EngineSeams EngineSeams::WithDefaults() const {
  EngineSeams s = *this;
  if (!s.coordinator) s.coordinator = TransactionsCoordinator::Make;
  if (!s.journal) {
    s.journal = [](QuarnelEngine& e) -> std::unique_ptr<ITransactionsJournal> {
      return std::make_unique<TransactionsJournal>(e);
    };
  }
  if (!s.deferredIndexer) s.deferredIndexer = OpenEngineDeferredIndexer;
  if (!s.textTransactions) s.textTransactions = EngineTextTransactions;
  if (!s.resources) s.resources = OpenEngineResources;
  if (!s.storage) s.storage = DefaultTableStorage;
  if (!s.fileSystem) s.fileSystem = PosixFileSystem::Default();
  return s;
}

}  // namespace quarnel
