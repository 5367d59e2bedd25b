// The engine's slot for the deferred text indexer, whose background passes index documents
// in ordinary transactions. Its construction is a start-up step (it opens
// "_QuarnelTextIndexer"); it starts no run before EngineStarted, which the engine calls once
// start-up has finished.
//
// Shut-down comes in two steps, because a running pass may wait for a user's table:
//  - StopBackgroundPasses: no new pass starts; returns at once (any thread);
//  - Dispose: waits for the running pass to end, then closes the queue table. The engine
//    calls it only after the coordinator stopped (every gate a pass could wait at is open),
//    so the pass fails and ends instead of waiting. Idempotent, never throws. Called from
//    inside a pass, it does not wait for that pass.
#pragma once

#include "TextSearch/ITextDeferredSink.h"

namespace quarnel {

class IDeferredTextIndexer : public ITextDeferredSink {
 public:
  virtual void EngineStarted() noexcept = 0;
  virtual void StopBackgroundPasses() noexcept = 0;
  virtual void Dispose() noexcept = 0;
};

}  // namespace quarnel
