// The resource store: an engine-wide set of named values ("resources") kept beside the user
// tables and outside transactions. Each call commits on its own. Values may live in the
// resource file ("_QuarnelResources"), in a memory cache, or both, chosen per call.
//
// The typed members below are thin templates over the untyped byte core (InsertBytes,
// SelectBytes, ...): values become bytes through DataTypesConvertor::ConvertValue and come
// back through ConvertBack; a null value reads back as the default of the type.
//
// What it keeps:
//  - the cache has no size limit and no eviction; it never claims to hold what the file does
//    not: each entry remembers whether the file holds its bytes, so an insert skips its disk
//    write only when the file already has those bytes;
//  - a failed write leaves the file as last committed and the cache as before the call;
//  - once disposed, every call that needs the file raises a clear error (wrapped as
//    QUARNEL_RESOURCES_CONCERNING where the operation wraps its failures); values still in
//    the cache are served from it.
//
// Threads: any thread may call anything. Inserts and removes exclude each other and every
// reader of the file; selects served from the cache run side by side (and beside a write
// until it changes the cache); a cache miss reads the file under the exclusive lock. Every call but
// a cache hit may touch disk and block. SelectStartsWith holds no lock between the rows it yields:
// a walk may run other calls of this store inside its loop, and a paused walk blocks nobody.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnel/Bytes.h"
#include "quarnel/DataTypesConvertor.h"

namespace quarnel {

class QuarnelResources {
 public:
  // The file of the store in the engine's folder.
  static constexpr std::string_view TableFileName = "_QuarnelResources";

  struct Settings {
    bool HoldInMemory = true;  // keep written and read values in the memory cache
    bool HoldOnDisk = true;    // write values to the resource file
    // While a write runs, append new values instead of overwriting old ones in place:
    // faster writes, a growing file.
    bool FastUpdates = false;
    // Before writing, compare with the value already held; skip the write when equal.
    bool InsertWithVerification = true;
    bool SortingAscending = true;  // order of SelectStartsWith
  };

  // The store's state, private to the library.
  struct Impl;

  // One SelectStartsWith walk in progress: the next (name, stored bytes), or none at the end.
  class Walk {
   public:
    virtual ~Walk() = default;
    virtual std::optional<std::pair<std::string, NBytes>> Next() = 0;
  };

  // The lazy sequence SelectStartsWith returns: nothing runs before begin(); each begin()
  // walks anew. Input range of std::pair<std::string, V>; one walk belongs to one thread.
  template <class V>
  class Range {
   public:
    class iterator {
     public:
      using iterator_concept = std::input_iterator_tag;
      using iterator_category = std::input_iterator_tag;
      using value_type = std::pair<std::string, V>;
      using difference_type = std::ptrdiff_t;
      using reference = value_type&;

      iterator() = default;
      value_type& operator*() const { return *state_->current; }
      value_type* operator->() const { return &*state_->current; }
      iterator& operator++() {
        state_->Advance();
        return *this;
      }
      void operator++(int) { ++*this; }
      friend bool operator==(const iterator& it, std::default_sentinel_t) {
        return !it.state_ || !it.state_->current;
      }

     private:
      friend class Range;
      struct State {
        std::unique_ptr<Walk> walk;
        std::optional<value_type> current;
        void Advance() {
          current.reset();
          auto next = walk->Next();
          if (!next) return;
          current.emplace(std::move(next->first), FromBytes<V>(std::move(next->second)));
        }
      };
      explicit iterator(std::unique_ptr<Walk> walk) : state_(std::make_shared<State>()) {
        state_->walk = std::move(walk);
        state_->Advance();
      }
      std::shared_ptr<State> state_;
    };

    iterator begin() const {
      if (prefix_.empty()) return iterator();
      return iterator(OpenWalk(impl_, prefix_, settings_));
    }
    std::default_sentinel_t end() const { return {}; }

