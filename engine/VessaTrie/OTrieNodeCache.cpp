/*
 * Keeps parsed node lines in 64 shards, each with its own lock, map, clock and byte count. Find
 * serves a line under a shared lock when generation and file set match, while File adds or
 * replaces one and then evicts down to the shard's share of the capacity. The writer calls
 * Rewritten before a commit and Published after it, and the marks left in between limit how long a
 * line filed by a concurrent reader counts as valid.
 */
#include "VessaTrie/OTrieNodeCache.h"

#include <mutex>

namespace quarnel {

namespace {

int64_t CostOf(const OTrieNodeCache::Line& line) {
  // The line, its kids and what the maps and the clock spend on it.
  return static_cast<int64_t>(sizeof(OTrieNodeCache::Line)) +
         int64_t{line.kids.Count()} * static_cast<int64_t>(sizeof(OTrieKidsInNode::Entry)) +
         (line.at ? 512 : 0) + 96;
}

}  // namespace

// Without capacity there are no shards at all, so ShardOf may be called only after Enabled() has
// been checked.
OTrieNodeCache::OTrieNodeCache(int64_t capacityBytes)
    : capacity_(capacityBytes > 0 ? capacityBytes : 0), shards_(capacity_ > 0 ? kShards : 0) {}

OTrieNodeCache::Shard& OTrieNodeCache::ShardOf(uint64_t offset) const {
  // Lines sit apart by dozens of bytes at least: mix the bits so neighbours spread.
  const uint64_t h = (offset * 0x9E3779B97F4A7C15ull) >> 58;
  // The shift leaves the top six bits, 0 to 63, one value for each shard.
  return shards_[h % kShards];
}

std::shared_ptr<const OTrieNodeCache::Line> OTrieNodeCache::Find(uint64_t offset,
                                                                 uint64_t generation,
                                                                 uint64_t fileSet) const {
  if (!Enabled()) return nullptr;
  const Shard& s = ShardOf(offset);
  std::shared_lock<std::shared_mutex> g(s.lock);
  auto it = s.entries.find(offset);
  if (it == s.entries.end()) return nullptr;
  const Entry& e = it->second;
  if (e.fileSet != fileSet || generation < e.from || generation > e.to) return nullptr;
  // Testing before storing spares readers of a hot line from writing to the same memory on every
  // hit.
  if (!e.used.load(std::memory_order_relaxed)) e.used.store(true, std::memory_order_relaxed);
  return e.line;
}

void OTrieNodeCache::File(uint64_t offset, uint64_t generation, uint64_t fileSet,
                          std::shared_ptr<const Line> line) {
  if (!Enabled()) return;
  Shard& s = ShardOf(offset);
  std::unique_lock<std::shared_mutex> g(s.lock);
  // Read before Published cleared this shard's marks, or it would see them: see the header.
  if (generation < published_.load(std::memory_order_acquire)) return;
  uint64_t to = kOpen;
  // A reader at generation 7 that files a line marked to change at 8 gets a range ending at 7.
  if (auto p = s.pending.find(offset); p != s.pending.end() && generation < p->second) {
    to = p->second - 1;
  }
  const int64_t cost = CostOf(*line);
  auto [it, added] = s.entries.try_emplace(offset);
  Entry& e = it->second;
  if (added) {
    s.clock.push_back(offset);
    e.clock = std::prev(s.clock.end());
  } else {
    // A replaced line keeps its place in the clock; its old cost comes off before the new one is
    // added.
    s.bytes -= e.cost;
    bytes_.fetch_sub(e.cost, std::memory_order_relaxed);
  }
  e.line = std::move(line);
  e.from = generation;
  e.to = to;
  e.fileSet = fileSet;
  e.cost = cost;
  e.used.store(false, std::memory_order_relaxed);
  s.bytes += cost;
  bytes_.fetch_add(cost, std::memory_order_relaxed);
  EvictFrom(s, capacity_ / static_cast<int64_t>(kShards));
}

// The caller holds the shard's exclusive lock. Passing a used line clears its flag, so the loop
// ends; a line costing more than the whole budget is evicted as well, even when just filed.
void OTrieNodeCache::EvictFrom(Shard& s, int64_t budget) {
  // Second chance: a line used since the hand last passed goes to the back once.
  while (s.bytes > budget && !s.clock.empty()) {
    const uint64_t offset = s.clock.front();
    auto it = s.entries.find(offset);
    if (it->second.used.exchange(false, std::memory_order_relaxed) && s.entries.size() > 1) {
      s.clock.splice(s.clock.end(), s.clock, s.clock.begin());
      continue;
    }
    s.bytes -= it->second.cost;
    bytes_.fetch_sub(it->second.cost, std::memory_order_relaxed);
    s.clock.pop_front();
    s.entries.erase(it);
  }
}

void OTrieNodeCache::Rewritten(uint64_t offset, uint64_t next) {
  if (!Enabled()) return;
  Shard& s = ShardOf(offset);
  std::unique_lock<std::shared_mutex> g(s.lock);
  s.pending[offset] = next;
  auto it = s.entries.find(offset);
  if (it != s.entries.end() && it->second.to >= next) {
    it->second.to = next - 1;
  }
}

void OTrieNodeCache::Published(uint64_t generation) {
  if (!Enabled()) return;
  // Stored before the marks are cleared: the other way round, a reader of an older generation
  // could find no mark and file its line with an open range.
  published_.store(generation, std::memory_order_release);
  for (Shard& s : shards_) {
    std::unique_lock<std::shared_mutex> g(s.lock);
    s.pending.clear();
  }
}

// Pending marks stay, so rewrites not yet published still limit lines filed afterwards.
void OTrieNodeCache::Clear() {
  for (Shard& s : shards_) {
    std::unique_lock<std::shared_mutex> g(s.lock);
    bytes_.fetch_sub(s.bytes, std::memory_order_relaxed);
    s.entries.clear();
    s.clock.clear();
    s.bytes = 0;
  }
}

}  // namespace quarnel
