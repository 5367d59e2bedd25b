// RowRange<K, V>: what every ordered scan of a transaction returns, a lazy C++20 input
// range of Row<K, V> usable in a range-for.
//
// The call captures its arguments only. Each begin() starts a new, independent enumeration:
// the table lookup, the read root, the key conversion and ValuesLazyLoadingIsOn are taken at
// that first advance, so one sequence can be walked any number of times, each time anew. An
// enumeration owns its walk (a merge owns every per-table walk): breaking off (dropping the
// iterators), an error or the end releases it. After an error or the end every further
// advance finds the end. Reset is not supported and raises.
//
// Bounds (the same rule as the trie walks): a start key of none or of no bytes is the empty
// key, the smallest of all, in both directions; a stop key of none counts as the empty key (an
// ascending range to it yields nothing, a descending one runs down to the smallest key); a
// prefix of none or of no bytes yields nothing. A start beyond the stop in the scan's
// direction yields no range rows.
//
// Lifetime: an enumeration advanced after its transaction's Dispose, or after the engine's,
// raises TRANSACTION_DOESNT_EXIST and reads nothing; so do its rows (Row.h). A walk in the
// committed view reads the one commit its read root holds, to its end, whatever is committed
// meanwhile (the bytes a later commit overwrites are kept in memory while the walk lives).
// Only on a storage that cannot hold a commit does a walk over which the table was committed
// raise "the table changed during the scan" at its next advance instead of yielding rows of
// two commits. A walk in the writer's view reads the transaction's own live table.
//
// One thread at a time per enumeration. An enumeration run on a thread other than the
// transaction's reads the committed view; the transaction must outlive that use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quarnel/Row.h"

namespace quarnel {

// How many rows lying just before the start of a range to yield first (the leading-rows
// forms of SelectForwardFromTo and SelectBackwardFromTo); below 1: none.
struct LeadingRows {
  int64_t count = 0;
  explicit constexpr LeadingRows(int64_t n) : count(n) {}
};

// The byte side of one enumeration, made by the engine.
class IRowCursor {
 public:
  struct Item {
    std::shared_ptr<RowCore> core;           // none: the enumeration is over
    const std::string* tableName = nullptr;  // set by the merges, valid until the next call
  };
  virtual ~IRowCursor() = default;
  virtual Item Next() = 0;
};

// Starts one enumeration.
using RowCursorFactory = std::function<std::unique_ptr<IRowCursor>()>;

template <class K, class V>
class RowRange {
 public:
  using Factory = RowCursorFactory;

  // The empty sequence.
  RowRange() = default;
  explicit RowRange(Factory factory) : factory_(std::move(factory)) {}

  class iterator {
   public:
    using iterator_concept = std::input_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Row<K, V>;
    using difference_type = std::ptrdiff_t;
    using reference = Row<K, V>&;

    iterator() = default;
    Row<K, V>& operator*() const { return *state_->current; }
    Row<K, V>* operator->() const { return &*state_->current; }
    iterator& operator++() {
      Advance();
      return *this;
    }
    void operator++(int) { Advance(); }
    friend bool operator==(const iterator& it, std::default_sentinel_t) {
      return !it.state_ || !it.state_->current;
    }
    // Enumerations cannot be rewound: begin() again instead.
    [[noreturn]] void Reset() {
      throw std::logic_error("RowRange: an enumeration cannot be reset; enumerate again");
    }

   private:
    friend class RowRange;
    struct State {
      std::unique_ptr<IRowCursor> cursor;
      std::optional<Row<K, V>> current;
    };
    explicit iterator(std::unique_ptr<IRowCursor> cursor) : state_(std::make_shared<State>()) {
      state_->cursor = std::move(cursor);
      Advance();
    }
    void Advance() {
      State& s = *state_;
      s.current.reset();
      if (!s.cursor) return;
      try {
        IRowCursor::Item item = s.cursor->Next();
        if (!item.core) {
          s.cursor.reset();
          return;
        }
        Row<K, V> row(std::move(item.core));
        if (item.tableName) row.TableName(*item.tableName);
        s.current.emplace(std::move(row));
      } catch (...) {
        s.cursor.reset();  // releases the walk before the error reaches the caller
        throw;
      }
    }
    std::shared_ptr<State> state_;
  };

  // Starts an enumeration and reads its first row.
  iterator begin() const {
    if (!factory_) return iterator();
    return iterator(factory_());
  }
  std::default_sentinel_t end() const { return {}; }

  // Every row of one enumeration.
  std::vector<Row<K, V>> ToVector() const {
    std::vector<Row<K, V>> out;
    for (auto& row : *this) out.push_back(row);
    return out;
  }

 private:
  Factory factory_;
};

}  // namespace quarnel
