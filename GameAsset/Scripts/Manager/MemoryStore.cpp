/*
 * Keeps texts and vectors in process memory behind the transaction interface. A transaction
 * buffers its writes in maps of its own, and Commit moves them into the store's maps under the
 * state lock; Dispose drops whatever was not committed. Two locks split the work: the writer lock
 * is held from SynchronizeTables to Dispose and gates the writes, while the state lock is held
 * briefly for access to committed data. Calls go SynchronizeTables, writes, Commit, Dispose;
 * reading needs no reservation.
 */
#include "GameAsset/Scripts/Manager/MemoryStore.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace voice {

namespace {

// Grouped as the engine's vector layer adds, so equal inputs rank alike in both stores.
double Dot(const std::vector<double>& x, const std::vector<double>& y) {
  // A longer `y` is accepted and its extra numbers are ignored; a shorter one would be read past
  // its end.
  if (y.size() < x.size()) throw std::invalid_argument("vector shorter than the stored vectors");
  double sum = 0;
  size_t i = 0;
  // Floating-point sums depend on grouping, so the order is part of the result: seven numbers go
  // as one group of four, one pair and one single.
  for (; i + 4 <= x.size(); i += 4) {
    sum = (sum + (x[i] * y[i] + x[i + 1] * y[i + 1])) + (x[i + 2] * y[i + 2] + x[i + 3] * y[i + 3]);
  }
  for (; i + 2 <= x.size(); i += 2) sum = sum + (x[i] * y[i] + x[i + 1] * y[i + 1]);
  if (i < x.size()) sum = sum + x[i] * y[i];
  return sum;
}

}  // namespace

class InMemoryMemoryStore::Transaction final : public IMemoryTransaction {
 public:
  explicit Transaction(InMemoryMemoryStore& store) : store_(store) {}
  ~Transaction() override { Dispose(); }

  void SetValuesLazyLoadingIsOn(bool) override {}

  void SynchronizeTables(const std::vector<std::string>& tables) override {
    Step("SynchronizeTables");
    if (tables.empty()) throw std::invalid_argument("no tables to reserve");
    // One lock covers the whole store, whatever tables are named. A second call keeps the lock
    // already held, since locking a std::mutex twice on one thread is undefined.
    if (!writer_.owns_lock()) writer_ = std::unique_lock(store_.writer_);
  }

  uint64_t Count(const std::string& table) override {
    Step("Count");
    std::lock_guard lock(store_.state_);
    uint64_t n = 0;
    if (auto it = store_.texts_.find(table); it != store_.texts_.end()) n = it->second.size();
    // Only buffered keys that are new add to the count: three committed rows plus one overwrite
    // and one new key give 4.
    for (const auto& [key, value] : texts_[table]) {
      (void)value;
      if (!store_.texts_[table].contains(key)) ++n;
    }
    return n;
  }

  void Insert(const std::string& table, const Bytes& key, const std::string& value) override {
    Step("Insert");
    RequireReserved();
    texts_[table][key] = value;
  }

  std::optional<std::string> Select(const std::string& table, const Bytes& key) override {
    Step("Select");
    if (auto t = texts_.find(table); t != texts_.end()) {
      if (auto it = t->second.find(key); it != t->second.end()) return it->second;
    }
    std::lock_guard lock(store_.state_);
    auto t = store_.texts_.find(table);
    if (t == store_.texts_.end()) return std::nullopt;
    auto it = t->second.find(key);
    if (it == t->second.end()) return std::nullopt;
    return it->second;
  }

  void VectorsInsert(const std::string& table, const std::vector<VectorItem>& items,
                     bool) override {
    Step("VectorsInsert");
    RequireReserved();
    for (const auto& item : items) vectors_[table].push_back(item);
  }

  std::vector<Bytes> VectorsSearchSimilar(const std::string& table,
                                          const std::vector<double>& query, int count) override {
    Step("VectorsSearchSimilar");
    std::vector<std::pair<double, size_t>> ranked;
    std::vector<Bytes> ids;
    {
      std::lock_guard lock(store_.state_);
      auto t = store_.vectors_.find(table);
      // Checked before the cast below, where a negative `count` would turn into a huge limit.
      if (t == store_.vectors_.end() || count <= 0) return {};
      for (const Bytes& id : t->second.order) {
        // `ids.size()` is read before the push, so it is the index this id is about to get.
        ranked.emplace_back(std::fabs(1 - Dot(t->second.byId.at(id), query)), ids.size());
        ids.push_back(id);
      }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Bytes> out;
    for (size_t i = 0; i < ranked.size() && out.size() < static_cast<size_t>(count); ++i) {
      out.push_back(ids[ranked[i].second]);
    }
    return out;
  }

  void RemoveAllKeys(const std::string& table, bool) override {
    Step("RemoveAllKeys");
    RequireReserved();
    // Emptying by recreating the table does not wait for a commit.
    texts_.erase(table);
    vectors_.erase(table);
    std::lock_guard lock(store_.state_);
    // The committed rows go at once, so Dispose cannot bring them back.
    store_.texts_.erase(table);
    store_.vectors_.erase(table);
  }

  void Commit() override {
    Step("Commit");
    std::lock_guard lock(store_.state_);
    for (auto& [table, rows] : texts_) {
      for (auto& [key, value] : rows) store_.texts_[table][key] = std::move(value);
    }
    for (auto& [table, items] : vectors_) {
      Vectors& v = store_.vectors_[table];
      for (auto& [id, vector] : items) {
        // An id stored again gets the new vector but keeps its place in the order that breaks
        // ties.
        if (!v.byId.contains(id)) v.order.push_back(id);
        v.byId[id] = std::move(vector);
      }
    }
    // The values were moved out, so a second Commit must find nothing to publish. The writer lock
    // stays held until Dispose.
    texts_.clear();
    vectors_.clear();
  }

  void Dispose() override {
    texts_.clear();
    vectors_.clear();
    if (writer_.owns_lock()) writer_.unlock();
  }

 private:
  void Step(const std::string& name) {
    if (store_.failAt) store_.failAt(name);
  }
  void RequireReserved() const {
    if (!writer_.owns_lock()) throw std::logic_error("write without reserved tables");
  }

  InMemoryMemoryStore& store_;
  std::unique_lock<std::mutex> writer_;
  std::map<std::string, std::map<Bytes, std::string>> texts_;
  std::map<std::string, std::vector<VectorItem>> vectors_;
};

std::unique_ptr<IMemoryTransaction> InMemoryMemoryStore::GetTransaction() {
  return std::make_unique<Transaction>(*this);
}

size_t InMemoryMemoryStore::CommittedCount(const std::string& table) const {
  std::lock_guard lock(state_);
  auto t = texts_.find(table);
  return t == texts_.end() ? 0 : t->second.size();
}

}  // namespace voice
