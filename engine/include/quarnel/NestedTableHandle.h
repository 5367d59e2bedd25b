// NestedTableHandle: a table kept inside the value of one key of another table (slot
// `tableIndex`: bytes tableIndex x 64 to tableIndex x 64 + 63 of that value), as
// Transaction::InsertTable (writable), Transaction::SelectTable (read-only, or the null table),
// GetTable of a handle and Row::GetTable hand it out. Its rows live in the file of the user
// table it was reached from (the master) and are committed and rolled back with it; tables
// nested in its rows live there too, at any depth.
//
// Kinds, fixed at the opening: writable; read-only (every change raises
// DBINTABLE_CHANGEDATA_FROMSELECTVIEW and writes nothing); the null table of a missing slot
// (reads as empty, changes write nothing and answer empty results). Keys and values go through
// the same codecs as Transaction's (quarnel/DataTypesConvertor.h); a change with a key of none
// raises "Quarnel.NestedTable.<operation>: key can't be null", a read of one finds nothing.
//
// A handle belongs to its transaction: once the transaction (or its engine) is disposed,
// every call raises TRANSACTION_DOESNT_EXIST, so a kept handle never writes a table its
// transaction no longer holds. After CloseTable every call raises TableNotOperableException;
// the destructor closes. Closing a handle leaves other handles of the same table open.
//
// Reads choose their view at each call (each enumeration, for scans): the writer's view (its
// own uncommitted changes) on the thread that writes the master's nested tables, unless the
// read passes AsReadVisibilityScope; the committed view otherwise. Rows read their value
// later in the view they were found in. Scans follow quarnel/RowRange.h (laziness, bounds,
// lifetime; a committed walk reads the master's commit it started on to its end, whatever the
// master commits meanwhile). One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quarnel/Bytes.h"
#include "quarnel/DataBlockRef.h"
#include "quarnel/DataTypesConvertor.h"
#include "quarnel/OperationOptions.h"
#include "quarnel/Row.h"
#include "quarnel/RowRange.h"
#include "quarnel/ValueRef.h"

namespace quarnel {

class NestedScanCursor;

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
  // Lazy (the default; InsertTable and SelectTable copy the transaction's setting, GetTable
  // starts lazy): rows of selects and scans read their value on first use.
  void ValuesLazyLoadingIsOn(bool lazy);
  bool ValuesLazyLoadingIsOn() const;

  // ---- changes: the typed forms of Transaction's point operations

  // Stores the value under the key (none: the null value); with DontUpdateIfExists an existing
  // key keeps its value. Rewriting a key's value empties the tables nested in it.
  template <class K, class V>
  InsertResult Insert(const K& key, const V& value, InsertOptions options = {}) {
    if (!BeginChange("Insert", typed_detail::IsNoneKey(key))) return {};
    NBytes k = KeyOf(key, "Insert");
    return InsertBytes(k, DataTypesConvertor::ConvertValue(value), options);
  }
  // Writes the value's bytes at `startIndex` of the stored value (creating the key, growing the
  // value with zero bytes); the rest, nested tables included, stays. A value of none raises
  // PARTIAL_VALUE_CANT_BE_NULL.
  template <class K, class V>
  InsertResult InsertPart(const K& key, const V& value, uint32_t startIndex) {
    if (!BeginChange("InsertPart", typed_detail::IsNoneKey(key))) return {};
    NBytes k = KeyOf(key, "InsertPart");
    return InsertPartBytes(k, DataTypesConvertor::ConvertValue(value), startIndex);
  }
  template <class K>
  RemoveResult RemoveKey(const K& key, RemoveOptions options = {}) {
    if (!BeginChange("RemoveKey", typed_detail::IsNoneKey(key))) return {};
    return RemoveKeyBytes(KeyOf(key, "RemoveKey"), options);
  }
  // Moves the value of oldKey (and the tables nested in it) to newKey, replacing newKey's
  // value; nothing when oldKey is not stored.
  template <class K>
  ChangeKeyResult ChangeKey(const K& oldKey, const K& newKey) {
    if (!BeginChange("ChangeKey",
                     typed_detail::IsNoneKey(oldKey) || typed_detail::IsNoneKey(newKey))) {
      return {};
    }
    NBytes o = KeyOf(oldKey, "ChangeKey");
    return ChangeKeyBytes(o, KeyOf(newKey, "ChangeKey"));
  }
  void RemoveAllKeys();
  // Writes a block (data of none: a null block) and gives its reference: rewritten in place
  // when the previous reference's capacity holds it, else appended. The empty reference on the
  // null table.
  DataBlockRef InsertDataBlock(std::optional<DataBlockRef> initialPointer, const NBytes& data);
  // From now on this table's writes append instead of rewriting in place (every handle of it).
  void Technical_SetTable_OverwriteIsNotAllowed();

