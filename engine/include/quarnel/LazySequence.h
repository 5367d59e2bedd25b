// A single-pass input range whose items come from a pull function made at the first
// begin(): nothing is read before the caller asks for the first item, and each begin()
// starts a new pull (reading anew). Errors of the pull reach the caller at begin() or ++.
#pragma once

#include <functional>
#include <iterator>
#include <optional>
#include <utility>

namespace quarnel {

template <class T>
class LazySequence {
 public:
  using Pull = std::function<std::optional<T>()>;
  using Start = std::function<Pull()>;

  explicit LazySequence(Start start) : start_(std::move(start)) {}

  class iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = T;
    iterator() = default;
    explicit iterator(Pull pull) : pull_(std::move(pull)) { Advance(); }
    const T& operator*() const { return *current_; }
    const T* operator->() const { return &*current_; }
    iterator& operator++() {
      Advance();
      return *this;
    }
    void operator++(int) { Advance(); }
    bool operator==(std::default_sentinel_t) const { return !current_.has_value(); }

   private:
    void Advance() { current_ = pull_(); }
    Pull pull_;
    std::optional<T> current_;
  };

  iterator begin() const { return iterator(start_()); }
  std::default_sentinel_t end() const { return {}; }

 private:
  Start start_;
};

}  // namespace quarnel
