// The fields of one QuarnelEngine, private to the library. Each part is kept from the moment
// it is made; after start-up the parts are never replaced, only disposed at shut-down, so
// other threads may keep using them (they answer errors once closed).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Engine/BackgroundNotifications.h"
#include "Engine/EngineSeams.h"
#include "Engine/SchemeImpl.h"
#include "Transactions/TransactionTablesLocker.h"
#include "quarnel/QuarnelEngine.h"

namespace quarnel {

struct QuarnelEngine::State {
  explicit State(const EngineSeams& s) : seams(s.WithDefaults()) {}

  const EngineSeams seams;
  std::string MainFolder;
  QuarnelConfiguration Configuration;
  std::unique_ptr<SchemeImpl> QuarnelSchema;
  std::unique_ptr<IDeferredTextIndexer> DeferredIndexer;
  std::unique_ptr<ITransactionsCoordinator> _transactionsCoordinator;
  std::unique_ptr<IResourceStore> Resources;
  std::atomic<bool> DBisOperable{true};
  mutable std::mutex reasonLock;  // guards DBisOperableReason
  std::string DBisOperableReason;
  std::unique_ptr<ITransactionsJournal> _transactionsJournal;
  std::unique_ptr<TransactionTablesLocker> _transactionTablesLocker;
  std::atomic<int32_t> disposed{0};
  // Set when the first Dispose has finished; later calls wait for it (the engine may be
  // destroyed right after), unless they come from inside a notification it waits for.
  std::mutex disposeMutex;
  std::condition_variable disposeFinished;
  bool disposeDone = false;
  bool RemoteEngine = false;
  BackgroundNotifications notifications;
  std::mutex lock_initDb;
};

}  // namespace quarnel
