// One unit of work of one thread on the engine: a move-only handle bound to the thread that
// made it (QuarnelEngine::GetTransaction). Its destructor is Dispose (never throws): what was
// not committed is rolled back, the tables it reserved and opened are given back, and a lock
// session ends. A newer transaction of the same thread disposes this one.
//
// Reads of a table this transaction reserved for writing see its own uncommitted changes;
// every other read sees the table's last commit. Only the owning thread may write or commit
// (TRANSACTION_CANBEUSED_FROM_ONE_THREAD); once its reservations are gone (a deadlock, a newer
// transaction, the engine stopping) every write fails with TRANSACTION_DOESNT_EXIST.
//
// Blocking: SynchronizeTables and a first write of a table wait while another transaction
// holds it (a deadlock makes one of them fail with TRANSACTION_IN_DEADLOCK); Commit syncs to
// disk.
//
// Typed point operations: keys and values of any type the codecs know (DataTypesConvertor.h);
// each template converts and hands bytes to one byte-level step. Writes take the table for
// writing first, then convert, so a conversion failure (UNSUPPORTED_DATATYPE) leaves the table
// reserved; a failed trie write rolls back every uncommitted change of that table and raises
// again (the transaction should be abandoned). A key of none is refused before anything else
// (plain error "Quarnel.Transaction.<operation>: key can't be null"). Reads never fail for a
// missing table or key: they answer a Row that does not exist (or none). References passed back are
// checked against the table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quarnel/Bytes.h"
#include "quarnel/DataBlockRef.h"
#include "quarnel/DataTypesConvertor.h"
#include "quarnel/LazySequence.h"
#include "quarnel/NestedTableHandle.h"
#include "quarnel/OperationOptions.h"
#include "quarnel/QuarnelObject.h"
#include "quarnel/Row.h"
#include "quarnel/RowRange.h"
#include "quarnel/TextSearchTable.h"
#include "quarnel/ValueRef.h"
#include "quarnel/ValuesLoading.h"

namespace quarnel {

class OTrie;
class ITrieRootNode;

// An external id and its vector, as the vector operations take them.
using VectorPair = std::pair<Bytes, std::vector<double>>;

class Transaction {
 public:
  // What a transaction is inside the engine; private to the library.
  class Impl;

  explicit Transaction(std::unique_ptr<Impl> impl);
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  ~Transaction();

  // Reserves the tables (names or patterns) this transaction will write, before its first
  // write; once per transaction.
  void SynchronizeTables(std::vector<std::string> tablesNamesPatterns);
  // Makes every change durable: one table in one step, several atomically through the journal.
  // The transaction stays usable and keeps its reservations.
  void Commit();
  void Rollback();
  // Records of the table in this transaction's view; 0 for a table that does not exist.
  uint64_t Count(std::string_view tableName);
  void RemoveAllKeys(std::string_view tableName, bool withFileRecreation);
  void Technical_SetTable_OverwriteIsNotAllowed(std::string_view tableName);
  void RestoreTableFromTheOtherFile(std::string_view tableName, std::string newTableFullPath,
                                    bool sourceTableBelongsToEngine);

  // Whether rows of selects and scans read their value on first use (Lazy, the default) or
  // together with the key.
  ValuesLoading ValuesLazyLoadingIsOn();
  void ValuesLazyLoadingIsOn(ValuesLoading loading);

  // Rolls back what was not committed and gives the tables back; later calls do nothing.
  void Dispose();

  // ---- typed point operations

