/*
 * Holds one transaction's key changes in sorted collections and writes them out on a flush.
 * BufferInsert and BufferRemove keep these so that a key found in both was removed first and
 * inserted afterwards; both flushes rely on this when they apply removes before inserts.
 * ApplyRemoves and ApplyInserts get their table through Table, while the lookups read the pending
 * state only. SetTransaction has to come before the first flush that has something to write.
 */
#include "Transactions/RandomKeySorter.h"

#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace {

// Lower-case letters give -1 like any other non-digit, so a key has just one accepted spelling.
int UpperHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key bytes of a key text; none for a text that no key is written as.
NBytes FromKeyText(std::string_view text) {
  // Each byte takes two digits, so an odd length cannot be a key. An empty text passes and gives a
  // key of zero bytes, not none.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = UpperHexDigit(text[2 * i]);
    const int lo = UpperHexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "1F" this is 1 * 16 + 15 = 31.
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

void RandomKeySorter::BufferInsert(const std::string& tableName, NBytes key, NBytes value) {
  isUsed = true;
  _cnt.try_emplace(tableName, 0);
  _dInsert[tableName].insert_or_assign(std::move(key), std::move(value));
  ++_cnt[tableName];
}

void RandomKeySorter::BufferRemove(const std::string& tableName, NBytes key, bool cancelOnly) {
  isUsed = true;
  int32_t& count = _cnt.try_emplace(tableName, 0).first->second;
  // A remove drops this transaction's pending insert of the key and removes the key, so a
  // value stored before the transaction does not come back. A cancel stops at dropping the
  // insert, unless a one-table flush may have written that insert already; with no pending
  // insert it removes the key like a remove.
  if (const auto inserts = _dInsert.find(tableName); inserts != _dInsert.end()) {
    // The erase has to come before the key is moved into the remove set below. For one insert and
    // then a remove, the count goes from 1 to 0 here and back to 1 for the remove.
    if (inserts->second.erase(key) > 0) {
      --count;
      if (cancelOnly && !wasAutomaticallyFlushed_) return;
    }
  }
  _dRemove[tableName].insert(std::move(key));
  ++count;
}

// Asks the transaction once per table name and keeps the shared pointer, also across flushes. A
// throw or a null result stores nothing, so the next call asks again.
std::shared_ptr<OTrie> RandomKeySorter::Table(const std::string& tableName) {
  if (const auto it = tbls.find(tableName); it != tbls.end()) return it->second;
  if (_t == nullptr) throw std::logic_error("RandomKeySorter has no transaction");
  std::shared_ptr<OTrie> table = _t->GetWriteTableFromBuffer(tableName);
  if (!table) throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE);
  tbls.emplace(tableName, table);
  return table;
}

void RandomKeySorter::ApplyRemoves(const std::string& tableName, const std::set<NBytes>& keys) {
  if (keys.empty()) return;
  const std::shared_ptr<OTrie> table = Table(tableName);
  for (const NBytes& key : keys) table->Remove(key, false);
}

void RandomKeySorter::ApplyInserts(const std::string& tableName,
                                   const std::map<NBytes, NBytes>& pairs) {
  // A remove can leave a table's map here with no pairs; returning early avoids reserving that
  // table for nothing.
  if (pairs.empty()) return;
  const std::shared_ptr<OTrie> table = Table(tableName);
  for (const auto& [key, value] : pairs) table->Add(key, value);
}

void RandomKeySorter::Flush() {
  if (!isUsed) return;
  // Each phase is dropped only once all of it is applied.
  for (const auto& [tableName, keys] : _dRemove) ApplyRemoves(tableName, keys);
  _dRemove.clear();
  for (const auto& [tableName, pairs] : _dInsert) ApplyInserts(tableName, pairs);
  _dInsert.clear();
  _cnt.clear();
  wasAutomaticallyFlushed_ = false;
  isUsed = false;
}

void RandomKeySorter::Flush(const std::string& tableName) {
  if (const auto it = _dRemove.find(tableName); it != _dRemove.end()) {
    ApplyRemoves(tableName, it->second);
    _dRemove.erase(it);
  }
  if (const auto it = _dInsert.find(tableName); it != _dInsert.end()) {
    ApplyInserts(tableName, it->second);
    _dInsert.erase(it);
  }
  _cnt[tableName] = 0;
  // isUsed is left as it is, so once anything was buffered a later full Flush still runs and
  // clears this flag.
  wasAutomaticallyFlushed_ = true;
}

// A pending insert of a null value also comes back as none; PendingInsert tells the two cases
// apart.
NBytes RandomKeySorter::TryGetValueByKey(const std::string& tableName, std::string_view key) const {
  const auto inserts = _dInsert.find(tableName);
  if (inserts == _dInsert.end()) return std::nullopt;
  const NBytes keyBytes = FromKeyText(key);
  if (!keyBytes) return std::nullopt;
  const auto it = inserts->second.find(keyBytes);
  if (it == inserts->second.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into the buffer's own map: a flush, remove or Forget that drops the insert
// leaves it dangling, and a later insert of the key changes the value behind it.
const NBytes* RandomKeySorter::PendingInsert(const std::string& tableName,
                                             const NBytes& key) const {
  const auto inserts = _dInsert.find(tableName);
  if (inserts == _dInsert.end()) return nullptr;
  const auto it = inserts->second.find(key);
  return it == inserts->second.end() ? nullptr : &it->second;
}

bool RandomKeySorter::RemoveIsPending(const std::string& tableName, const NBytes& key) const {
  const auto removes = _dRemove.find(tableName);
  return removes != _dRemove.end() && removes->second.contains(key);
}

// A key removed and then inserted is pending in both collections, so both are tried and the count
// falls by 2.
void RandomKeySorter::Forget(const std::string& tableName, const NBytes& key) {
  int32_t dropped = 0;
  if (const auto it = _dInsert.find(tableName); it != _dInsert.end()) {
    dropped += static_cast<int32_t>(it->second.erase(key));
  }
  if (const auto it = _dRemove.find(tableName); it != _dRemove.end()) {
    dropped += static_cast<int32_t>(it->second.erase(key));
  }
  if (const auto it = _cnt.find(tableName); it != _cnt.end()) it->second -= dropped;
}

void RandomKeySorter::TablesWithOverwriteIsNotAllowed(const std::string& tableName) {
  if (_tablesWithOverwriteIsNotAllowed.contains(tableName)) return;
  if (_t == nullptr) throw std::logic_error("RandomKeySorter has no transaction");
  const std::shared_ptr<OTrie> table = _t->GetWriteTableFromBuffer(tableName);
  if (!table) throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE);
  table->OverWriteIsAllowed = false;
  // Recorded only once switched, so that a failed reservation is tried again next time.
  _tablesWithOverwriteIsNotAllowed.insert(tableName);
}

int32_t RandomKeySorter::PendingCount(const std::string& tableName) const {
  const auto it = _cnt.find(tableName);
  return it == _cnt.end() ? 0 : it->second;
}

}  // namespace quarnel
