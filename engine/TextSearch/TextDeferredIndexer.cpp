/*
 * Keeps a durable queue of document ids per table and drains it in background runs, at most one
 * run indexing at a time. Store writes each batch under a fresh counter key; a run repeatedly
 * chooses records, works them in an ordinary transaction, then removes them, so a failure in
 * between repeats work but loses none. lock_operation guards the queue table and the counter, and
 * is not held while a pass works its tables. tasksMutex_ guards the stop flag, the retry state and
 * the task count, which Dispose waits on before it closes the queue.
 */
#include "TextSearch/TextDeferredIndexer.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "TextSearch/TextIndexerQueueFormat.h"
#include "TextSearch/TextSearchHandler.h"
#include "Utils/Concurrency/AsyncOperations.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/DateTime.h"

namespace quarnel {

namespace Q = TextIndexerQueueFormat;

namespace {

// The indexer whose pool task the calling thread is running, if any.
thread_local const TextDeferredIndexer* runningIn = nullptr;

// Lets Dispose recognise a call from inside a task and leave that task out of its wait. The
// destructor touches only the thread's variable, so it may run after LeaveTask, when the indexer
// may already be gone.
struct RunningIn {
  explicit RunningIn(const TextDeferredIndexer* indexer) { runningIn = indexer; }
  ~RunningIn() { runningIn = nullptr; }
};

NBytes ValueOf(OTrieRow& row) { return row.ValueIsReadOut ? row.Value : row.GetFullValue(false); }

}  // namespace

// The records one pass works, ascending, with their batches merged per table.
struct TextDeferredIndexer::Pass {
  bool vector = false;
  std::vector<Bytes> keys;
  ITSByTable tables;