  // Stores the value under the key (none: the null value). With DontUpdateIfExists an
  // existing key keeps its value; the reference is then the existing record's.
  template <class K, class V>
  InsertResult Insert(std::string_view tableName, const K& key, const V& value,
                      InsertOptions options = {}) {
    RefuseNoneKey(key, "Insert");
    const std::shared_ptr<OTrie> table = WriteEntry(tableName);
    NBytes k = KeyOf(key, "Insert");
    return InsertBytes(*table, k, DataTypesConvertor::ConvertValue(value), options);
  }
  // Writes the value's bytes at `startIndex` of the stored value (creating the key, growing
  // the value with zero bytes); the rest stays. A value of none: PARTIAL_VALUE_CANT_BE_NULL.
  template <class K, class V>
  InsertResult InsertPart(std::string_view tableName, const K& key, const V& value,
                          uint32_t startIndex) {
    RefuseNoneKey(key, "InsertPart");
    const std::shared_ptr<OTrie> table = WriteEntry(tableName);
    NBytes k = KeyOf(key, "InsertPart");
    return InsertPartBytes(*table, k, DataTypesConvertor::ConvertValue(value), startIndex);
  }
  template <class K>
  RemoveResult RemoveKey(std::string_view tableName, const K& key, RemoveOptions options = {}) {
    RefuseNoneKey(key, "RemoveKey");
    const std::shared_ptr<OTrie> table = WriteEntry(tableName);
    return RemoveKeyBytes(*table, KeyOf(key, "RemoveKey"), options);
  }
  // Moves the value of oldKey to newKey (replacing newKey's value); nothing when oldKey is
  // not stored.
  template <class K>
  ChangeKeyResult ChangeKey(std::string_view tableName, const K& oldKey, const K& newKey) {
    RefuseNoneKey(oldKey, "ChangeKey");
    RefuseNoneKey(newKey, "ChangeKey");
    const std::shared_ptr<OTrie> table = WriteEntry(tableName);
    NBytes o = KeyOf(oldKey, "ChangeKey");
    return ChangeKeyBytes(*table, o, KeyOf(newKey, "ChangeKey"));
  }

  // The key's row; with ValuesLoading::Eager its value is read with the key.
  template <class K, class V>
  Row<K, V> Select(std::string_view tableName, const K& key, ReadScope scope = {}) {
    const ReadSlot slot = ReadEntry(tableName, scope.asReadVisibilityScope);
    if (!slot.table) return Row<K, V>();
    return Row<K, V>(SelectBytes(slot, DataTypesConvertor::ConvertKey(key)));
  }
  // The record at the reference, whatever key it holds now, its value read; the empty
  // reference gives a row that does not exist. A reference that leads to no record of the
  // table raises and reads nothing outside it.
  template <class K, class V>
  Row<K, V> SelectDirect(std::string_view tableName, ValueRef refToInsertedValue) {
    return Row<K, V>(SelectDirectBytes(tableName, refToInsertedValue));
  }
  // The greatest and the smallest key (unsigned byte order of the stored keys), value read.
  template <class K, class V>
  Row<K, V> Max(std::string_view tableName) {
    return Row<K, V>(EdgeBytes(tableName, true));
  }
  template <class K, class V>
  Row<K, V> Min(std::string_view tableName) {
    return Row<K, V>(EdgeBytes(tableName, false));
  }

  // Writes a block (data of none: a null block) and gives its reference: rewritten in place
  // when a previous reference's capacity holds it, else appended.
  DataBlockRef InsertDataBlock(std::string_view tableName,
                               std::optional<DataBlockRef> initialPointer, const NBytes& data);
  // The block's bytes; none for the empty reference, a null block or a missing table.
  NBytes SelectDataBlock(std::string_view tableName, DataBlockRef ptrToDataBlock);

  // ---- ordered scans: lazy input ranges of Row (quarnel/RowRange.h: bounds of none or of
  // no bytes, lifetime, views). Nothing is read at the call. Ascending order is the unsigned
  // byte order of the stored keys, a key before its extensions; descending the reverse. A
  // table that does not exist yields nothing; a key type without a codec raises
  // UNSUPPORTED_DATATYPE at the first advance, and only when the table exists.

