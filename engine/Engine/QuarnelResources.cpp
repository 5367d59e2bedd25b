#include <algorithm>
#include <atomic>
#include <cassert>
#include <deque>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

#include "Engine/EngineAccess.h"
#include "Engine/ResourceStore.h"
#include "Utils/Concurrency/DbReaderWriterLock.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace {

using Settings = QuarnelResources::Settings;

// Rows one SelectStartsWith batch reads under the lock before it yields them.
constexpr size_t kWalkBatchRows = 64;
constexpr std::string_view kTrieName = "QuarnelResources";

std::string Combine(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return (std::filesystem::path(folder) / name).string();
}

// "u" + name: the cache key and, as bytes, the stored key.
std::string KeyOf(std::string_view name) {
  std::string key;
  key.reserve(name.size() + 1);
  key += 'u';
  key += name;
  return key;
}

NBytes StoredKey(std::string_view key) { return Bytes(key.begin(), key.end()); }

bool StartsWith(const NBytes& key, const Bytes& prefix) {
  return key && key->size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), key->begin());
}

// A row's value; a key that is a prefix of another key may come without it.
NBytes ValueOf(OTrieRow& row, const TrieView& view) {
  return row.ValueIsReadOut ? row.Value : row.GetFullValue(!view.IsWriter());
}

QuarnelException Concerning(std::string_view place) {
  return QuarnelException::Throw(eQuarnelExceptions::QUARNEL_RESOURCES_CONCERNING, place,
                                 std::current_exception());
}

}  // namespace

struct QuarnelResources::Impl {
  // What the cache knows of one key. A null value: the value is null or the resource is
  // known to be absent.
  struct CacheEntry {
    NBytes value;
    bool fileHolds = false;  // the file holds exactly these bytes (or, for null, nothing else)
  };
  // A cache change a write makes once its commit has succeeded.
  struct CacheChange {
    std::string key;
    NBytes value;
    bool fileHolds;
  };

  Impl(const std::string& mainFolder, StorageConfiguration& configuration,
       const TableStorageFactory& factory) {
    TableToOpen table;
    table.fileName = Combine(mainFolder, TableFileName);
    table.tableName = kTrieName;
    table.internalTable = true;
    OTrie_ = OpenTableTrie(factory, table, configuration);
  }

  // ---- writes (write mode)

  void InsertOne(const std::string& key, const NBytes& bytes, const Settings& s) {
    DbReaderWriterLock::WriteGuard guard(_sync);
    std::vector<CacheChange> changes;
    if (!Unchanged(key, bytes, s, changes)) {
      if (s.HoldOnDisk) {
        WriteToFile(s, [&](OTrie& trie) { trie.Add(StoredKey(key), bytes); });
      }
      changes.push_back({key, bytes, s.HoldOnDisk});
    }
    Apply(changes, s);
  }

  void InsertBatch(const std::map<std::string, NBytes>& resources, const Settings& s) {
    DbReaderWriterLock::WriteGuard guard(_sync);
    std::vector<CacheChange> changes;
    auto addAll = [&](OTrie* trie) {
      for (const auto& [name, bytes] : resources) {  // ascending names
        if (name.empty()) continue;
        std::string key = KeyOf(name);
        if (Unchanged(key, bytes, s, changes)) continue;
        if (trie) trie->Add(StoredKey(key), bytes);
        changes.push_back({std::move(key), bytes, s.HoldOnDisk});
      }
    };
    if (s.HoldOnDisk) {
      WriteToFile(s, [&](OTrie& trie) { addAll(&trie); });
    } else {
      addAll(nullptr);
    }
    Apply(changes, s);
  }

  void RemoveKeys(const std::vector<std::string>& keys) {
    DbReaderWriterLock::WriteGuard guard(_sync);
    OTrie& trie = Trie();
    {
      std::unique_lock cache(cacheLock_);
      for (const std::string& key : keys) _d.erase(key);
    }
    // The cache entries go first: should the file keep a value, the next Select reads it.
    WriteToFile(Settings{}, [&](OTrie&) {
      for (const std::string& key : keys) trie.Remove(StoredKey(key));
    });
  }

  // ---- reads

  // The cached entry: a hit takes only the cache's shared lock.
  std::optional<NBytes> Cached(const std::string& key) {
    std::shared_lock cache(cacheLock_);
    auto it = _d.find(key);
    if (it == _d.end()) return std::nullopt;
    return it->second.value;
  }

  // The value of a key the cache missed, in write mode: the cache again (another thread may
  // have filled it), else the file.
  NBytes ReadThrough(const std::string& key, const Settings& s) {
    assert(_sync.IsWriteLockHeld());
    if (auto it = _d.find(key); it != _d.end()) return it->second.value;
    const TrieView view = TrieView::Writer();
    OTrieRow row = Trie().GetKey(StoredKey(key), view, ValuesLoading::Eager);
    NBytes value = row.Exists() ? ValueOf(row, view) : std::nullopt;
    if (s.HoldInMemory) {
      std::unique_lock cache(cacheLock_);
      _d[key] = CacheEntry{value, true};
    }
    return value;
  }

  // One batch of a walk: up to kWalkBatchRows rows after `after` (from the start when none)
  // with their values, cached ones from the cache. Upgradeable mode, so that no writer runs
  // between reading a value and caching it.
  std::vector<std::pair<std::string, NBytes>> ReadWalkBatch(const Bytes& prefix,
                                                            const NBytes& after, const Settings& s,
                                                            bool& finished) {
    DbReaderWriterLock::UpgradeableGuard guard(_sync);
    OTrie& trie = Trie();
    OTrieRowSequence rows;
    const TrieView view = TrieView::Committed();
    if (s.SortingAscending) {
      rows = after ? trie.IterateForwardStartFrom(after, false, view, ValuesLoading::Lazy)
                   : trie.IterateForwardStartsWith(prefix, view, ValuesLoading::Lazy);
    } else {
      rows = after ? trie.IterateBackwardStartFrom(after, false, view, ValuesLoading::Lazy)
                   : trie.IterateBackwardStartsWith(prefix, view, ValuesLoading::Lazy);
    }
    std::vector<std::pair<std::string, NBytes>> batch;
    std::vector<CacheChange> fills;
    finished = true;
    for (OTrieRow& row : rows) {
      // Keys of one prefix are contiguous in either order: the first other key ends it.
      if (!StartsWith(row.Key, prefix)) break;
      std::string key(row.Key->begin(), row.Key->end());
      NBytes value;
      if (auto it = _d.find(key); it != _d.end()) {
        value = it->second.value;
      } else {
        value = ValueOf(row, view);
        if (s.HoldInMemory) fills.push_back({key, value, true});
      }
      batch.emplace_back(std::move(key), std::move(value));
      if (batch.size() == kWalkBatchRows) {
        finished = false;
        break;
      }
    }
    if (!fills.empty()) {
      DbReaderWriterLock::WriteGuard write(_sync);
      std::unique_lock cache(cacheLock_);
      for (CacheChange& f : fills) _d[f.key] = CacheEntry{std::move(f.value), f.fileHolds};
    }
    return batch;
  }

  void Dispose() noexcept {
    try {
      DbReaderWriterLock::WriteGuard guard(_sync);
      int32_t notYet = 0;
      if (!disposed.compare_exchange_strong(notYet, 1)) return;
      OTrie_->Dispose();
    } catch (...) {
      // Closing is best effort: the trie is marked not operable before it lets go.
    }
  }

  // The trie, for a call that needs the file.
  OTrie& Trie() {
    if (disposed.load() != 0) throw std::runtime_error(kResourcesDisposed);
    return *OTrie_;
  }

  std::shared_ptr<OTrie> OTrie_;
  std::atomic<int32_t> disposed{0};
  // _sync orders the writers and guards every use of the trie. The cache map changes only
  // while _sync is held for writing, and then also under cacheLock_ exclusive, so that a cache
  // hit needs no more than cacheLock_ shared: hits on many threads run side by side without
  // passing through _sync's internal mutex.
  std::unordered_map<std::string, CacheEntry> _d;
  std::shared_mutex cacheLock_;
  DbReaderWriterLock _sync;
  const Settings _defaultSetting{};

 private:
  // Whether an insert of `bytes` under `key` changes nothing that `s` asks for (with
  // InsertWithVerification): the cache holds the bytes and, when they are to be on disk, knows
  // the file has them too; or the file has them, which the cache may then learn.
  bool Unchanged(const std::string& key, const NBytes& bytes, const Settings& s,
                 std::vector<CacheChange>& changes) {
    if (!s.InsertWithVerification) return false;
    if (auto it = _d.find(key); it != _d.end() && it->second.value == bytes) {
      if (it->second.fileHolds || !s.HoldOnDisk) {
        changes.push_back({key, bytes, it->second.fileHolds});  // dropped when not held
        return true;
      }
    }
    if (!s.HoldOnDisk) return false;
    const TrieView view = TrieView::Writer();
    OTrieRow row = Trie().GetKey(StoredKey(key), view, ValuesLoading::Eager);
    if (!row.Exists() || ValueOf(row, view) != bytes) return false;
    changes.push_back({key, bytes, true});
    return true;
  }

  // Runs `write` on the trie and commits; on any failure every uncommitted change is rolled
  // back, so the next commit cannot carry it. FastUpdates appends for the time of the write.
  template <class Write>
  void WriteToFile(const Settings& s, Write&& write) {
    OTrie& trie = Trie();
    struct OverWriteRestore {
      OTrie& trie;
      bool before;
      ~OverWriteRestore() { trie.OverWriteIsAllowed.store(before); }
    } restore{trie, trie.OverWriteIsAllowed.load()};
    if (s.FastUpdates) trie.OverWriteIsAllowed.store(false);
    try {
      write(trie);
      trie.Commit();
    } catch (...) {
      try {
        trie.RollBack();
      } catch (...) {
        // The trie is now not operable and says so on every later call.
      }
      throw;
    }
  }

  // The cache after a successful write: entries the call may hold, or none where it may not
  // (an older cached value must not outlive a write that does not cache).
  void Apply(std::vector<CacheChange>& changes, const Settings& s) {
    assert(_sync.IsWriteLockHeld());
    std::unique_lock cache(cacheLock_);
    for (CacheChange& c : changes) {
      if (s.HoldInMemory) {
        _d[c.key] = CacheEntry{std::move(c.value), c.fileHolds};
      } else {
        _d.erase(c.key);
      }
    }
  }
};

namespace {

class PrefixWalk final : public QuarnelResources::Walk {
 public:
  PrefixWalk(std::shared_ptr<QuarnelResources::Impl> impl, std::string_view prefix,
             const Settings& s)
      : impl_(std::move(impl)),
        prefix_(*StoredKey(KeyOf(prefix))),
        settings_(s),
        finished_(prefix.empty()) {}

  std::optional<std::pair<std::string, NBytes>> Next() override {
    if (rows_.empty() && !finished_) {
      auto batch = impl_->ReadWalkBatch(prefix_, after_, settings_, finished_);
      if (!batch.empty()) after_ = StoredKey(batch.back().first);
      for (auto& row : batch) rows_.push_back(std::move(row));
    }
    if (rows_.empty()) return std::nullopt;
    auto row = std::move(rows_.front());
    rows_.pop_front();
    row.first.erase(0, 1);  // the "u"
    return row;
  }

 private:
  std::shared_ptr<QuarnelResources::Impl> impl_;
  const Bytes prefix_;
  const Settings settings_;
  bool finished_;
  NBytes after_;
  std::deque<std::pair<std::string, NBytes>> rows_;
};

}  // namespace

// ---- the public face

QuarnelResources::QuarnelResources(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

QuarnelResources::~QuarnelResources() { Dispose(); }

void QuarnelResources::InsertBytes(std::string_view resourceName, NBytes value,
                                   std::optional<Settings> resourceSettings) {
  if (resourceName.empty()) return;
  try {
    impl_->InsertOne(KeyOf(resourceName), value, resourceSettings.value_or(impl_->_defaultSetting));
  } catch (...) {
    throw Concerning("in Insert");
  }
}

void QuarnelResources::Insert(const std::map<std::string, NBytes>& resources,
                              std::optional<Settings> resourceSettings) {
  if (resources.empty()) return;
  try {
    impl_->InsertBatch(resources, resourceSettings.value_or(impl_->_defaultSetting));
  } catch (...) {
    throw Concerning("in Insert batch");
  }
}

void QuarnelResources::Remove(std::string_view resourceName) {
  if (resourceName.empty()) return;
  try {
    impl_->RemoveKeys({KeyOf(resourceName)});
  } catch (...) {
    throw Concerning("in Remove");
  }
}

void QuarnelResources::Remove(const std::vector<std::string>& resourcesNames) {
  std::vector<std::string> keys;
  for (const std::string& name : resourcesNames) {
    if (!name.empty()) keys.push_back(KeyOf(name));
  }
  if (keys.empty()) return;
  try {
    impl_->RemoveKeys(keys);
  } catch (...) {
    throw Concerning("in Remove batch");
  }
}

NBytes QuarnelResources::SelectBytes(std::string_view resourceName,
                                     std::optional<Settings> resourceSettings) {
  if (resourceName.empty()) return std::nullopt;
  const std::string key = KeyOf(resourceName);
  const Settings s = resourceSettings.value_or(impl_->_defaultSetting);
  try {
    if (auto hit = impl_->Cached(key)) return std::move(*hit);
    try {
      DbReaderWriterLock::WriteGuard guard(impl_->_sync);
      return impl_->ReadThrough(key, s);
    } catch (...) {
      throw Concerning("in Select 1");
    }
  } catch (...) {
    throw Concerning("in Select 2");
  }
}

std::map<std::string, NBytes> QuarnelResources::SelectBytes(
    const std::vector<std::string>& resourcesNames, std::optional<Settings> resourceSettings) {
  std::map<std::string, NBytes> out;
  const Settings s = resourceSettings.value_or(impl_->_defaultSetting);
  try {
    std::vector<std::string> misses;
    {
      std::shared_lock cache(impl_->cacheLock_);
      for (const std::string& name : resourcesNames) {
        if (name.empty() || out.count(name)) continue;
        auto it = impl_->_d.find(KeyOf(name));
        if (it != impl_->_d.end()) {
          out.emplace(name, it->second.value);
        } else {
          out.emplace(name, std::nullopt);
          misses.push_back(name);
        }
      }
    }
    if (misses.empty()) return out;
    std::sort(misses.begin(), misses.end());
    try {
      DbReaderWriterLock::WriteGuard guard(impl_->_sync);
      for (const std::string& name : misses) out[name] = impl_->ReadThrough(KeyOf(name), s);
    } catch (...) {
      throw Concerning("in Select 1");
    }
  } catch (...) {
    throw Concerning("in Select 2");
  }
  return out;
}

std::unique_ptr<QuarnelResources::Walk> QuarnelResources::OpenWalk(
    const std::shared_ptr<Impl>& impl, std::string_view prefix,
    std::optional<Settings> resourceSettings) {
  return std::make_unique<PrefixWalk>(impl, prefix,
                                      resourceSettings.value_or(impl->_defaultSetting));
}

void QuarnelResources::Dispose() noexcept {
  if (impl_) impl_->Dispose();
}

bool QuarnelResources::Disposed() const { return impl_->disposed.load() != 0; }

std::unique_ptr<QuarnelResources> OpenQuarnelResources(const std::string& mainFolder,
                                                       StorageConfiguration& configuration,
                                                       TableStorageFactory storage) {
  if (!storage) storage = DefaultTableStorage;
  return std::make_unique<QuarnelResources>(
      std::make_shared<QuarnelResources::Impl>(mainFolder, configuration, storage));
}

namespace {

class EngineResources final : public IResourceStore {
 public:
  explicit EngineResources(std::unique_ptr<QuarnelResources> store) : store_(std::move(store)) {}
  void Dispose() noexcept override { store_->Dispose(); }
  QuarnelResources* Store() noexcept override { return store_.get(); }

 private:
  std::unique_ptr<QuarnelResources> store_;
};

}  // namespace

std::unique_ptr<IResourceStore> OpenEngineResources(QuarnelEngine& engine) {
  return std::make_unique<EngineResources>(
      OpenQuarnelResources(engine.MainFolder(), EngineAccess::Configuration(engine),
                           EngineAccess::TableStorage(engine)));
}

}  // namespace quarnel
