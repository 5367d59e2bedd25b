/*
 * Adapts a cursor to a C++ input range. An iterator pulls its first row when it is built and one
 * more at each increment; an empty `current` marks the end. Cursor and row sit in a shared State,
 * so copies of an iterator advance together.
 */
#include "VessaTrie/Iterations/OTrieRowSequence.h"

#include <ranges>

namespace quarnel {

namespace {
class EmptyCursor final : public IOTrieRowCursor {
 public:
  std::optional<OTrieRow> Next() override { return std::nullopt; }
};
}  // namespace

static_assert(std::input_iterator<OTrieRowSequence::iterator>);
static_assert(std::ranges::input_range<OTrieRowSequence>);

OTrieRowSequence::iterator::iterator(std::unique_ptr<IOTrieRowCursor> cursor)
    : state_(std::make_shared<State>()) {
  state_->cursor = std::move(cursor);
  ++*this;
}

OTrieRowSequence::iterator& OTrieRowSequence::iterator::operator++() {
  if (!state_ || !state_->cursor) return *this;
  state_->current.reset();
  try {
    state_->current = state_->cursor->Next();
  } catch (...) {
    // `current` is already empty here, so after a failure the iterator equals the end and further
    // increments do nothing.
    state_->cursor.reset();
    throw;
  }
  // A finished walk lets go of its nodes at once.
  if (!state_->current) state_->cursor.reset();
  return *this;
}

std::unique_ptr<IOTrieRowCursor> OTrieRowSequence::OpenCursor() const {
  if (!factory_) return std::make_unique<EmptyCursor>();
  std::unique_ptr<IOTrieRowCursor> c = factory_();
  // A factory may return null; the empty cursor lets callers use Next() without a test.
  if (!c) return std::make_unique<EmptyCursor>();
  return c;
}

OTrieRowSequence::iterator OTrieRowSequence::begin() const { return iterator(OpenCursor()); }

std::vector<OTrieRow> OTrieRowSequence::ToVector() const {
  std::vector<OTrieRow> out;
  // The row must be moved out now, since the next increment resets it.
  for (OTrieRow& row : *this) out.push_back(std::move(row));
  return out;
}

}  // namespace quarnel
