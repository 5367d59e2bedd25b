/*
 * Runs a real engine on a folder with its text indexing passes held behind a gate. The engine's
 * source of text transactions goes through the gate first: closed makes it wait, open lets it on,
 * refusing makes it throw. Draining opens the gate until the indexer is idle, and a restart closes
 * the engine and opens it on the same folder.
 */
#include "support/engine/EngineTextWorld.h"

#include <stdexcept>

#include "Engine/EngineAccess.h"
#include "Transactions/TransactionText.h"
#include "support/engine/WaitFor.h"

namespace quarnel::test {

EngineTextWorld::EngineTextWorld(std::string folder, TextSearchSettings settings, bool gated)
    : folder_(std::move(folder)),
      settings_(std::move(settings)),
      gated_(gated),
      gate_(gated ? Gate::Closed : Gate::Open) {
  Open();
}

EngineTextWorld::~EngineTextWorld() { Close(); }

void EngineTextWorld::Open() {
  // Set before the engine opens, because start-up may begin a run; it also replaces the Refusing
  // that Close left.
  SetGate(gated_ ? Gate::Closed : Gate::Open);
  EngineSeams seams;
  seams.textTransactions = [this](QuarnelEngine& e) {
    Pass();
    return EngineTextTransactions(e);
  };
  QuarnelConfiguration c;
  c.QuarnelDataFolderName = folder_;
  c.TextSearchConfig.QuantityOfWordsInBlock = settings_.QuantityOfWordsInBlock;
  c.TextSearchConfig.MinimalBlockReservInBytes = settings_.MinimalBlockReservInBytes;
  c.TextSearchConfig.MaximalWordSize = settings_.MaximalWordSize;
  // The notifier is in place before the first run, which start-up may begin.
  seams.resources = [this](QuarnelEngine& e) {
    e.BackgroundTasksExternalNotifier(
        [this](const std::string& noti, const std::any& obj) { log.Record(noti, obj); });
    return EngineSeams{}.WithDefaults().resources(e);
  };
  engine_ = EngineAccess::Open(std::move(c), seams);
}

void EngineTextWorld::Close() {
  if (!engine_) return;
  // A pass waiting at the gate fails and leaves its records queued.
  SetGate(Gate::Refusing);
  engine_->Dispose();
  engine_.reset();
}

void EngineTextWorld::Restart() {
  Close();
  Open();
}

TextDeferredIndexer& EngineTextWorld::Indexer() {
  return dynamic_cast<TextDeferredIndexer&>(*EngineAccess::DeferredIndexer(*engine_));
}

void EngineTextWorld::SetGate(Gate g) {
  std::lock_guard guard(mutex_);
  gate_ = g;
  changed_.notify_all();
}

void EngineTextWorld::Pass() {
  std::unique_lock lock(mutex_);
  // The predicate is tested under the lock, so a gate change between test and sleep is not missed.
  changed_.wait(lock, [&] { return gate_ != Gate::Closed; });
  if (gate_ == Gate::Refusing) throw std::runtime_error("the test's gate refuses passes");
}

bool EngineTextWorld::Drain() {
  SetGate(Gate::Open);
  TextDeferredIndexer& indexer = Indexer();
  // An empty queue is not enough: a run may still be active, or its finishing notification not yet
  // logged.
  const bool drained = qvtest::WaitFor(
      [&] { return indexer.QueuedRecords() == 0 && !indexer.RunActive() && log.Settled(); });
  if (gated_) SetGate(Gate::Closed);
  return drained;
}

std::string EngineTextWorld::LastFailure() {
  std::string last;
  for (const auto& e : log.Entries())
    if (e.failure) last = NotificationLog::Message(e.failure);
  return last;
}

// Does not go through Pass, so a test can read while the gate is closed.
std::unique_ptr<ITextTransaction> EngineTextWorld::Reader() {
  return EngineTextTransactions(*engine_);
}

}  // namespace quarnel::test