  template <class K, class V>
  RowRange<K, V> SelectForward(std::string_view tableName, ReadScope scope = {}) {
    return Sequence<K, V>(tableName, ScanArgs::Of(true, eScan::All, scope));
  }
  template <class K, class V>
  RowRange<K, V> SelectBackward(std::string_view tableName, ReadScope scope = {}) {
    return Sequence<K, V>(tableName, ScanArgs::Of(false, eScan::All, scope));
  }
  // From `key` on (itself when `includeStartFromKey`).
  template <class K, class V>
  RowRange<K, V> SelectForwardStartFrom(std::string_view tableName, const K& key,
                                        bool includeStartFromKey, ReadScope scope = {}) {
    return StartFrom<K, V>(true, tableName, key, includeStartFromKey, scope);
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardStartFrom(std::string_view tableName, const K& key,
                                         bool includeStartFromKey, ReadScope scope = {}) {
    return StartFrom<K, V>(false, tableName, key, includeStartFromKey, scope);
  }
  // From `startKey` to `stopKey`, each bound included by its flag.
  template <class K, class V>
  RowRange<K, V> SelectForwardFromTo(std::string_view tableName, const K& startKey,
                                     bool includeStartKey, const K& stopKey, bool includeStopKey,
                                     ReadScope scope = {}) {
    return FromTo<K, V>(true, tableName, startKey, includeStartKey, stopKey, includeStopKey,
                        LeadingRows{0}, scope);
  }
  // The same range, after up to `leading` rows lying just below `startKey` (ascending; the
  // start key itself never among them). They depend on the start key only, and come even
  // when the range is empty.
  template <class K, class V>
  RowRange<K, V> SelectForwardFromTo(std::string_view tableName, const K& startKey,
                                     bool includeStartKey, const K& stopKey, bool includeStopKey,
                                     LeadingRows leading, ReadScope scope = {}) {
    return FromTo<K, V>(true, tableName, startKey, includeStartKey, stopKey, includeStopKey,
                        leading, scope);
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardFromTo(std::string_view tableName, const K& startKey,
                                      bool includeStartKey, const K& stopKey, bool includeStopKey,
                                      ReadScope scope = {}) {
    return FromTo<K, V>(false, tableName, startKey, includeStartKey, stopKey, includeStopKey,
                        LeadingRows{0}, scope);
  }
  // Up to `leading` rows just above `startKey` (descending), then the range.
  template <class K, class V>
  RowRange<K, V> SelectBackwardFromTo(std::string_view tableName, const K& startKey,
                                      bool includeStartKey, const K& stopKey, bool includeStopKey,
                                      LeadingRows leading, ReadScope scope = {}) {
    return FromTo<K, V>(false, tableName, startKey, includeStartKey, stopKey, includeStopKey,
                        leading, scope);
  }
  // Every row but the first `skippingQuantity`.
  template <class K, class V>
  RowRange<K, V> SelectForwardSkip(std::string_view tableName, uint64_t skippingQuantity,
                                   ReadScope scope = {}) {
    return Skip<K, V>(true, tableName, skippingQuantity, scope);
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardSkip(std::string_view tableName, uint64_t skippingQuantity,
                                    ReadScope scope = {}) {
    return Skip<K, V>(false, tableName, skippingQuantity, scope);
  }
  // The rows strictly past `key` but the first `skippingQuantity` of them.
  template <class K, class V>
  RowRange<K, V> SelectForwardSkipFrom(std::string_view tableName, const K& key,
                                       uint64_t skippingQuantity, ReadScope scope = {}) {
    return SkipFrom<K, V>(true, tableName, key, skippingQuantity, scope);
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardSkipFrom(std::string_view tableName, const K& key,
                                        uint64_t skippingQuantity, ReadScope scope = {}) {
    return SkipFrom<K, V>(false, tableName, key, skippingQuantity, scope);
  }
  // The rows whose stored key begins with the encoded `startWithKeyPart`.
  template <class K, class V>
  RowRange<K, V> SelectForwardStartsWith(std::string_view tableName, const K& startWithKeyPart,
                                         ReadScope scope = {}) {
    return Prefix<K, V>(true, eScan::StartsWith, tableName, startWithKeyPart, scope);
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardStartsWith(std::string_view tableName, const K& startWithKeyPart,
                                          ReadScope scope = {}) {
    return Prefix<K, V>(false, eScan::StartsWith, tableName, startWithKeyPart, scope);
  }
  // The rows that begin with the longest leading part of the encoded key that some stored
  // key begins with (measured at the first advance).
  template <class K, class V>
  RowRange<K, V> SelectForwardStartsWithClosestToPrefix(std::string_view tableName,
                                                        const K& startWithClosestPrefix,
                                                        ReadScope scope = {}) {
    return Prefix<K, V>(true, eScan::Closest, tableName, startWithClosestPrefix, scope);
  }
  template <class K, class V>
  RowRange<K, V> SelectBackwardStartsWithClosestToPrefix(std::string_view tableName,
                                                         const K& startWithClosestPrefix,
                                                         ReadScope scope = {}) {
    return Prefix<K, V>(false, eScan::Closest, tableName, startWithClosestPrefix, scope);
  }

  // ---- one range over several tables, merged in key order. Every row carries its table in
  // Row.TableName. Names are taken in the given order, repeats dropped; equal keys come in
  // that order. Missing tables and tables without rows in the range add nothing. The first
  // keys of the tables must encode to one length (KEYS_IN_TABLES_HAVE_DIFFERENT_SIZE at the
  // first advance); later keys are not checked.
  template <class K, class V>
  RowRange<K, V> Multi_SelectForwardFromTo(std::vector<std::string> tables, const K& startKey,
                                           bool includeStartKey, const K& stopKey,
                                           bool includeStopKey, ReadScope scope = {}) {
    return Merge<K, V>(true, std::move(tables), startKey, includeStartKey, stopKey, includeStopKey,
                       scope);
  }
  template <class K, class V>
  RowRange<K, V> Multi_SelectBackwardFromTo(std::vector<std::string> tables, const K& startKey,
                                            bool includeStartKey, const K& stopKey,
                                            bool includeStopKey, ReadScope scope = {}) {
    return Merge<K, V>(false, std::move(tables), startKey, includeStartKey, stopKey, includeStopKey,
                       scope);
  }

  // ---- nested tables and collections. Slot `tableIndex` of a key's value holds a nested
  // table (NestedTableHandle.h). A collection is stored one row per entry (a set member with
  // the null value) in the named table or in a nested table of one of its keys; with
  // `withValuesRemove` the stored keys the collection lacks are removed first. Every entry is
  // converted before any row changes. The keyed forms close the handle they open.

  // The nested table, writable: a missing key or slot is created (the slot's 64 bytes written
  // as zeros over whatever the value held there).
  template <class K>
  NestedTableHandle InsertTable(std::string_view tableName, const K& key, uint32_t tableIndex) {
    RefuseNoneKey(key, "InsertTable");
    const std::shared_ptr<OTrie> table = WriteEntry(tableName);
    return InsertTableBytes(table, KeyOf(key, "InsertTable"), tableIndex);
  }
  // Read-only, or the null table when the table, the key or the slot is missing; writes
  // nothing.
  template <class K>
  NestedTableHandle SelectTable(std::string_view tableName, const K& key, uint32_t tableIndex) {
    const ReadSlot slot = ReadEntry(tableName, false);
    if (!slot.table) return NestedTableHandle();
    return SelectTableBytes(slot, DataTypesConvertor::ConvertKey(key), tableIndex);
  }

  // `Map`: any map of keys to values (std::map, std::unordered_map, ...).
  template <class Map>
  void InsertDictionary(std::string_view tableName, const Map& value, bool withValuesRemove) {
    const std::shared_ptr<OTrie> table = WriteEntry(tableName);
    InsertCollectionBytes(*table, DictionaryEntries(value), withValuesRemove);
  }
  template <class K, class Map>
  void InsertDictionary(std::string_view tableName, const K& key, const Map& value,
                        uint32_t tableIndex, bool withValuesRemove) {
    NestedTableHandle target = InsertTable(tableName, key, tableIndex);
    target.InsertCollectionBytes(DictionaryEntries(value), withValuesRemove);
  }
  template <class Map>
  Map SelectDictionary(std::string_view tableName) {
    return DictionaryOf<Map>(SelectCollectionBytes(tableName));
  }
  template <class Map, class K>
  Map SelectDictionary(std::string_view tableName, const K& key, uint32_t tableIndex) {
    NestedTableHandle target = SelectTable(tableName, key, tableIndex);
    return DictionaryOf<Map>(target.SelectCollectionBytes());
  }
  // `Set`: any set (std::set, std::unordered_set, ...).
  template <class Set>
  void InsertHashSet(std::string_view tableName, const Set& value, bool withValuesRemove) {
    const std::shared_ptr<OTrie> table = WriteEntry(tableName);
    InsertCollectionBytes(*table, SetEntries(value), withValuesRemove);
  }
  template <class K, class Set>
  void InsertHashSet(std::string_view tableName, const K& key, const Set& value,
                     uint32_t tableIndex, bool withValuesRemove) {
    NestedTableHandle target = InsertTable(tableName, key, tableIndex);
    target.InsertCollectionBytes(SetEntries(value), withValuesRemove);
  }
  template <class Set>
  Set SelectHashSet(std::string_view tableName) {
    return SetOf<Set>(SelectCollectionBytes(tableName));
  }
  template <class Set, class K>
  Set SelectHashSet(std::string_view tableName, const K& key, uint32_t tableIndex) {
    NestedTableHandle target = SelectTable(tableName, key, tableIndex);
    return SetOf<Set>(target.SelectCollectionBytes());
  }

  // ---- text search (quarnel/TextSearchTable.h). A text-indexed table holds the word index of
  // documents named by ids of the caller's choosing. Contains words are found by any part
  // (every suffix at least containsMinimalLength long is stored; minimal lengths below 3 count
  // as 3; pieces are cut at the engine's MaximalWordSize), full-match words only whole; words
  // are split at blanks and lower-cased. A registration replaces (Insert), adds to (Append) or
  // takes from (Remove) the document's words as last registered; Commit indexes it before the
  // tables commit, or with `deferredIndexing` queues it for the engine's background indexer.
  // A missing document id or table name does nothing. They write the table like any first
  // write (reservation rules included); the owning thread only.
  void TextInsert(std::string_view tableName, const NBytes& documentId,
                  std::string_view containsWords = {}, std::string_view fullMatchWords = {},
                  bool deferredIndexing = false, int containsMinimalLength = 3);
  void TextAppend(std::string_view tableName, const NBytes& documentId,
                  std::string_view containsWords = {}, std::string_view fullMatchWords = {},
                  bool deferredIndexing = false, int containsMinimalLength = 3);
  void TextRemove(std::string_view tableName, const NBytes& documentId,
                  std::string_view fullMatchWords, bool deferredIndexing = false,
                  int containsMinimalLength = 3);
  // The document's words become none.
  void TextRemoveAll(std::string_view tableName, const NBytes& documentId,
                     bool deferredIndexing = false);
  // The indexed words (as the last indexing left them) of each known document; unknown ids
  // are left out.
  std::map<Bytes, std::set<std::string>> TextGetDocumentsSearchables(
      std::string_view tableName, const std::set<Bytes>& documentIds);
  // A query over the table, reading in this transaction's view.
  TextSearchTable TextSearch(std::string_view tableName);

  // ---- the sorted write buffer: applied at Commit, removes first, each table's keys sorted.
  // The last word on a key wins: an insert after a remove stores the value, a remove after an
  // insert drops the pending insert and removes the key. Keys and values both go through the
  // key encodings; a key of none raises "RandomKeySorter, key can't be null".
  template <class K, class V>
  void InsertRandomKeySorter(std::string_view tableName, const K& key, const V& value) {
    NBytes k = DataTypesConvertor::ConvertKey(key);
    SorterInsertBytes(tableName, std::move(k), DataTypesConvertor::ConvertKey(value));
  }
  template <class K>
  void RemoveRandomKeySorter(std::string_view tableName, const K& key) {
    SorterRemoveBytes(tableName, DataTypesConvertor::ConvertKey(key));
  }

  // ---- the object layer (quarnel/QuarnelObject.h): whole objects at fixed addresses,
  // found through secondary indexes. The writes reserve the table first and read what is
  // stored in this transaction's own view, so an update sees the transaction's earlier
  // updates and nobody changes the object between the read and the write. Index rows wait
  // in the sorted write buffer until Commit; a Rollback drops the buffered index rows of
  // the objects it rolls back. Pending rows are not seen by Select until Commit.

  // Stores the object: new, or replacing the stored one found by its fixed address or its
  // lookup index (the primary index, else the first index with parts). The plain errors of
  // the index checks come before anything is written.
  template <class TObject>
  QuarnelObjectInsertResult<TObject> ObjectInsert(std::string_view tableName,
                                                  const QuarnelObject<TObject>& toInsert,
                                                  ObjectWriteOptions options = {}) {
    const object_detail::IndexPlan plan = object_detail::PlanIndexes(
        toInsert.Indexes, toInsert.NewEntity, toInsert.ptrToExisingEntity.has_value());
    ObjectInsertArgs args{plan,
                          DataTypesConvertor::ConvertValue(toInsert.Entity),
                          toInsert.NewEntity,
                          toInsert.ptrToExisingEntity,
                          toInsert.IncludeOldEntityIntoResult,
                          options.speedUpdate};
    ObjectInsertOutcome out = ObjectInsertBytes(tableName, args);
    QuarnelObjectInsertResult<TObject> result;
    result.OldEntityWasFound = out.oldEntityWasFound;
    if (out.oldEntity) {
      result.OldEntity = DataTypesConvertor::ConvertBack<TObject>(std::move(*out.oldEntity));
    }
    result.EntityWasInserted = out.entityWasInserted;
    result.PtrToObject = out.ptrToObject;
    return result;
  }
  // Removes the index rows of the object that `index` (the full key of any of its indexes)
  // finds; its record stays at its fixed address.
  void ObjectRemove(std::string_view tableName, const NBytes& index,
                    ObjectWriteOptions options = {});
  // The object at a fixed address (also after ObjectRemove); none for none, a missing
  // table or an empty record.
  template <class TVal>
  std::optional<QuarnelObject<TVal>> ObjectGetByFixedAddress(
      std::string_view tableName, const std::optional<DataBlockRef>& address) {
    if (!address) return std::nullopt;
    NBytes record = ObjectRecordBytes(tableName, *address);
    std::optional<NBytes> entity = object_detail::EntityOfRecord(record);
    if (!entity) return std::nullopt;
    QuarnelObject<TVal> object;
    object.ptrToExisingEntity = address;
    object.ExisingEntity = std::move(record);
    object.Entity = DataTypesConvertor::ConvertBack<TVal>(std::move(*entity));
    return object;
  }
  // The next identity of a counter kept under `addressOfIdentity` (none: the key 0x00):
  // the last one given out plus `seed` (0 counts as 1), wrapping around in TIdentity's
  // width. One of the six 16-, 32- and 64-bit integer types; reserves the table.
  template <class TIdentity>
  TIdentity ObjectGetNewIdentity(std::string_view tableName, const NBytes& addressOfIdentity = {},
                                 uint32_t seed = 1) {
    const NBytes key = addressOfIdentity ? addressOfIdentity : NBytes(Bytes{0x00});
    const NBytes current = IdentityCurrentBytes(tableName, key);
    using T = TIdentity;
    if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                  std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> ||
                  std::is_same_v<T, int16_t> || std::is_same_v<T, uint16_t>) {
      using U = std::make_unsigned_t<T>;
      const U step = static_cast<U>(seed == 0 ? 1u : seed);
      const U last =
          static_cast<U>(current ? DataTypesConvertor::ConvertBack<T>(NByteSpan(current)) : T{0});
      const T next = static_cast<T>(static_cast<U>(last + step));
      SorterInsertBytes(tableName, key, DataTypesConvertor::ConvertValue(next));
      return next;
    } else {
      ThrowIdentityType();
    }
  }
  // Writes a block at a fixed address: a new one (no initialPointer), or the block at an
  // earlier fixed address replaced (in place when it fits, else moved, the address staying).
  template <class TValue>
  DataBlockRef InsertDataBlockWithFixedAddress(std::string_view tableName,
                                               const std::optional<DataBlockRef>& initialPointer,
                                               const TValue& data) {
    WriteEntry(tableName);  // reserved before the conversion, as every write
    return FixedAddressWriteBytes(tableName, initialPointer,
                                  DataTypesConvertor::ConvertValue(data));
  }
  // The block at a fixed address; the default of TValue for none.
  template <class TValue>
  TValue SelectDataBlockWithFixedAddress(std::string_view tableName, DataBlockRef ptrToDataBlock) {
    return DataTypesConvertor::ConvertBack<TValue>(ObjectRecordBytes(tableName, ptrToDataBlock));
  }

  // ---- the vector index: vectors under external ids in a table that holds nothing else,
  // grouped into a tree of centroids (split by k-means past the configured Dense, 50 to
  // 5000; VectorLayerConfig) and searched by |1 - dot product|, so meant for unit vectors.
  // Every vector and query is finite and as long as the first vector stored; others raise
  // std::invalid_argument before anything is written. Damaged records raise
  // std::runtime_error; errors of the table (locks, states, storage) pass through. Writes
  // reserve the table before reading it; reads use the writer's view of a table this
  // transaction writes, else its last commit, and never create it.

  // Indexes at once (`deferredIndexing` is accepted and ignored). An external id that has
  // a vector gets the new one; of equal ids in one call the last wins.
  void VectorsInsert(std::string_view tableName, std::span<const VectorPair> vectors,
                     bool deferredIndexing = false);
  void VectorsInsert(std::string_view tableName,
                     const std::map<Bytes, std::vector<double>>& vectors,
                     bool deferredIndexing = false);
  // (node id, vector) of each listed external id that has a vector, in list order; read
  // from the first pull.
  LazySequence<std::pair<int64_t, std::vector<double>>> VectorsGetByExternalDocumentIDs(
      std::string_view tableName, std::vector<Bytes> externalDocumentIDs);
  // `activate` is accepted and ignored.
  void VectorsRemove(std::string_view tableName, const std::vector<Bytes>& externalDocumentIDs,
                     bool activate = false);
  // The k-means seeded by the prototypes: cluster index -> positions of its items. Touches
  // no table.
  std::map<int32_t, std::vector<int32_t>> VectorsClusteringKMeans(
      const std::vector<std::vector<double>>& clusterPrototypes,
      const std::vector<std::vector<double>>& itemsToBeClustered);
  // External ids of up to `maxReturnQuantity` (0 or less: 100) most similar vectors, the
  // excluded ones skipped uncounted: nearest first within each cluster, clusters entered
  // nearest first (not one order across clusters). The index is opened at the first pull;
  // each pull reads the table's state of that moment.
  LazySequence<Bytes> VectorsSearchSimilar(std::string_view tableName,
                                           std::vector<double> vectorQuery,
                                           int32_t maxReturnQuantity = 0,
                                           std::optional<std::set<Bytes>> excludingDocuments = {});
  // Does nothing: vectors are indexed at insert.
  void VectorsDoIndexing(std::string_view tableName, const std::vector<int32_t>& internalIDs);

 private:
  friend class TransactionAccess;
  friend class TransactionScanCursor;

  // A table handed out for reading: with a root the committed view, without one the
  // writer's view; no table when it does not exist.
  struct ReadSlot {
    std::shared_ptr<OTrie> table;
    std::shared_ptr<ITrieRootNode> root;
  };

  template <class K>
  static void RefuseNoneKey(const K& key, const char* operation) {
    if (typed_detail::IsNoneKey(key)) ThrowNoneKey(operation);
  }
  template <class K>
  static NBytes KeyOf(const K& key, const char* operation) {
    NBytes k = DataTypesConvertor::ConvertKey(key);
    if (!k) ThrowNoneKey(operation);
    return k;
  }
  [[noreturn]] static void ThrowNoneKey(const char* operation);

  // ---- collections (Collections.cpp)
  using Entries = collection_detail::Entries;
  template <class Map>
  static Entries DictionaryEntries(const Map& value) {
    return collection_detail::DictionaryEntries(value, &Transaction::ThrowNoneKey);
  }
  template <class Set>
  static Entries SetEntries(const Set& value) {
    return collection_detail::SetEntries(value, &Transaction::ThrowNoneKey);
  }
  template <class Map>
  static Map DictionaryOf(const Entries& entries) {
    return collection_detail::DictionaryOf<Map>(entries);
  }
  template <class Set>
  static Set SetOf(const Entries& entries) {
    return collection_detail::SetOf<Set>(entries);
  }
  NestedTableHandle InsertTableBytes(const std::shared_ptr<OTrie>& table, const NBytes& key,
                                     uint32_t tableIndex);
  NestedTableHandle SelectTableBytes(const ReadSlot& slot, const NBytes& key, uint32_t tableIndex);
  void InsertCollectionBytes(OTrie& table, const Entries& entries, bool withValuesRemove);
  Entries SelectCollectionBytes(std::string_view tableName);

  // ---- scans: the bounds are converted at the first advance, after the table lookup.
  using eScan = scan_detail::eScan;
  using ScanBounds = scan_detail::ScanBounds;
  using ScanArgs = scan_detail::ScanArgs;
  template <class K, class V>
  RowRange<K, V> Sequence(std::string_view tableName, ScanArgs args) {
    return RowRange<K, V>(ScanFactory(std::string(tableName), std::move(args)));
  }
  template <class K, class V>
  RowRange<K, V> StartFrom(bool ascending, std::string_view tableName, const K& key, bool include,
                           ReadScope scope) {
    ScanArgs a = ScanArgs::Of(ascending, eScan::StartFrom, scope);
    a.includeStart = include;
    a.convert = [key] { return ScanBounds{DataTypesConvertor::ConvertKey(key), std::nullopt}; };
    return Sequence<K, V>(tableName, std::move(a));
  }
  template <class K>
  static ScanArgs RangeArgs(bool ascending, const K& startKey, bool includeStartKey,
                            const K& stopKey, bool includeStopKey, ReadScope scope) {
    ScanArgs a = ScanArgs::Of(ascending, eScan::FromTo, scope);
    a.includeStart = includeStartKey;
    a.includeStop = includeStopKey;
    a.convert = [startKey, stopKey] {
      NBytes start = DataTypesConvertor::ConvertKey(startKey);
      return ScanBounds{std::move(start), DataTypesConvertor::ConvertKey(stopKey)};
    };
    return a;
  }
  template <class K, class V>
  RowRange<K, V> FromTo(bool ascending, std::string_view tableName, const K& startKey,
                        bool includeStartKey, const K& stopKey, bool includeStopKey,
                        LeadingRows leading, ReadScope scope) {
    ScanArgs a = RangeArgs(ascending, startKey, includeStartKey, stopKey, includeStopKey, scope);
    a.leading = leading.count;
    return Sequence<K, V>(tableName, std::move(a));
  }
  template <class K, class V>
  RowRange<K, V> Skip(bool ascending, std::string_view tableName, uint64_t skip, ReadScope scope) {
    ScanArgs a = ScanArgs::Of(ascending, eScan::Skip, scope);
    a.skip = skip;
    return Sequence<K, V>(tableName, std::move(a));
  }
  template <class K, class V>
  RowRange<K, V> SkipFrom(bool ascending, std::string_view tableName, const K& key, uint64_t skip,
                          ReadScope scope) {
    ScanArgs a = ScanArgs::Of(ascending, eScan::SkipFrom, scope);
    a.skip = skip;
    a.convert = [key] { return ScanBounds{DataTypesConvertor::ConvertKey(key), std::nullopt}; };
    return Sequence<K, V>(tableName, std::move(a));
  }
  template <class K, class V>
  RowRange<K, V> Prefix(bool ascending, eScan kind, std::string_view tableName, const K& part,
                        ReadScope scope) {
    ScanArgs a = ScanArgs::Of(ascending, kind, scope);
    a.convert = [part] { return ScanBounds{DataTypesConvertor::ConvertKey(part), std::nullopt}; };
    return Sequence<K, V>(tableName, std::move(a));
  }
  template <class K, class V>
  RowRange<K, V> Merge(bool ascending, std::vector<std::string> tables, const K& startKey,
                       bool includeStartKey, const K& stopKey, bool includeStopKey,
                       ReadScope scope) {
    return RowRange<K, V>(MergeFactory(
        std::move(tables),
        RangeArgs(ascending, startKey, includeStartKey, stopKey, includeStopKey, scope)));
  }
  // ScanCursors.cpp
  RowCursorFactory ScanFactory(std::string tableName, ScanArgs args);
  RowCursorFactory MergeFactory(std::vector<std::string> tables, ScanArgs args);

  // The byte-level steps behind the templates (TypedOperations.cpp).
  std::shared_ptr<OTrie> WriteEntry(std::string_view tableName);
  ReadSlot ReadEntry(std::string_view tableName, bool asForRead);
  InsertResult InsertBytes(OTrie& table, const NBytes& key, const NBytes& value,
                           InsertOptions options);
  InsertResult InsertPartBytes(OTrie& table, const NBytes& key, const NBytes& value,
                               uint32_t startIndex);
  RemoveResult RemoveKeyBytes(OTrie& table, const NBytes& key, RemoveOptions options);
  ChangeKeyResult ChangeKeyBytes(OTrie& table, const NBytes& oldKey, const NBytes& newKey);
  std::shared_ptr<RowCore> SelectBytes(const ReadSlot& slot, const NBytes& key);
  std::shared_ptr<RowCore> SelectDirectBytes(std::string_view tableName, ValueRef ref);
  std::shared_ptr<RowCore> EdgeBytes(std::string_view tableName, bool greatest);
  void SorterInsertBytes(std::string_view tableName, NBytes key, NBytes value);
  void SorterRemoveBytes(std::string_view tableName, NBytes key);

  // ---- object layer (ObjectLayer.cpp)
  struct ObjectInsertArgs {
    const object_detail::IndexPlan& plan;
    NBytes entity;
    bool newEntity;
    std::optional<DataBlockRef> address;
    bool includeOldEntity;
    bool speedUpdate;
  };
  struct ObjectInsertOutcome {
    bool oldEntityWasFound = false;
    std::optional<NBytes> oldEntity;  // with includeOldEntity only
    bool entityWasInserted = true;
    std::optional<DataBlockRef> ptrToObject;
  };
  ObjectInsertOutcome ObjectInsertBytes(std::string_view tableName, const ObjectInsertArgs& args);
  NBytes ObjectRecordBytes(std::string_view tableName, const DataBlockRef& address);
  NBytes IdentityCurrentBytes(std::string_view tableName, const NBytes& key);
  [[noreturn]] static void ThrowIdentityType();
  DataBlockRef FixedAddressWriteBytes(std::string_view tableName,
                                      const std::optional<DataBlockRef>& initialPointer,
                                      const NBytes& data);

  Impl& Checked();
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarnel
