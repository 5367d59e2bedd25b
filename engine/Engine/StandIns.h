// The parts of the engine whose layers are not built yet, in their start-up and shut-down
// slots: they open nothing. The coordinator refuses every transaction with a clear error
// and, at shut-down, marks the engine stopped as the real one does. Any thread.
#pragma once

#include <memory>

#include "Engine/IResourceStore.h"
#include "TextSearch/IDeferredTextIndexer.h"
#include "Transactions/ITransactionsCoordinator.h"
#include "Transactions/ITransactionsJournal.h"

namespace quarnel {

class QuarnelEngine;

std::unique_ptr<ITransactionsCoordinator> StandInTransactionsCoordinator(QuarnelEngine& engine);
std::unique_ptr<ITransactionsJournal> StandInTransactionsJournal(QuarnelEngine& engine);
std::unique_ptr<IDeferredTextIndexer> StandInDeferredTextIndexer(QuarnelEngine& engine);
std::unique_ptr<IResourceStore> StandInResourceStore(QuarnelEngine& engine);

// The text of the stand-in coordinator's refusal.
inline constexpr const char* kTransactionsNotAvailable =
    "Quarnel.TransactionsCoordinator: transactions are not available yet in this engine";

}  // namespace quarnel
