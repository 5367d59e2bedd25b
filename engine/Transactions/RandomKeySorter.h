// The sorted write buffer of one transaction, for inserts and removes that arrive in random
// key order.
//
// Operations are held in memory per table, keyed by the key's bytes, and reach the tables
// only at a flush: table by table in ascending name order, all pending removes of every
// table first, then all pending inserts, each table's keys in ascending unsigned byte order
// (a proper prefix first), so that every trie receives its keys sorted. The last word on a
// key wins: a later insert replaces the pending one, and a remove drops a pending insert of
// the key and removes it from the table. CancelInsertOrRemove is the other meaning, for the
// object layer: a pending insert of the key is only dropped (a key stored before keeps its
// value, unless a one-table flush may have written the insert already); without one the key
// is removed. Tables are reserved for
// writing through the owning transaction only when a flush first needs them.
//
// A failed flush keeps every operation of the interrupted phase (applied or not) and of the
// later phase pending, so the next flush applies them again.
//
// Belongs to its transaction's thread; no lock. Buffering touches no disk; flushes write to
// the tables (uncommitted) and pass on the errors of the transaction's table reservation and
// of the tries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quarnel/Bytes.h"
#include "quarnel/DataTypesConvertor.h"

namespace quarnel {

class OTrie;

// What the buffer needs of its transaction: the write entry step, which reserves the table
// for the transaction and opens it (creating a missing table), or throws.
class ITransactionWriteTables {
 public:
  virtual ~ITransactionWriteTables() = default;
  virtual std::shared_ptr<OTrie> GetWriteTableFromBuffer(const std::string& tableName) = 0;
};

class RandomKeySorter {
 public:
  // The owning transaction, given once when the transaction is made; it outlives the buffer.
  void SetTransaction(ITransactionWriteTables* transaction) { _t = transaction; }

  // Both converted with the key encodings. A null key throws the plain error
  // "RandomKeySorter, key can't be null"; a type without a key encoding throws
  // UNSUPPORTED_DATATYPE. Nothing is buffered when either fails.
  template <class TKey, class TValue>
  void Insert(const std::string& tableName, const TKey& key, const TValue& value);
  template <class TKey>
  void Remove(const std::string& tableName, const TKey& key);
  template <class TKey>
  void CancelInsertOrRemove(const std::string& tableName, const TKey& key);
  // The same on converted bytes (a key of none throws as above).
  void InsertBytes(const std::string& tableName, NBytes key, NBytes value);
  void RemoveBytes(const std::string& tableName, NBytes key);
  void CancelInsertOrRemoveBytes(const std::string& tableName, NBytes key);

  // Applies everything pending (the transaction's commit calls it first).
  void Flush();
  // Applies one table's pending operations.
  void Flush(const std::string& tableName);

  // The value of the table's pending insert whose key, written as upper-case hexadecimal
  // with two digits a byte, is `key`; none when there is none. Pending removes do not count.
  NBytes TryGetValueByKey(const std::string& tableName, std::string_view key) const;

  // The table's pending insert of the key (its value), or null when there is none; and
  // whether a remove of the key is pending.
  const NBytes* PendingInsert(const std::string& tableName, const NBytes& key) const;
  bool RemoveIsPending(const std::string& tableName, const NBytes& key) const;
  // Drops whatever is pending for the key (insert and remove), as if it never came.
  void Forget(const std::string& tableName, const NBytes& key);

  // Switches the table to appending instead of overwriting in place, once per table.
  void TablesWithOverwriteIsNotAllowed(const std::string& tableName);

  // State, for the transaction and tests.
  bool IsUsed() const { return isUsed; }
  bool WasAutomaticallyFlushed() const { return wasAutomaticallyFlushed_; }
  int32_t PendingCount(const std::string& tableName) const;

 private:
  template <class TKey>
  static NBytes KeyBytes(const TKey& key);
  static NBytes KeyBytes(NBytes key);
  void BufferInsert(const std::string& tableName, NBytes key, NBytes value);
  void BufferRemove(const std::string& tableName, NBytes key, bool cancelOnly);
  std::shared_ptr<OTrie> Table(const std::string& tableName);
  void ApplyRemoves(const std::string& tableName, const std::set<NBytes>& keys);
  void ApplyInserts(const std::string& tableName, const std::map<NBytes, NBytes>& pairs);

  // Ordered by key bytes, which is the order of the keys' hexadecimal texts.
  std::map<std::string, std::map<NBytes, NBytes>> _dInsert;
  std::map<std::string, std::set<NBytes>> _dRemove;
  std::map<std::string, int32_t> _cnt;  // pending operations per table
  ITransactionWriteTables* _t = nullptr;
  bool isUsed = false;
  std::set<std::string> _tablesWithOverwriteIsNotAllowed;
  std::map<std::string, std::shared_ptr<OTrie>> tbls;  // tables taken by flushes
  bool wasAutomaticallyFlushed_ = false;
};

template <class TKey>
NBytes RandomKeySorter::KeyBytes(const TKey& key) {
  return KeyBytes(DataTypesConvertor::ConvertKey(key));
}

inline NBytes RandomKeySorter::KeyBytes(NBytes key) {
  if (!key) throw std::runtime_error("RandomKeySorter, key can't be null");
  return key;
}

template <class TKey, class TValue>
void RandomKeySorter::Insert(const std::string& tableName, const TKey& key, const TValue& value) {
  NBytes k = KeyBytes(key);
  NBytes v = DataTypesConvertor::ConvertKey(value);
  BufferInsert(tableName, std::move(k), std::move(v));
}

template <class TKey>
void RandomKeySorter::Remove(const std::string& tableName, const TKey& key) {
  BufferRemove(tableName, KeyBytes(key), false);
}

template <class TKey>
void RandomKeySorter::CancelInsertOrRemove(const std::string& tableName, const TKey& key) {
  BufferRemove(tableName, KeyBytes(key), true);
}

inline void RandomKeySorter::InsertBytes(const std::string& tableName, NBytes key, NBytes value) {
  NBytes k = KeyBytes(std::move(key));
  BufferInsert(tableName, std::move(k), std::move(value));
}

inline void RandomKeySorter::RemoveBytes(const std::string& tableName, NBytes key) {
  BufferRemove(tableName, KeyBytes(std::move(key)), false);
}

inline void RandomKeySorter::CancelInsertOrRemoveBytes(const std::string& tableName, NBytes key) {
  BufferRemove(tableName, KeyBytes(std::move(key)), true);
}

}  // namespace quarnel
