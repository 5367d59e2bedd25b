// What the engine's layers not built yet leave in its slots: the text transactions of
// deferred passes are refused with a clear error (their adapter over Transaction needs the
// typed layer). Any thread.
#pragma once

#include <memory>

#include "TextSearch/ITextIndexStore.h"

namespace quarnel {

class QuarnelEngine;

// Raises kTextTransactionsNotAvailable: a deferred pass fails with it and is tried again.
std::unique_ptr<ITextTransaction> StandInTextTransactions(QuarnelEngine& engine);

inline constexpr const char* kTextTransactionsNotAvailable =
    "Quarnel.TextDeferredIndexer: text transactions are not available yet in this engine";

}  // namespace quarnel
