// The memory store in the embedded engine: one engine opened on the configured folder
// (disk storage, the configured Dense, tables matching the in-memory pattern held in
// memory), open for the store's life. Each transaction is an engine transaction of the
// thread that asks for it; a thread's newer transaction disposes its older one.
#pragma once

#include <memory>

#include "GameAsset/Scripts/Manager/MemoryStore.h"
#include "quarnel/Quarnel.h"

namespace voice {

class EngineMemoryStore final : public IMemoryStore {
 public:
  // Throws when the engine does not open (another process holds the folder, the folder
  // cannot be made or written).
  explicit EngineMemoryStore(const MemoryStoreConfig& config);
  ~EngineMemoryStore() override;

  std::unique_ptr<IMemoryTransaction> GetTransaction() override;
  // The engine under the store (benchmarks and tests reach its full interface).
  quarnel::QuarnelEngine& Engine() { return *engine_; }

  static quarnel::QuarnelConfiguration EngineConfiguration(const MemoryStoreConfig& config);

 private:
  class Transaction;
  std::unique_ptr<quarnel::QuarnelEngine> engine_;
};

}  // namespace voice