  // ---- reads

  template <class K, class V>
  Row<K, V> Select(const K& key, ReadScope scope = {}) {
    if (!BeginRead()) return Row<K, V>();
    return Row<K, V>(SelectBytes(DataTypesConvertor::ConvertKey(key), scope));
  }
  // The record at the reference (from Insert, InsertPart, ChangeKey or Row::LinkToValue),
  // whatever key it holds now; the empty reference gives a row that does not exist.
  template <class K, class V>
  Row<K, V> SelectDirect(ValueRef refToInsertedValue) {
    return Row<K, V>(SelectDirectBytes(refToInsertedValue));
  }
  // The greatest and the smallest key, value read with it.
  template <class K, class V>
  Row<K, V> Max() {
    return Row<K, V>(EdgeBytes(true));
  }
  template <class K, class V>
  Row<K, V> Min() {
    return Row<K, V>(EdgeBytes(false));
  }
  uint64_t Count();
  // The block's bytes; none for the empty reference, a null block or the null table.
  NBytes SelectDataBlock(DataBlockRef ptrToDataBlock);

  // Table `tableIndex` of `key` in this table: writable (a missing key or slot created) exactly
  // when this handle is; else read-only, or the null table when missing. The caller owns it.
  template <class K>
  NestedTableHandle GetTable(const K& key, uint32_t tableIndex) {
    if (IsWritable()) {
      if (!BeginChange("GetTable", typed_detail::IsNoneKey(key))) return NestedTableHandle();
      return GetTableBytes(KeyOf(key, "GetTable"), tableIndex);
    }
    if (!BeginRead()) return NestedTableHandle();
    return GetTableBytes(DataTypesConvertor::ConvertKey(key), tableIndex);
  }

  // ---- ordered scans: lazy input ranges of Row (quarnel/RowRange.h), the same kinds, bounds
  // and orders as Transaction's; the null table yields nothing and converts nothing.

