// The parsed node lines of one trie's committed view, shared by its read roots (those
// that hold a commit), so that a point read parses a line once, not once per read.
//
// Validity: a line is filed with the generation range of the commits that have it,
// [from, to], and the file set it was read from; a reader of generation g on file set f
// is served only an entry whose range holds g on f. The writer, before the commit that
// makes generation n visible, calls Rewritten(offset, n) for every line it rewrote in
// place: the entry's range is closed at n - 1 and, until Published(n), a reader that
// files that offset gets a range that stops before n when it read an older generation.
// A reader of an older generation than the last published one files nothing (it cannot
// know how far its line lasts). A different file set (recreated or restored files) never
// matches. Nodes appended since a commit are unreachable from it, so nothing else can
// make an entry wrong.
//
// Bounded by bytes (a setting); least-recently-used lines go first, approximated by a
// second-chance clock so that a hit takes only a shared lock and sets a flag. Sharded
// by offset: readers on many threads meet only when they read lines of one shard, and
// then only on a shared lock. Any thread may call anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "VessaTrie/OTrieKidsInNode.h"

namespace quarnel {

class OTrieNodeCache {
 public:
  // One node line as read: immutable once filed.
  struct Line {
    explicit Line(uint16_t pointerLength) : kids(pointerLength) {}
    // Indexes the kids of a wide line by key byte, once they are parsed (a narrow line is
    // searched: deep narrow paths keep a few bytes per node).
    void Index() {
      const auto& entries = kids.Entries();
      if (entries.size() < kIndexedFrom) return;
      at = std::make_unique<uint16_t[]>(256);
      for (size_t i = 0; i < entries.size(); ++i) at[entries[i].key] = static_cast<uint16_t>(i + 1);
    }
    // The kid of key byte `byte`.
    OTrieKid Kid(uint8_t byte) const {
      if (!at) return kids.GetKid(byte);
      if (at[byte] == 0) {
        OTrieKid none;
        none.Val = byte;
        return none;
      }
      return OTrieKidsInNode::KidOf(kids.Entries()[at[byte] - 1]);
    }
    static constexpr size_t kIndexedFrom = 32;
    OTrieKidsInNode kids;
    int32_t slots = 0;               // the line's slots, reservations included
    bool none = true;                // a line of length 0: no kids
    std::unique_ptr<uint16_t[]> at;  // wide lines: key byte -> its entry in kids + 1; 0: none
  };
  static constexpr uint64_t kOpen = std::numeric_limits<uint64_t>::max();

  explicit OTrieNodeCache(int64_t capacityBytes);
  OTrieNodeCache(const OTrieNodeCache&) = delete;
  OTrieNodeCache& operator=(const OTrieNodeCache&) = delete;

  bool Enabled() const { return capacity_ > 0; }
  // The line at `offset` as generation `generation` of file set `fileSet` has it; none
  // when it is not filed for that generation.
  std::shared_ptr<const Line> Find(uint64_t offset, uint64_t generation, uint64_t fileSet) const;
  // Files a line read at `generation` of `fileSet` (see the header for when it is kept).
  void File(uint64_t offset, uint64_t generation, uint64_t fileSet,
            std::shared_ptr<const Line> line);
  // The writer rewrote the line at `offset` in place; the commit making `next` visible
  // publishes it.
  void Rewritten(uint64_t offset, uint64_t next);
  // The commit that made `generation` visible has ended (rollbacks need no call).
  void Published(uint64_t generation);
  void Clear();

  int64_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    std::shared_ptr<const Line> line;
    uint64_t from = 0, to = kOpen, fileSet = 0;
    int64_t cost = 0;
    std::list<uint64_t>::iterator clock;
    mutable std::atomic<bool> used{false};
  };
  struct Shard {
    mutable std::shared_mutex lock;
    std::unordered_map<uint64_t, Entry> entries;
    std::list<uint64_t> clock;                       // filing order; the hand is at the front
    std::unordered_map<uint64_t, uint64_t> pending;  // offset -> generation it changes at
    int64_t bytes = 0;
  };
  static constexpr size_t kShards = 64;

  Shard& ShardOf(uint64_t offset) const;
  void EvictFrom(Shard& shard, int64_t budget);

  const int64_t capacity_;
  mutable std::vector<Shard> shards_;
  std::atomic<uint64_t> published_{0};
  std::atomic<int64_t> bytes_{0};
};

}  // namespace quarnel
