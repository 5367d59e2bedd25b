// A real engine on disk for the text index's tests: its deferred passes run in the engine's
// own transactions, optionally behind a gate so that a test decides when they index (Drain).
// Restart disposes the engine and opens the folder again. The notifications of its runs are
// recorded. The test's thread owns the engine's handle; passes run on the engine's pool.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "TextSearch/ITextIndexStore.h"
#include "TextSearch/TextDeferredIndexer.h"
#include "quarnel/QuarnelConfiguration.h"
#include "quarnel/QuarnelEngine.h"
#include "support/engine/DeferredIndexerKit.h"

namespace quarnel::test {

class EngineTextWorld {
 public:
  // `gated`: passes wait until Drain (or Restart, where they fail and stay queued).
  EngineTextWorld(std::string folder, TextSearchSettings settings = {}, bool gated = false);
  ~EngineTextWorld();

  QuarnelEngine& Engine() { return *engine_; }
  TextDeferredIndexer& Indexer();
  void Restart();
  void Close();
  void Open();
  // Lets passes run until the queue is empty and no run is active; false when that never
  // came (the generous limit of WaitFor).
  bool Drain();
  // The message of the latest run that failed; empty when none did.
  std::string LastFailure();
  // A transaction reading the committed view, as the text index sees it.
  std::unique_ptr<ITextTransaction> Reader();

  NotificationLog log;

 private:
  enum class Gate { Closed, Open, Refusing };
  void Pass();
  void SetGate(Gate g);

  const std::string folder_;
  const TextSearchSettings settings_;
  const bool gated_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Gate gate_;
  std::unique_ptr<QuarnelEngine> engine_;
};

}  // namespace quarnel::test