  // Records naming the same table merge: {a: 1,2} and {a: 2,3} become a: 1,2,3. Both keys are
  // still kept, since RemoveRecords has to delete both records.
  void Take(const Bytes& key, const TextDocIdsByTable& batch) {
    keys.push_back(key);
    for (const auto& [table, ids] : batch) {
      ITS& its = tables[table];
      for (const uint32_t id : ids) its.ChangedDocIds.insert(static_cast<int32_t>(id));
    }
  }
  std::vector<std::string> TableNames() const {
    std::vector<std::string> names;
    for (const auto& entry : tables) names.push_back(entry.first);
    return names;
  }
};

std::shared_ptr<OTrie> TextDeferredIndexer::OpenQueue(const TableStorageFactory& storage,
                                                      const std::string& mainFolder,
                                                      StorageConfiguration& configuration) {
  TableToOpen table;
  table.fileName = mainFolder.empty()
                       ? std::string(TableFileName)
                       : (std::filesystem::path(mainFolder) / TableFileName).string();
  table.tableName = Q::TrieTableName;
  table.internalTable = true;
  return OpenTableTrie(storage, table, configuration);
}

TextDeferredIndexer::TextDeferredIndexer(Environment environment)
    : env_(std::move(environment)), OTrie_(env_.queue), nextRetryDelay_(env_.firstRetryDelay) {
  if (!OTrie_) throw std::invalid_argument("Quarnel.TextDeferredIndexer: no queue table");
  if (!env_.beginTransaction)
    throw std::invalid_argument("Quarnel.TextDeferredIndexer: no transactions for its passes");
  // Runs before the counter is seeded and before other threads can reach the object, hence no
  // lock. The count of zero is essential, because RemoveAll would drop queued batches too.
  if (OTrie_->Storage().Length() > ShrinkQueueFileAbove && OTrie_->Count(TrieView::Writer()) == 0) {
    OTrie_->RemoveAll(true);
  }
  init = Q::FirstCounter(NowTicks(), GreatestQueuedCounter());
}

TextDeferredIndexer::~TextDeferredIndexer() { Dispose(); }

int64_t TextDeferredIndexer::NowTicks() const {
  return env_.utcNowTicks ? env_.utcNowTicks() : DateTime::UtcNow().Ticks();
}

std::optional<int64_t> TextDeferredIndexer::GreatestQueuedCounter() {
  std::optional<int64_t> greatest;
  auto consider = [&](const NBytes& key) {
    const std::optional<int64_t> c = key ? Q::CounterOf(*key) : std::nullopt;
    if (c && (!greatest || *c > *greatest)) greatest = c;
    // True ends the scan; a key without a known counter is passed over. With a last text counter
    // of 120 and a last vector counter of 135, the result is 135.
    return c.has_value();
  };
  // The last text key, then the last vector key; both scans stop at their first known key.
  for (const OTrieRow& row : OTrie_->IterateBackward(TrieView::Writer(), ValuesLoading::Lazy)) {
    // Keys beginning with 00 sort before the text keys, so the text part ends here.
    if (row.Key && !row.Key->empty() && (*row.Key)[0] == 0) break;
    if (consider(row.Key)) break;
  }
  for (const OTrieRow& row :
       OTrie_->IterateBackwardStartsWith(Bytes{0, 0}, TrieView::Writer(), ValuesLoading::Lazy)) {
    if (consider(row.Key)) break;
  }
  return greatest;
}

// ---- queueing

void TextDeferredIndexer::Add(const TextDocIdsByTable& defferedDocIds) {
  Store(false, defferedDocIds);
}

void TextDeferredIndexer::AddVectors(const TextDocIdsByTable& defferedDocIds) {
  Store(true, defferedDocIds);
}

// Encoding comes before the lock and the counter, so a failure there changes nothing. An empty map
// stores no record.
void TextDeferredIndexer::Store(bool vector, const TextDocIdsByTable& ids) {
  if (ids.empty()) return;
  const NBytes value = Q::EncodeBatch(ids);
  std::lock_guard guard(lock_operation);
  ++init;  // never reused, also when this store fails: its record may be on disk
  const Bytes key = vector ? Q::VectorKey(init) : Q::TextKey(init);
  try {
    OTrie_->Add(key, value);
    OTrie_->Commit();
  } catch (...) {
    // Nothing of a failed batch may ride along with the next one's commit.
    try {
      OTrie_->RollBack();
    } catch (...) {
    }
    // The caller gets the original failure, even when the rollback failed as well.
    throw;
  }
}

int64_t TextDeferredIndexer::Counter() {
  std::lock_guard guard(lock_operation);
  return init;
}

// Unreadable records count too, as they stay in the queue, so this can remain above zero after a
// drained run.
uint64_t TextDeferredIndexer::QueuedRecords() {
  std::lock_guard guard(lock_operation);
  return OTrie_->Count(TrieView::Writer());
}

// ---- runs

void TextDeferredIndexer::EngineStarted() noexcept {
  try {
    if (QueuedRecords() > 0) StartDefferedIndexing();
  } catch (...) {
    // The queue could not be read: the first Add starts a run, which meets the failure.
  }
}

void TextDeferredIndexer::StartDefferedIndexing() {
  if (disposed.load() != 0) return;
  int32_t idle = 0;
  // Losing this exchange is harmless if the caller stored its batch first: the active run lowers
  // the flag only after finding no workable record under lock_operation, the lock Store commits
  // under.
  if (!inDeferredIndexer.compare_exchange_strong(idle, 1)) return;
  // Counted before the hand-over, so Dispose also waits for a task that is still queued in the
  // pool and holds this pointer.
  if (!EnterTask()) {
    inDeferredIndexer = 0;
    return;
  }
  try {
    AsyncOperations::DoAsync([this] { Run(); });
  } catch (...) {
    // No thread for it now: the records stay queued for the next start.
    inDeferredIndexer = 0;
    LeaveTask();
  }
}

void TextDeferredIndexer::Run() {
  const RunningIn marker(this);
  Notify(StartedNotification, {});
  std::exception_ptr failure;
  bool drained = false;
  try {
    drained = Indexer();
  } catch (...) {
    failure = std::current_exception();
  }
  // Clearing it again after a drained run could lower the flag of a newer run that has started
  // since, and a third could then overlap it.
  if (!drained) inDeferredIndexer = 0;  // a drained queue cleared it under the lock

  std::any object;
  if (failure) {
    object = failure;
  } else {
    // Reached only when the run did not fail; after a failure the noted errors stay for a later
    // run's report. One error is passed on as it is, several are folded into one message with
    // their number.
    std::lock_guard guard(lock_operation);
    if (unreadToReport_.size() == 1) {
      object = unreadToReport_.front();
    } else if (!unreadToReport_.empty()) {
      std::string first = "unknown";
      try {
        std::rethrow_exception(unreadToReport_.front());
      } catch (const std::exception& e) {
        first = e.what();
      } catch (...) {
      }
      object = std::make_exception_ptr(std::runtime_error(
          "Quarnel.TextDeferredIndexer: " + std::to_string(unreadToReport_.size()) +
          " queue records cannot be read and are kept; the first: " + first));
    }
    unreadToReport_.clear();
  }
  Notify(FinishedNotification, std::move(object));

  if (failure) {
    // Must come before LeaveTask: this task's own count keeps Dispose waiting while members are
    // still in use.
    ScheduleRetry();
  } else if (drained) {
    std::lock_guard guard(tasksMutex_);
    retryScheduled_ = false;  // a waiting retry has nothing left to do
    nextRetryDelay_ = env_.firstRetryDelay;
    tasksChanged_.notify_all();
  }
  LeaveTask();
}

// Returns true when no workable record is left and false when stopped; a failed pass throws. The
// stop is checked between passes only, so a pass already begun runs to its end.
bool TextDeferredIndexer::Indexer() {
  for (;;) {
    {
      std::lock_guard guard(tasksMutex_);
      if (stopped_) return false;
    }
    std::optional<Pass> pass;
    {
      std::lock_guard guard(lock_operation);
      pass = ChooseRecords();
    }
    if (!pass) return true;
    // Done without lock_operation, so Add need not wait while the pass waits for a table.
    WorkPass(*pass);
    std::lock_guard guard(lock_operation);
    RemoveRecords(*pass);
  }
}

// The caller holds lock_operation. Text records are taken only when no readable vector record
// exists, so a pass never mixes the two kinds.
std::optional<TextDeferredIndexer::Pass> TextDeferredIndexer::ChooseRecords() {
  Pass pass;
  // Only a runtime_error from the checks and decoding marks a record unreadable and skips it.
  // Reading the value stays outside the try, so a storage failure is not mistaken for a bad
  // record.
  auto batchOf = [&](OTrieRow& row) -> std::optional<TextDocIdsByTable> {
    const NBytes value = ValueOf(row);  // a read failure fails the pass
    try {
      if (!value)
        throw std::runtime_error("Quarnel.TextDeferredIndexer: queue record without value");
      return Q::DecodeBatch(*value);
    } catch (const std::runtime_error&) {
      NoteUnreadable(*row.Key, std::current_exception());
      return std::nullopt;
    }
  };

  // Vector records sort first (00 00 ...); other keys beginning with 00 are of no known kind.
  size_t vectorTables = 0;
  for (OTrieRow row :
       OTrie_->IterateForwardStartsWith(Bytes{0}, TrieView::Writer(), ValuesLoading::Eager)) {
    if (Q::KindOf(*row.Key) != Q::eRecordKind::Vector) {
      NoteUnreadable(*row.Key, std::make_exception_ptr(std::runtime_error(UnknownProtocolMessage)));
      continue;
    }
    const std::optional<TextDocIdsByTable> batch = batchOf(row);
    if (!batch) continue;
    pass.Take(*row.Key, *batch);
    // Counts tables per record, so two records naming the same table add 2. The limit is tested
    // after a record is taken, and a record with many tables can exceed it.
    vectorTables += batch->size();
    if (vectorTables >= VectorTablesPerPass) break;
  }
  if (!pass.keys.empty()) {
    pass.vector = true;
    return pass;
  }

  for (OTrieRow row :
       OTrie_->IterateForwardStartFrom(Bytes{1}, true, TrieView::Writer(), ValuesLoading::Eager)) {
    if (Q::KindOf(*row.Key) != Q::eRecordKind::Text) {
      NoteUnreadable(*row.Key, std::make_exception_ptr(std::runtime_error(UnknownProtocolMessage)));
      continue;
    }
    const std::optional<TextDocIdsByTable> batch = batchOf(row);
    if (!batch) continue;
    pass.Take(*row.Key, *batch);
    if (pass.keys.size() >= TextRecordsPerPass) break;
  }
  if (pass.keys.empty()) {
    // Still under the lock: a batch stored after this finds the flag down and starts a run.
    inDeferredIndexer = 0;
    return std::nullopt;
  }
  return pass;
}

void TextDeferredIndexer::NoteUnreadable(const Bytes& key, std::exception_ptr why) {
  // Later passes meet a kept record again; the set of keys lets each be reported once in this
  // indexer's lifetime.
  if (reportedUnreadable_.insert(key).second) unreadToReport_.push_back(std::move(why));
}

void TextDeferredIndexer::WorkPass(Pass& pass) {
  const std::vector<std::string> names = pass.TableNames();
  if (names.empty()) return;  // batches naming no table: nothing to reserve or index
  std::unique_ptr<ITextTransaction> tran = env_.beginTransaction();
  if (!tran) throw std::runtime_error("Quarnel.TextDeferredIndexer: no transaction for a pass");
  try {
    // All tables are reserved in one call before any is worked.
    tran->SynchronizeTables(names);
    if (!pass.vector) {
      TextSearchHandler handler(*tran);
      handler.DoIndexing(*tran, pass.tables, true);
    }
    tran->Commit();
  } catch (...) {
    try {
      tran->Rollback();
    } catch (...) {
    }
    throw;
  }
  // The ids are no longer needed; RemoveRecords uses only the keys.
  pass.tables.clear();
}

// Needs lock_operation, and runs only after the pass's work is committed. All keys go in one
// commit.
void TextDeferredIndexer::RemoveRecords(const Pass& pass) {
  try {
    for (const Bytes& key : pass.keys) OTrie_->Remove(key);
    OTrie_->Commit();
  } catch (...) {
    try {
      OTrie_->RollBack();  // the records stay and are worked again
    } catch (...) {
    }
    throw;
  }
}

// ---- retries, tasks and shut-down

void TextDeferredIndexer::ScheduleRetry() {
  if (env_.engineOperable && !env_.engineOperable()) return;  // never operable again
  std::chrono::milliseconds delay;
  {
    std::lock_guard guard(tasksMutex_);
    if (stopped_ || retryScheduled_) return;
    retryScheduled_ = true;
    delay = nextRetryDelay_;
    // Doubles up to the maximum: a first delay of 100 ms and a maximum of 500 ms give waits of
    // 100, 200, 400, 500, 500. Run resets it once the queue is drained.
    nextRetryDelay_ = std::min(env_.maxRetryDelay, nextRetryDelay_ * 2);
    ++tasks_;
  }
  try {
    AsyncOperations::DoAsync([this, delay] { RetryAfter(delay); });
  } catch (...) {
    std::lock_guard guard(tasksMutex_);
    retryScheduled_ = false;
    --tasks_;
    tasksChanged_.notify_all();
  }
}

void TextDeferredIndexer::RetryAfter(std::chrono::milliseconds delay) {
  const RunningIn marker(this);
  bool retry = false;
  {
    std::unique_lock lock(tasksMutex_);
    // Ends early on a stop, or when a drained run has withdrawn the retry.
    tasksChanged_.wait_for(lock, delay, [&] { return stopped_ || !retryScheduled_; });
    retry = !stopped_ && retryScheduled_;
    // Cleared before the new run starts, so that run can schedule its own retry if it fails.
    retryScheduled_ = false;
  }
  if (retry) StartDefferedIndexing();
  LeaveTask();
}

bool TextDeferredIndexer::EnterTask() {
  std::lock_guard guard(tasksMutex_);
  // Tested under the same mutex as the count, so no task can join once the stop is set.
  if (stopped_) return false;
  ++tasks_;
  return true;
}

void TextDeferredIndexer::LeaveTask() {
  // The last touch of this object by the task: Dispose may free it right after.
  std::lock_guard guard(tasksMutex_);
  --tasks_;
  // Notified with the mutex held: Dispose cannot return from its wait, and the condition variable
  // cannot be destroyed, until this call is over.
  tasksChanged_.notify_all();
}

void TextDeferredIndexer::Notify(const char* noti, std::any obj) {
  if (!env_.notify) return;
  try {
    env_.notify(noti, std::move(obj));
  } catch (...) {
    // A lost notification is no reason to stop indexing.
  }
}

void TextDeferredIndexer::StopBackgroundPasses() noexcept {
  std::lock_guard guard(tasksMutex_);
  stopped_ = true;
  tasksChanged_.notify_all();
}

void TextDeferredIndexer::Dispose() noexcept {
  StopBackgroundPasses();
  int32_t notYet = 0;
  // Only the first caller goes on; a second returns at once, without waiting for the first to
  // finish.
  if (!disposed.compare_exchange_strong(notYet, 1)) return;
  {
    std::unique_lock lock(tasksMutex_);
    // Called from inside a task, that task's own count of 1 would never drop during the wait, so 1
    // is accepted as the end.
    const int self = runningIn == this ? 1 : 0;
    tasksChanged_.wait(lock, [&] { return tasks_ <= self; });
  }
  std::lock_guard guard(lock_operation);
  try {
    OTrie_->Dispose();
  } catch (...) {
  }
}

}  // namespace quarnel
