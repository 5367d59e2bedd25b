// Insertion-ordered dictionary and set: enumeration follows the order in which keys were
// first added, so codecs that write a dictionary entry by entry write the caller's order.
// Lookups go through an ordered index; there is no removal. Keys must not be changed
// through iteration. Not locked: one thread at a time, or readers only.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quarnel {

template <class K, class V, class Less = std::less<K>>
class OrderedDictionary {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedDictionary() = default;
  OrderedDictionary(std::initializer_list<value_type> entries) {
    for (const auto& e : entries) Add(e.first, e.second);
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Adds key -> V(args...) unless the key is present; the bool tells whether it was added.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
    auto [at, added] = index_.try_emplace(key, entries_.size());
    if (!added) return {entries_.begin() + static_cast<std::ptrdiff_t>(at->second), false};
    try {
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple(std::forward<Args>(args)...));
    } catch (...) {
      index_.erase(at);
      throw;
    }
    return {entries_.end() - 1, true};
  }

  // Adds an entry; a key that is present already throws std::invalid_argument.
  void Add(const K& key, V value) {
    if (!try_emplace(key, std::move(value)).second)
      throw std::invalid_argument("An item with the same key has already been added.");
  }

  V& operator[](const K& key) { return try_emplace(key).first->second; }

  const V* Find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* Find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool ContainsKey(const K& key) const { return index_.count(key) != 0; }

  friend bool operator==(const OrderedDictionary& a, const OrderedDictionary& b) {
    return a.entries_ == b.entries_;
  }

 private:
  std::vector<value_type> entries_;
  std::map<K, size_t, Less> index_;
};

template <class T, class Less = std::less<T>>
class OrderedSet {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;

  OrderedSet() = default;
  OrderedSet(std::initializer_list<T> items) {
    for (const auto& i : items) insert(i);
  }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  bool contains(const T& item) const { return index_.count(item) != 0; }

  // Adds the item unless present; the bool tells whether it was added.
  std::pair<const_iterator, bool> insert(const T& item) {
    auto [at, added] = index_.try_emplace(item, items_.size());
    if (!added) return {items_.begin() + static_cast<std::ptrdiff_t>(at->second), false};
    try {
      items_.push_back(item);
    } catch (...) {
      index_.erase(at);
      throw;
    }
    return {items_.end() - 1, true};
  }

  friend bool operator==(const OrderedSet& a, const OrderedSet& b) { return a.items_ == b.items_; }

 private:
  std::vector<T> items_;
  std::map<T, size_t, Less> index_;
};

}  // namespace quarnel