  template <class K, class V>
  RowRange<K, V> SelectForward(ReadScope scope = {}) {
    return Sequence<K, V>(ScanArgs::Of(true, eScan::All, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectBackward(ReadScope scope = {}) {
    return Sequence<K, V>(ScanArgs::Of(false, eScan::All, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectForwardStartFrom(const K& key, bool includeStartFromKey,
                                        ReadScope scope = {}) {
    return Sequence<K, V>(KeyArgs(true, eScan::StartFrom, key, includeStartFromKey, 0, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardStartFrom(const K& key, bool includeStartFromKey,
                                         ReadScope scope = {}) {
    return Sequence<K, V>(KeyArgs(false, eScan::StartFrom, key, includeStartFromKey, 0, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectForwardFromTo(const K& startKey, bool includeStartKey, const K& stopKey,
                                     bool includeStopKey, ReadScope scope = {}) {
    return Sequence<K, V>(
        RangeArgs(true, startKey, includeStartKey, stopKey, includeStopKey, LeadingRows{0}, scope));
  }
  // The range after up to `leading` rows lying just below `startKey` (never the start key).
  template <class K, class V>
  RowRange<K, V> SelectForwardFromTo(const K& startKey, bool includeStartKey, const K& stopKey,
                                     bool includeStopKey, LeadingRows leading,
                                     ReadScope scope = {}) {
    return Sequence<K, V>(
        RangeArgs(true, startKey, includeStartKey, stopKey, includeStopKey, leading, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardFromTo(const K& startKey, bool includeStartKey, const K& stopKey,
                                      bool includeStopKey, ReadScope scope = {}) {
    return Sequence<K, V>(RangeArgs(false, startKey, includeStartKey, stopKey, includeStopKey,
                                    LeadingRows{0}, scope));
  }
  // Up to `leading` rows just above `startKey` (descending), then the range.
  template <class K, class V>
  RowRange<K, V> SelectBackwardFromTo(const K& startKey, bool includeStartKey, const K& stopKey,
                                      bool includeStopKey, LeadingRows leading,
                                      ReadScope scope = {}) {
    return Sequence<K, V>(
        RangeArgs(false, startKey, includeStartKey, stopKey, includeStopKey, leading, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectForwardStartsWith(const K& startWithKeyPart, ReadScope scope = {}) {
    return Sequence<K, V>(KeyArgs(true, eScan::StartsWith, startWithKeyPart, false, 0, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardStartsWith(const K& startWithKeyPart, ReadScope scope = {}) {
    return Sequence<K, V>(KeyArgs(false, eScan::StartsWith, startWithKeyPart, false, 0, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectForwardStartsWithClosestToPrefix(const K& startWithClosestPrefix,
                                                        ReadScope scope = {}) {
    return Sequence<K, V>(KeyArgs(true, eScan::Closest, startWithClosestPrefix, false, 0, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardStartsWithClosestToPrefix(const K& startWithClosestPrefix,
                                                         ReadScope scope = {}) {
    return Sequence<K, V>(KeyArgs(false, eScan::Closest, startWithClosestPrefix, false, 0, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectForwardSkip(uint64_t skippingQuantity, ReadScope scope = {}) {
    ScanArgs a = ScanArgs::Of(true, eScan::Skip, scope);
    a.skip = skippingQuantity;
    return Sequence<K, V>(std::move(a));
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardSkip(uint64_t skippingQuantity, ReadScope scope = {}) {
    ScanArgs a = ScanArgs::Of(false, eScan::Skip, scope);
    a.skip = skippingQuantity;
    return Sequence<K, V>(std::move(a));
  }
  // The rows strictly past `key` but the first `skippingQuantity` of them.
  template <class K, class V>
  RowRange<K, V> SelectForwardSkipFrom(const K& key, uint64_t skippingQuantity,
                                       ReadScope scope = {}) {
    return Sequence<K, V>(KeyArgs(true, eScan::SkipFrom, key, false, skippingQuantity, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardSkipFrom(const K& key, uint64_t skippingQuantity,
                                        ReadScope scope = {}) {
    return Sequence<K, V>(KeyArgs(false, eScan::SkipFrom, key, false, skippingQuantity, scope));
  }

  // ---- collections, stored one row per entry (a set member with the null value); with
  // `withValuesRemove` the stored keys the collection lacks are removed first. Every entry is
  // converted before any row changes. The keyed forms work on table `tableIndex` of `key`,
  // opened as GetTable opens it (so a keyed insert on a read-only handle whose child is missing
  // writes nothing), and close it again; the keyed selects never create it.

  template <class Map>
  void InsertDictionary(const Map& value, bool withValuesRemove) {
    InsertCollectionBytes(DictionaryEntries<Map>(value), withValuesRemove);
  }
  template <class K, class Map>
  void InsertDictionary(const K& key, const Map& value, uint32_t tableIndex,
                        bool withValuesRemove) {
    Entries entries = DictionaryEntries<Map>(value);
    GetTable(key, tableIndex).InsertCollectionBytes(entries, withValuesRemove);
  }
  template <class Map>
  Map SelectDictionary() {
    return DictionaryOf<Map>(SelectCollectionBytes());
  }
  template <class Map, class K>
  Map SelectDictionary(const K& key, uint32_t tableIndex) {
    return DictionaryOf<Map>(SelectChildCollection(key, tableIndex));
  }
  template <class Set>
  void InsertHashSet(const Set& value, bool withValuesRemove) {
    InsertCollectionBytes(SetEntries<Set>(value), withValuesRemove);
  }
  template <class K, class Set>
  void InsertHashSet(const K& key, const Set& value, uint32_t tableIndex, bool withValuesRemove) {
    Entries entries = SetEntries<Set>(value);
    GetTable(key, tableIndex).InsertCollectionBytes(entries, withValuesRemove);
  }
  template <class Set>
  Set SelectHashSet() {
    return SetOf<Set>(SelectCollectionBytes());
  }
  template <class Set, class K>
  Set SelectHashSet(const K& key, uint32_t tableIndex) {
    return SetOf<Set>(SelectChildCollection(key, tableIndex));
  }

  void CloseTable();
  void Dispose() { CloseTable(); }

 private:
  friend class Transaction;
  friend class NestedScanCursor;

  // ---- scans: the bounds are converted at the first advance.
  using eScan = scan_detail::eScan;
  using ScanBounds = scan_detail::ScanBounds;
  using ScanArgs = scan_detail::ScanArgs;
  template <class K>
  static ScanArgs KeyArgs(bool ascending, eScan kind, const K& key, bool include, uint64_t skip,
                          ReadScope scope) {
    ScanArgs a = ScanArgs::Of(ascending, kind, scope);
    a.includeStart = include;
    a.skip = skip;
    a.convert = [key] { return ScanBounds{DataTypesConvertor::ConvertKey(key), std::nullopt}; };
    return a;
  }
  template <class K>
  static ScanArgs RangeArgs(bool ascending, const K& startKey, bool includeStartKey,
                            const K& stopKey, bool includeStopKey, LeadingRows leading,
                            ReadScope scope) {
    ScanArgs a = ScanArgs::Of(ascending, eScan::FromTo, scope);
    a.includeStart = includeStartKey;
    a.includeStop = includeStopKey;
    a.leading = leading.count;
    a.convert = [startKey, stopKey] {
      NBytes start = DataTypesConvertor::ConvertKey(startKey);
      return ScanBounds{std::move(start), DataTypesConvertor::ConvertKey(stopKey)};
    };
    return a;
  }
  template <class K, class V>
  RowRange<K, V> Sequence(ScanArgs args) {
    return RowRange<K, V>(ScanFactory(std::move(args)));
  }

  // ---- the byte-level steps (engine/Transactions/NestedTableHandle.cpp)
  template <class K>
  static NBytes KeyOf(const K& key, const char* operation) {
    NBytes k = DataTypesConvertor::ConvertKey(key);
    if (!k) ThrowNoneKey(operation);
    return k;
  }
  [[noreturn]] static void ThrowNoneKey(const char* operation);
  // Whether a change goes ahead: false on the null table; raises for a disposed transaction, a
  // closed or read-only handle and a key of none.
  bool BeginChange(const char* operation, bool noneKey);
  // Whether a read finds a table: false on the null table; raises as reads do.
  bool BeginRead();
  InsertResult InsertBytes(const NBytes& key, const NBytes& value, InsertOptions options);
  InsertResult InsertPartBytes(const NBytes& key, const NBytes& value, uint32_t startIndex);
  RemoveResult RemoveKeyBytes(const NBytes& key, RemoveOptions options);
  ChangeKeyResult ChangeKeyBytes(const NBytes& oldKey, const NBytes& newKey);
  std::shared_ptr<RowCore> SelectBytes(const NBytes& key, ReadScope scope);
  std::shared_ptr<RowCore> SelectDirectBytes(ValueRef ref);
  std::shared_ptr<RowCore> EdgeBytes(bool greatest);
  NestedTableHandle GetTableBytes(const NBytes& key, uint32_t tableIndex);
  RowCursorFactory ScanFactory(ScanArgs args);

  // ---- collections (stored keys and values)
  using Entries = collection_detail::Entries;
  template <class K>
  Entries SelectChildCollection(const K& key, uint32_t tableIndex) {
    return SelectChildCollectionBytes(DataTypesConvertor::ConvertKey(key), tableIndex);
  }
  Entries SelectChildCollectionBytes(const NBytes& key, uint32_t tableIndex);
  template <class Map>
  static Entries DictionaryEntries(const Map& value) {
    return collection_detail::DictionaryEntries(value, &NestedTableHandle::ThrowNoneKey);
  }
  template <class Set>
  static Entries SetEntries(const Set& value) {
    return collection_detail::SetEntries(value, &NestedTableHandle::ThrowNoneKey);
  }
  template <class Map>
  static Map DictionaryOf(const Entries& entries) {
    return collection_detail::DictionaryOf<Map>(entries);
  }
  template <class Set>
  static Set SetOf(const Entries& entries) {
    return collection_detail::SetOf<Set>(entries);
  }
  void InsertCollectionBytes(const Entries& entries, bool withValuesRemove);
  Entries SelectCollectionBytes();

  std::shared_ptr<Core> core_;
};

// Row::GetTable, defined here where the handle is complete.
template <class K, class V>
NestedTableHandle Row<K, V>::GetTable(uint32_t tableIndex) {
  if (!core_) return NestedTableHandle();
  return core_->GetTable(tableIndex);
}

}  // namespace quarnel
