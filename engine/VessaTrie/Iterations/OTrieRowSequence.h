// A lazily produced sequence of OTrieRow: what every ordered scan of a trie returns.
//
// The sequence keeps only what its scan needs to start (root, bounds, flags);
// nothing is read until the first item is asked for (begin()). Each begin() starts
// a new walk from the same root, so enumerating twice walks twice. An enumeration
// reads one row per step; dropping its iterators ends the walk and frees it.
// A read failure ends that enumeration and reaches the caller unchanged.
// One enumeration belongs to one thread; copies of an iterator share its walk.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "VessaTrie/OTrieRow.h"

namespace quarnel {

// One walk in progress.
class IOTrieRowCursor {
 public:
  virtual ~IOTrieRowCursor() = default;
  // The next row, or none once the walk is over.
  virtual std::optional<OTrieRow> Next() = 0;
};

class OTrieRowSequence {
 public:
  using CursorFactory = std::function<std::unique_ptr<IOTrieRowCursor>()>;

  // The empty sequence.
  OTrieRowSequence() = default;
  explicit OTrieRowSequence(CursorFactory factory) : factory_(std::move(factory)) {}

  class iterator {
   public:
    using iterator_concept = std::input_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = OTrieRow;
    using difference_type = std::ptrdiff_t;
    using reference = OTrieRow&;

    iterator() = default;
    OTrieRow& operator*() const { return *state_->current; }
    OTrieRow* operator->() const { return &*state_->current; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) {
      return !it.state_ || !it.state_->current;
    }

   private:
    friend class OTrieRowSequence;
    struct State {
      std::unique_ptr<IOTrieRowCursor> cursor;
      std::optional<OTrieRow> current;
    };
    explicit iterator(std::unique_ptr<IOTrieRowCursor> cursor);
    std::shared_ptr<State> state_;
  };

  // Starts a walk and reads its first row.
  iterator begin() const;
  std::default_sentinel_t end() const { return {}; }

  // Starts a walk to be pulled row by row; never none.
  std::unique_ptr<IOTrieRowCursor> OpenCursor() const;
  // Every row of one walk (tests and small scans).
  std::vector<OTrieRow> ToVector() const;

 private:
  CursorFactory factory_;
};

}  // namespace quarnel
