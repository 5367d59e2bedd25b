// NestedTableHandle: a table kept inside the value of one key of a user table (slot
// `tableIndex`: bytes tableIndex x 64 to tableIndex x 64 + 63 of that value), as
// Transaction::InsertTable (writable) and Transaction::SelectTable (read-only, or the null
// table) hand it out. Its rows live in the file of the user table and are committed and rolled
// back with it.
//
// A handle belongs to its transaction: once the transaction (or its engine) is disposed,
// every call raises TRANSACTION_DOESNT_EXIST, so a kept handle never writes a table its
// transaction no longer holds. Changes through a read-only handle raise
// DBINTABLE_CHANGEDATA_FROMSELECTVIEW; the null table reads as empty and ignores changes.
// After CloseTable every call raises TableNotOperableException; the destructor closes.
//
// Reads: the writer's view on the thread that writes the user table's nested tables (its
// own uncommitted changes), the committed view elsewhere. Scans follow quarnel/RowRange.h.
// One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quarnel/Bytes.h"
#include "quarnel/DataTypesConvertor.h"
#include "quarnel/Row.h"
#include "quarnel/RowRange.h"

namespace quarnel {

class NestedTableHandle {
 public:
  // The engine's side of a handle; private to the library.
  class Core;

  // The null table.
  NestedTableHandle();
  explicit NestedTableHandle(std::shared_ptr<Core> core);
  NestedTableHandle(NestedTableHandle&&) noexcept;
  NestedTableHandle& operator=(NestedTableHandle&&) noexcept;
  ~NestedTableHandle();

  bool Exists() const;
  bool IsWritable() const;
  // Lazy (the default, copied from the transaction at the opening): rows read their value on
  // first use.
  void ValuesLazyLoadingIsOn(bool lazy);
  bool ValuesLazyLoadingIsOn() const;

  // Stores the value under the key; true when the key existed.
  template <class K, class V>
  bool Insert(const K& key, const V& value, bool dontUpdateIfExists = false) {
    return InsertBytes(DataTypesConvertor::ConvertKey(key), DataTypesConvertor::ConvertValue(value),
                       dontUpdateIfExists);
  }
  // True when the key was stored.
  template <class K>
  bool RemoveKey(const K& key) {
    return RemoveBytes(DataTypesConvertor::ConvertKey(key));
  }
  template <class K, class V>
  Row<K, V> Select(const K& key) {
    return Row<K, V>(SelectBytes(DataTypesConvertor::ConvertKey(key)));
  }
  uint64_t Count();

  template <class K, class V>
  RowRange<K, V> SelectForward() {
    return RowRange<K, V>(ScanFactory(eScan::All, true, {}));
  }
  template <class K, class V>
  RowRange<K, V> SelectBackward() {
    return RowRange<K, V>(ScanFactory(eScan::All, false, {}));
  }
  template <class K, class V>
  RowRange<K, V> SelectForwardFromTo(const K& startKey, bool includeStartKey, const K& stopKey,
                                     bool includeStopKey) {
    return RowRange<K, V>(ScanFactory(eScan::FromTo, true,
                                      Bounds(startKey, includeStartKey, stopKey, includeStopKey)));
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardFromTo(const K& startKey, bool includeStartKey, const K& stopKey,
                                      bool includeStopKey) {
    return RowRange<K, V>(ScanFactory(eScan::FromTo, false,
                                      Bounds(startKey, includeStartKey, stopKey, includeStopKey)));
  }
  template <class K, class V>
  RowRange<K, V> SelectForwardStartsWith(const K& startWithKeyPart) {
    return RowRange<K, V>(ScanFactory(eScan::StartsWith, true, Bounds(startWithKeyPart)));
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardStartsWith(const K& startWithKeyPart) {
    return RowRange<K, V>(ScanFactory(eScan::StartsWith, false, Bounds(startWithKeyPart)));
  }

  void CloseTable();
  void Dispose() { CloseTable(); }

 private:
  friend class Transaction;
  enum class eScan : uint8_t { All, FromTo, StartsWith };
  struct ScanBounds {
    NBytes start, stop;
    bool includeStart = false, includeStop = false;
  };
  using BoundsOf = std::function<ScanBounds()>;
  template <class K>
  static BoundsOf Bounds(const K& start, bool includeStart, const K& stop, bool includeStop) {
    return [=] {
      NBytes s = DataTypesConvertor::ConvertKey(start);
      return ScanBounds{std::move(s), DataTypesConvertor::ConvertKey(stop), includeStart,
                        includeStop};
    };
  }
  template <class K>
  static BoundsOf Bounds(const K& prefix) {
    return [=] { return ScanBounds{DataTypesConvertor::ConvertKey(prefix), std::nullopt}; };
  }

  bool InsertBytes(const NBytes& key, const NBytes& value, bool dontUpdateIfExists);
  bool RemoveBytes(const NBytes& key);
  std::shared_ptr<RowCore> SelectBytes(const NBytes& key);
  RowCursorFactory ScanFactory(eScan kind, bool ascending, BoundsOf bounds);
  // The collections of the transaction (stored keys and values).
  using Entries = std::vector<std::pair<NBytes, NBytes>>;
  void InsertCollectionBytes(const Entries& entries, bool withValuesRemove);
  Entries SelectCollectionBytes();

  std::shared_ptr<Core> core_;
};

}  // namespace quarnel
