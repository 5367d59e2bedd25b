/*
 * Adapts the storage engine to the memory store interfaces. The constructor opens the engine with
 * a configuration translated from MemoryStoreConfig, and GetTransaction wraps each engine
 * transaction in an object that forwards the calls and converts types where the two sides differ.
 * A standard exception while opening becomes a runtime_error that spells out its causes; errors of
 * later calls pass through unchanged.
 */
#include "GameAsset/Scripts/Manager/EngineMemoryStore.h"

#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace voice {

// Owns one engine transaction, moved in by GetTransaction and held as long as the wrapper lives.
class EngineMemoryStore::Transaction final : public IMemoryTransaction {
 public:
  explicit Transaction(quarnel::Transaction t) : t_(std::move(t)) {}

  void SetValuesLazyLoadingIsOn(bool on) override {
    t_.ValuesLazyLoadingIsOn(on ? quarnel::ValuesLoading::Lazy : quarnel::ValuesLoading::Eager);
  }
  void SynchronizeTables(const std::vector<std::string>& tables) override {
    t_.SynchronizeTables(tables);
  }
  uint64_t Count(const std::string& table) override { return t_.Count(table); }
  void Insert(const std::string& table, const Bytes& key, const std::string& value) override {
    t_.Insert(table, key, value);
  }
  std::optional<std::string> Select(const std::string& table, const Bytes& key) override {
    // Reading the value as optional tells two cases apart: a missing row gives nullopt, while a
    // row holding a null value gives an empty text.
    auto row = t_.Select<Bytes, std::optional<std::string>>(table, key);
    if (!row.Exists()) return std::nullopt;
    return row.Value().value_or(std::string());
  }
  void VectorsInsert(const std::string& table, const std::vector<VectorItem>& items,
                     bool deferredIndexing) override {
    // The span views the caller's items without copying them, which compiles only while VectorItem
    // is the engine's own VectorPair type.
    t_.VectorsInsert(table, std::span<const quarnel::VectorPair>(items), deferredIndexing);
  }
  std::vector<Bytes> VectorsSearchSimilar(const std::string& table,
                                          const std::vector<double>& query, int count) override {
    std::vector<Bytes> out;
    if (count <= 0) return out;  // the index would read 0 as its default of 100
    for (const Bytes& id : t_.VectorsSearchSimilar(table, query, count)) out.push_back(id);
    return out;
  }
  void RemoveAllKeys(const std::string& table, bool withFileRecreation) override {
    t_.RemoveAllKeys(table, withFileRecreation);
  }
  void Commit() override { t_.Commit(); }
  void Dispose() override { t_.Dispose(); }

 private:
  quarnel::Transaction t_;
};

quarnel::QuarnelConfiguration EngineMemoryStore::EngineConfiguration(
    const MemoryStoreConfig& config) {
  quarnel::QuarnelConfiguration c;
  c.QuarnelDataFolderName = config.folder.string();
  c.Storage = quarnel::StorageConfiguration::eStorage::DISK;
  c.VectorLayerConfig.Dense = config.dense;
  c.AlternativeTablesLocations.emplace_back(config.inMemoryTablesPattern, "");
  return c;
}

namespace {

// The engine's error with the causes it wraps: "folder failed: <why>".
std::string WithCauses(const std::exception& e) {
  std::string text = e.what();
  const auto* q = dynamic_cast<const quarnel::QuarnelException*>(&e);
  std::exception_ptr inner = q != nullptr ? q->innerException() : nullptr;
  // The bound ends the walk even on a very long or circular chain; at most 8 causes are added.
  for (int depth = 0; inner && depth < 8; ++depth) {
    try {
      // An exception_ptr can be examined only by throwing it again. The engine's type must be
      // caught before std::exception, its base, or the causes below it would be lost.
      std::rethrow_exception(inner);
    } catch (const quarnel::QuarnelException& next) {
      text += std::string(": ") + next.what();
      inner = next.innerException();
    } catch (const std::exception& next) {
      if (*next.what() != '\0') text += std::string(": ") + next.what();
      inner = nullptr;
    } catch (...) {
      inner = nullptr;
    }
  }
  return text;
}

// Flattens the chain into one message, so a caller that reads only what() still learns the root
// cause.
std::unique_ptr<quarnel::QuarnelEngine> OpenEngine(const MemoryStoreConfig& config) {
  try {
    return std::make_unique<quarnel::QuarnelEngine>(EngineMemoryStore::EngineConfiguration(config));
  } catch (const std::exception& e) {
    throw std::runtime_error(WithCauses(e));
  }
}

}  // namespace

EngineMemoryStore::EngineMemoryStore(const MemoryStoreConfig& config)
    : engine_(OpenEngine(config)) {}

EngineMemoryStore::~EngineMemoryStore() = default;

std::unique_ptr<IMemoryTransaction> EngineMemoryStore::GetTransaction() {
  return std::make_unique<Transaction>(engine_->GetTransaction());
}

// Throws when the engine cannot be opened, so the returned pointer is never null.
std::shared_ptr<IMemoryStore> OpenMemoryStore(const MemoryStoreConfig& config) {
  return std::make_shared<EngineMemoryStore>(config);
}

}  // namespace voice
