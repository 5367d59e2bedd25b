#include "Engine/EngineDeferredIndexer.h"

#include "Engine/EngineAccess.h"
#include "TextSearch/TextDeferredIndexer.h"
#include "VessaTrie/OTrie.h"

namespace quarnel {

std::unique_ptr<IDeferredTextIndexer> OpenEngineDeferredIndexer(QuarnelEngine& engine) {
  const EngineSeams& seams = EngineAccess::Seams(engine);
  TextDeferredIndexer::Environment env;
  env.queue = TextDeferredIndexer::OpenQueue(seams.storage, engine.MainFolder(),
                                             EngineAccess::Configuration(engine));
  // The engine outlives its indexer: Dispose waits for every pass before the engine goes.
  env.beginTransaction = [&engine, &seams] { return seams.textTransactions(engine); };
  env.notify = [&engine](std::string noti, std::any obj) {
    engine.BackgroundNotify(std::move(noti), std::move(obj));
  };
  env.engineOperable = [&engine] { return engine.DBisOperable(); };
  try {
    return std::make_unique<TextDeferredIndexer>(std::move(env));
  } catch (...) {
    env.queue->Dispose();  // its file stays locked otherwise
    throw;
  }
}

}  // namespace quarnel