   private:
    friend class QuarnelResources;
    Range(std::shared_ptr<Impl> impl, std::string prefix, std::optional<Settings> settings)
        : impl_(std::move(impl)), prefix_(std::move(prefix)), settings_(settings) {}
    std::shared_ptr<Impl> impl_;  // a range may outlive the store object; then it fails clearly
    std::string prefix_;
    std::optional<Settings> settings_;
  };

  explicit QuarnelResources(std::shared_ptr<Impl> impl);
  ~QuarnelResources();  // Dispose; never throws
  QuarnelResources(const QuarnelResources&) = delete;
  QuarnelResources& operator=(const QuarnelResources&) = delete;

  // ---- typed operations. Settings left out: the store's defaults (all as declared above).
  // An empty name does nothing (Insert) or gives the default (Select).
  template <class V>
  void Insert(std::string_view resourceName, const V& resourceObject,
              std::optional<Settings> resourceSettings = {}) {
    if (resourceName.empty()) return;
    InsertBytes(resourceName, DataTypesConvertor::ConvertValue(resourceObject), resourceSettings);
  }
  template <class V>
  void Insert(const std::map<std::string, V>& resources,
              std::optional<Settings> resourceSettings = {}) {
    std::map<std::string, NBytes> bytes;
    for (const auto& [name, value] : resources) {
      bytes.emplace(name, DataTypesConvertor::ConvertValue(value));
    }
    Insert(bytes, resourceSettings);
  }
  template <class V>
  V Select(std::string_view resourceName, std::optional<Settings> resourceSettings = {}) {
    return FromBytes<V>(SelectBytes(resourceName, resourceSettings));
  }
  // Every non-empty name maps to its value or to the default of V.
  template <class V>
  std::map<std::string, V> Select(const std::vector<std::string>& resourcesNames,
                                  std::optional<Settings> resourceSettings = {}) {
    std::map<std::string, V> out;
    for (auto& [name, bytes] : SelectBytes(resourcesNames, resourceSettings)) {
      out.emplace(name, FromBytes<V>(std::move(bytes)));
    }
    return out;
  }
  // The resources whose names begin with the prefix (names without it stripped), in name
  // order (descending when SortingAscending is false), read from the file: values held only
  // in memory are not found. Rows are read in small batches, each as the file was last
  // committed at that batch. An empty prefix gives nothing. Failures pass unchanged.
  template <class V>
  Range<V> SelectStartsWith(std::string_view resourceNameStartsWith,
                            std::optional<Settings> resourceSettings = {}) const {
    return Range<V>(impl_, std::string(resourceNameStartsWith), resourceSettings);
  }

  // ---- the untyped core
  void InsertBytes(std::string_view resourceName, NBytes value,
                   std::optional<Settings> resourceSettings = {});
  // One commit for the whole batch, names in ascending order; empty names are skipped.
  void Insert(const std::map<std::string, NBytes>& resources,
              std::optional<Settings> resourceSettings = {});
  void Remove(std::string_view resourceName);
  // One commit for the whole list, in its order; empty names are skipped.
  void Remove(const std::vector<std::string>& resourcesNames);
  NBytes SelectBytes(std::string_view resourceName, std::optional<Settings> resourceSettings = {});
  std::map<std::string, NBytes> SelectBytes(const std::vector<std::string>& resourcesNames,
                                            std::optional<Settings> resourceSettings = {});
  // Closes the resource file, once; later calls return at once. Never throws.
  void Dispose() noexcept;
  bool Disposed() const;

 private:
  // Starts a walk (reads nothing yet) over a non-empty prefix.
  static std::unique_ptr<Walk> OpenWalk(const std::shared_ptr<Impl>& impl, std::string_view prefix,
                                        std::optional<Settings> resourceSettings);
  template <class V>
  static V FromBytes(NBytes&& bytes) {
    if (!bytes) return V{};
    return DataTypesConvertor::ConvertBack<V>(std::move(bytes));
  }

  std::shared_ptr<Impl> impl_;
};

}  // namespace quarnel
