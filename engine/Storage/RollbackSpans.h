// The rollback cache: which spans of the data file have their committed bytes
// saved in the rollback file this cycle, and where.
//
// Spans are disjoint; a later overwrite that reaches past saved spans saves only
// its uncovered parts (as new records), so every committed byte is saved at
// most once and before it is first overwritten. Not locked: the owning storage
// serialises changes and guards readers.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace quarnel {

class RollbackSpans {
 public:
  struct Span {
    int64_t length;
    int64_t savedAt;  // position of the saved bytes in the rollback file
  };
  struct Range {
    int64_t offset;
    int64_t length;
  };

  // The parts of [offset, offset + length) that no saved span covers, ascending.
  std::vector<Range> Uncovered(int64_t offset, int64_t length) const;
  // Records a span; it must not overlap a saved one.
  void Add(int64_t offset, int64_t length, int64_t savedAt);

  // Calls f(spanOffset, span) for every saved span meeting [offset, offset + length).
  template <typename F>
  void ForEachOverlap(int64_t offset, int64_t length, F&& f) const {
    if (length <= 0 || spans_.empty()) return;
    auto it = spans_.upper_bound(offset);
    if (it != spans_.begin()) --it;
    for (; it != spans_.end() && it->first < offset + length; ++it) {
      if (it->first + it->second.length > offset) f(it->first, it->second);
    }
  }

  const std::map<int64_t, Span>& All() const { return spans_; }
  bool Empty() const { return spans_.empty(); }
  void Clear() { spans_.clear(); }

 private:
  std::map<int64_t, Span> spans_;
};

}  // namespace quarnel
