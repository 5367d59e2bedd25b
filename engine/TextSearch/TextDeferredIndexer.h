// The engine's deferred text indexer. Committing transactions store batches (table name ->
// internal ids) in its queue, the system table "_QuarnelTextIndexer", before their tables
// commit; background runs on the engine's pool drain it, one run at a time. A run does
// passes until the queue holds nothing it can take. A pass takes the vector records (which
// sort first) up to a total of 501 tables, or else the first 10 text records, works them in a
// transaction of its own (text: DoIndexing over the merged ids, writing only to tables that
// exist and hold a pending list of one of them), commits it and only then removes the
// records. So a record is worked at least once; working it twice changes nothing.
//
// Failures never stop deferred indexing: a failed pass keeps its records, ends its run with
// "TextDefferedIndexingHasFinished" carrying the failure (std::exception_ptr) as object, and
// a run is tried again after a back-off that doubles up to a cap (none once the engine is not
// operable). A record of unknown kind, or whose batch is damaged, is kept, passed over and
// reported once, as the object of the Finished notification of the first run that met it.
//
// Batch keys start past the greatest queued counter, so a clock that stepped back across a
// restart never lands a batch on a queued key.
//
// Threads: Add, AddVectors and StartDefferedIndexing from any thread. `lock_operation`
// guards every access to the queue trie; passes index outside it, so writers keep queueing.
// Add and AddVectors write and commit the queue file (may block) and pass its failures on.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SchemeInternal/TableStorage.h"
#include "TextSearch/IDeferredTextIndexer.h"
#include "TextSearch/ITextIndexStore.h"
#include "quarnel/Bytes.h"

namespace quarnel {

class OTrie;

class TextDeferredIndexer final : public IDeferredTextIndexer {
 public:
  static constexpr const char* TableFileName = "_QuarnelTextIndexer";
  static constexpr const char* StartedNotification = "TextDefferedIndexingHasStarted";
  static constexpr const char* FinishedNotification = "TextDefferedIndexingHasFinished";
  static constexpr const char* UnknownProtocolMessage =
      "Unknown protocol in TextDeferredIndexer.Indexer()";
  static constexpr size_t TextRecordsPerPass = 10;
  static constexpr size_t VectorTablesPerPass = 501;
  // An empty queue file longer than this is recreated at start-up.
  static constexpr int64_t ShrinkQueueFileAbove = 100000;

  // What the indexer needs of its engine.
  struct Environment {
    std::shared_ptr<OTrie> queue;  // the opened queue trie (OpenQueue)
    // A transaction for one pass, on the calling (pool) thread; dropping it disposes it.
    std::function<std::unique_ptr<ITextTransaction>()> beginTransaction;
    // The engine's BackgroundNotify; none: no notifications.
    std::function<void(std::string, std::any)> notify;
    // False once the engine can never run a transaction again; none: always true.
    std::function<bool()> engineOperable;
    // UTC now in 100-ns ticks since 0001-01-01; none: the clock.
    std::function<int64_t()> utcNowTicks;
    std::chrono::milliseconds firstRetryDelay{100};
    std::chrono::milliseconds maxRetryDelay{60000};
  };

  // Opens (or creates) the queue trie in `mainFolder` as an internal table.
  static std::shared_ptr<OTrie> OpenQueue(const TableStorageFactory& storage,
                                          const std::string& mainFolder,
                                          StorageConfiguration& configuration);

  // Takes the queue, gives an empty queue file beyond the threshold its space back and reads
  // where batch keys continue. Starts nothing. Queue failures pass through.
  explicit TextDeferredIndexer(Environment environment);
  ~TextDeferredIndexer() override;
  TextDeferredIndexer(const TextDeferredIndexer&) = delete;
  TextDeferredIndexer& operator=(const TextDeferredIndexer&) = delete;

  // Stores one batch and commits the queue; nothing for an empty map.
  void Add(const TextDocIdsByTable& defferedDocIds) override;
  void AddVectors(const TextDocIdsByTable& defferedDocIds) override;
  // Starts a background run unless one is scheduled or running, or passes are stopped.
  void StartDefferedIndexing() override;

  // Starts a run when the queue holds records.
  void EngineStarted() noexcept override;
  void StopBackgroundPasses() noexcept override;
  void Dispose() noexcept override;

  // ---- for tests and diagnostics
  int64_t Counter();
  bool RunActive() const { return inDeferredIndexer.load() != 0; }
  uint64_t QueuedRecords();

 private:
  struct Pass;

  void Store(bool vector, const TextDocIdsByTable& ids);
  std::optional<int64_t> GreatestQueuedCounter();
  // The run's body on a pool thread: Started, passes, Finished, then a retry when it failed.
  void Run();
  // Passes until the queue holds nothing to take (true) or passes were stopped (false).
  bool Indexer();
  // Under lock_operation: the next pass's records; none left clears inDeferredIndexer.
  std::optional<Pass> ChooseRecords();
  void WorkPass(Pass& pass);
  void RemoveRecords(const Pass& pass);
  // Remembers a record that cannot be read, to report once.
  void NoteUnreadable(const Bytes& key, std::exception_ptr why);
  void ScheduleRetry();
  void RetryAfter(std::chrono::milliseconds delay);
  // Counts a pool task, unless passes are stopped; false then.
  bool EnterTask();
  void LeaveTask();
  void Notify(const char* noti, std::any obj);
  int64_t NowTicks() const;

  Environment env_;
  std::shared_ptr<OTrie> OTrie_;
  std::mutex lock_operation;  // guards OTrie_, init, the unread records
  int64_t init = 0;
  std::set<Bytes> reportedUnreadable_;
  std::vector<std::exception_ptr> unreadToReport_;
  std::atomic<int32_t> inDeferredIndexer{0};
  std::atomic<int32_t> disposed{0};

  // The pool tasks (runs and retry waits) and the stop.
  std::mutex tasksMutex_;
  std::condition_variable tasksChanged_;
  int tasks_ = 0;
  bool stopped_ = false;
  bool retryScheduled_ = false;
  std::chrono::milliseconds nextRetryDelay_;
};

}  // namespace quarnel
