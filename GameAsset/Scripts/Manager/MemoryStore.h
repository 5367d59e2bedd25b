// What the memory manager asks of the database: a store opened once at a folder (disk
// storage, vector-layer density 100, tables named "mem_*" held in memory) that hands out
// transactions with exactly the operations the manager uses. The engine-backed store
// (EngineMemoryStore) and the in-memory one (tests) both implement it.
//
// A transaction belongs to the thread that made it and is used by that thread only; it
// sees the committed state plus its own writes. SynchronizeTables reserves the tables it
// will write (waiting while another transaction holds one). Dispose without Commit rolls
// back; both the engine's errors and argument errors are thrown. Opening may block on
// disk; GetTransaction may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnel/Bytes.h"

namespace voice {

using quarnel::Bytes;

struct MemoryStoreConfig {
  std::filesystem::path folder;                 // the database folder
  int dense = 100;                              // the vector layer's Dense
  std::string inMemoryTablesPattern = "mem_*";  // tables kept in memory, not on disk
};

using VectorItem = std::pair<Bytes, std::vector<double>>;  // external id, vector

class IMemoryTransaction {
 public:
  virtual ~IMemoryTransaction() = default;
  // False: values are read together with their keys.
  virtual void SetValuesLazyLoadingIsOn(bool on) = 0;
  virtual void SynchronizeTables(const std::vector<std::string>& tables) = 0;
  virtual uint64_t Count(const std::string& table) = 0;
  virtual void Insert(const std::string& table, const Bytes& key, const std::string& value) = 0;
  // The text value of `key`, or nothing when the key is absent.
  virtual std::optional<std::string> Select(const std::string& table, const Bytes& key) = 0;
  virtual void VectorsInsert(const std::string& table, const std::vector<VectorItem>& items,
                             bool deferredIndexing) = 0;
  // External ids of the `count` stored vectors nearest to `query`, nearest first.
  virtual std::vector<Bytes> VectorsSearchSimilar(const std::string& table,
                                                  const std::vector<double>& query, int count) = 0;
  virtual void RemoveAllKeys(const std::string& table, bool withFileRecreation) = 0;
  virtual void Commit() = 0;
  virtual void Dispose() = 0;
};

class IMemoryStore {
 public:
  virtual ~IMemoryStore() = default;
  virtual std::unique_ptr<IMemoryTransaction> GetTransaction() = 0;
};

// Opens the store for a configuration; throws when the folder cannot be opened (another
// process holds it, it cannot be written). Null: run without long-term memory.
using MemoryStoreOpener = std::function<std::shared_ptr<IMemoryStore>(const MemoryStoreConfig&)>;

// The app's store for a configuration: the engine on disk (EngineMemoryStore.h).
std::shared_ptr<IMemoryStore> OpenMemoryStore(const MemoryStoreConfig& config);
// Opens nothing: a scene without long-term memory (its turns send no embedding requests).
inline std::shared_ptr<IMemoryStore> OpenNoMemoryStore(const MemoryStoreConfig&) { return nullptr; }

// Everything in process memory. One writer at a time (SynchronizeTables takes the writer
// lock until the transaction ends); a commit publishes all its writes at once. Similarity
// is the dot product, nearest by |1 - dot product|, ties in the order of storing; the
// search is exact. `failAt`, when set, is called with each step's name ("Insert",
// "VectorsInsert", "Commit", ...) before the step, so tests can make one fail.
class InMemoryMemoryStore final : public IMemoryStore {
 public:
  std::unique_ptr<IMemoryTransaction> GetTransaction() override;

  std::function<void(const std::string& step)> failAt;

  // Committed state, for tests.
  size_t CommittedCount(const std::string& table) const;

 private:
  class Transaction;
  struct Vectors {
    std::map<Bytes, std::vector<double>> byId;
    std::vector<Bytes> order;  // storing order of the ids in byId
  };

  mutable std::mutex state_;
  std::map<std::string, std::map<Bytes, std::string>> texts_;
  std::map<std::string, Vectors> vectors_;
  std::mutex writer_;
};

}  // namespace voice
