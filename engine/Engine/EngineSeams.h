// How an engine builds its parts. Each slot left empty takes the real part; tests replace a
// slot, make a start-up step fail, or wrap the storage of every table.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "Engine/IResourceStore.h"
#include "SchemeInternal/TableStorage.h"
#include "Storage/IFile.h"
#include "TextSearch/IDeferredTextIndexer.h"
#include "TextSearch/ITextIndexStore.h"
#include "Transactions/ITransactionsCoordinator.h"
#include "Transactions/ITransactionsJournal.h"

namespace quarnel {

class QuarnelEngine;

struct EngineSeams {
  template <class Part>
  using Factory = std::function<std::unique_ptr<Part>(QuarnelEngine& engine)>;

  Factory<ITransactionsCoordinator> coordinator;
  Factory<ITransactionsJournal> journal;
  Factory<IDeferredTextIndexer> deferredIndexer;
  // The transaction of one deferred indexing pass, on the calling thread.
  Factory<ITextTransaction> textTransactions;
  Factory<IResourceStore> resources;
  // The storage of every table, the catalogue included.
  TableStorageFactory storage;
  // Folder creation and the deletion of table files.
  std::shared_ptr<IFileSystem> fileSystem;
  // Called before each start-up step with its name: "InitDict", "MainFolder", "Scheme",
  // "TransactionsCoordinator", "TransactionsJournal", "TransactionTablesLocker",
  // "TextDeferredIndexer", "QuarnelResources". What it throws fails that step.
  std::function<void(std::string_view step)> beforeStartStep;

  // These seams with every empty slot filled with its default.
  EngineSeams WithDefaults() const;
};

}  // namespace quarnel
