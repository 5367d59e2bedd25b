// The parts of the engine whose layers are not built yet, in their start-up and shut-down
// slots (the deferred text indexer and the resource store): they open nothing. Any thread.
#pragma once

#include <memory>

#include "TextSearch/IDeferredTextIndexer.h"

namespace quarnel {

class QuarnelEngine;

std::unique_ptr<IDeferredTextIndexer> StandInDeferredTextIndexer(QuarnelEngine& engine);

}  // namespace quarnel
