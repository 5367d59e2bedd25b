// The engine's deferred text indexer in its start-up slot: the queue "_QuarnelTextIndexer"
// opened in MainFolder like the engine's other system tables (through the engine's table
// storage), passes in the engine's text transactions (EngineSeams::textTransactions), and
// notifications through the engine's BackgroundNotify. Start-up thread; the queue's opening
// may block and its failures fail the start-up step.
#pragma once

#include <memory>

#include "TextSearch/IDeferredTextIndexer.h"

namespace quarnel {

class QuarnelEngine;

std::unique_ptr<IDeferredTextIndexer> OpenEngineDeferredIndexer(QuarnelEngine& engine);

}  // namespace quarnel
