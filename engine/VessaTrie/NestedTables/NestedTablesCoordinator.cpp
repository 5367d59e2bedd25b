/*
 * Files open nested tables by parent key and slot, and keeps the root position of each in step
 * with its parent value. When the owning trie changes a value, the entry's tables either move with
 * it or are unfiled and detached. The maps change under the locks, while Detach, Dispose and the
 * commit calls run after the locks are released, on tables held by shared_ptr. A table that closes
 * idle is unfiled, and the check then climbs to the table that contains it.
 */
#include "VessaTrie/NestedTables/NestedTablesCoordinator.h"

#include <algorithm>

#include "VessaTrie/NestedTables/NestedTableInternal.h"
#include "VessaTrie/NestedTables/RootSlotFormat.h"
#include "VessaTrie/OTrie.h"

namespace quarnel {

namespace {
using WriteGuard = DbReaderWriterLock::WriteGuard;
using ReadGuard = DbReaderWriterLock::ReadGuard;
Bytes ToBytes(ByteSpan s) { return Bytes(s.begin(), s.end()); }
}  // namespace

// With a value at 5000 and slot 2, `make` receives 5000 + 2 * 64 = 5128. If `make` throws, nothing
// has been filed and no count raised.
std::shared_ptr<NestedTableInternal> NestedTablesCoordinator::Open(ByteSpan key, uint32_t slot,
                                                                   uint64_t fullValueStart,
                                                                   int64_t valueStart,
                                                                   const Factory& make) {
  // Held across lookup, build and filing, so a second open of the same slot waits and then finds
  // the first table instead of building a twin.
  std::lock_guard access(lock_nestedTblAccess);
  const Bytes k = ToBytes(key);
  if (std::shared_ptr<NestedTableInternal> t = GetTable(key, slot)) {
    ++t->quantityOpenReads;
    return t;
  }
  // Built outside the maps' lock: the new trie reads its root record.
  std::shared_ptr<NestedTableInternal> table = make(RootSlotFormat::RootStart(valueStart, slot));
  WriteGuard g(Sync_NestedTables);
  // For a further slot of a known key this only overwrites the recorded positions. Tables already
  // filed there are not moved, so valueStart must be where they already are.
  KeyEntry& e = byKey_[k];
  e.fullValueStart = fullValueStart;
  e.valueStart = valueStart;
  e.tables[slot] = table;
  // Raised before lock_nestedTblAccess is released, so UnfileIfIdle cannot meet the new table
  // filed but without a handle.
  ++table->quantityOpenReads;
  return table;
}

// The returned pointer keeps the table alive but does not raise quantityOpenReads, so the table
// can still be unfiled meanwhile.
std::shared_ptr<NestedTableInternal> NestedTablesCoordinator::GetTable(ByteSpan key,
                                                                       uint32_t slot) const {
  ReadGuard g(Sync_NestedTables);
  auto e = byKey_.find(ToBytes(key));
  if (e == byKey_.end()) return nullptr;
  auto t = e->second.tables.find(slot);
  return t == e->second.tables.end() ? nullptr : t->second;
}

bool NestedTablesCoordinator::IfKeyIsInNestedList(ByteSpan key) const {
  ReadGuard g(Sync_NestedTables);
  return byKey_.count(ToBytes(key)) != 0;
}

bool NestedTablesCoordinator::Empty() const {
  ReadGuard g(Sync_NestedTables);
  return byKey_.empty();
}

bool NestedTablesCoordinator::UnfileIfIdle(NestedTableInternal& table) {
  std::shared_ptr<NestedTableInternal> gone;
  {
    std::lock_guard access(lock_nestedTblAccess);
    // Checked under the lock that Open takes, so no handle can be added between this test and the
    // erase.
    if (!table.IsIdle()) return false;
    WriteGuard g(Sync_NestedTables);
    auto e = byKey_.find(table.Key());
    if (e == byKey_.end()) return false;
    auto t = e->second.tables.find(table.Slot());
    // After a detach, a new table may have been filed under the same key and slot; comparing
    // addresses keeps the old one from unfiling it.
    if (t == e->second.tables.end() || t->second.get() != &table) return false;
    gone = std::move(t->second);
    e->second.tables.erase(t);
    // An entry never stays behind without tables here, so IfKeyIsInNestedList does not report a
    // key whose last table went.
    if (e->second.tables.empty()) byKey_.erase(e);
  }
  gone->Dispose();
  return true;
}

void NestedTablesCoordinator::CloseTable(NestedTableInternal& table) {
  {
    std::lock_guard access(lock_nestedTblAccess);
    // A surplus close does nothing, which stops the count from going below zero.
    if (table.quantityOpenReads == 0) return;
    --table.quantityOpenReads;
  }
  // Called with the lock released, so it is not held while the parent's registry takes its own.
  DropUpwards(table);
}

// The caller must hold a reference to `table`, because its parent is read after the registry has
// given up its own.
void NestedTablesCoordinator::DropUpwards(NestedTableInternal& table) {
  if (!UnfileIfIdle(table)) return;
  // This was perhaps the last thing its parent table stayed open for.
  if (const std::shared_ptr<NestedTableInternal>& parent = table.ParentTable()) {
    // The parent is filed in the registry of the trie that contains it, so the climb continues
    // there. It ends at the first table that is not unfiled or has no parent table.
    parent->ParentTrie().NestedTables().DropUpwards(*parent);
  }
}

void NestedTablesCoordinator::Remove(ByteSpan key) {
  KeyEntry entry;
  {
    std::lock_guard access(lock_nestedTblAccess);
    WriteGuard g(Sync_NestedTables);
    auto e = byKey_.find(ToBytes(key));
    if (e == byKey_.end()) return;
    entry = std::move(e->second);
    byKey_.erase(e);
  }
  // The tables are unfiled by now, so a handle closed later finds no match in UnfileIfIdle and
  // nothing is disposed through it.
  for (auto& [slot, table] : entry.tables) table->Detach();
}

void NestedTablesCoordinator::RemoveAll() {
  std::map<Bytes, KeyEntry> all;
  {
    std::lock_guard access(lock_nestedTblAccess);
    WriteGuard g(Sync_NestedTables);
    all.swap(byKey_);
  }
  for (auto& [key, entry] : all) {
    for (auto& [slot, table] : entry.tables) table->Detach();
  }
}

void NestedTablesCoordinator::MoveNestedTablesRootStart(ByteSpan key, uint64_t idNewFullValueStart,
                                                        int64_t valueStart) {
  WriteGuard g(Sync_NestedTables);
  auto e = byKey_.find(ToBytes(key));
  if (e == byKey_.end()) return;
  e->second.fullValueStart = idNewFullValueStart;
  // The record can move while the value's start stays the same, so the record position is stored
  // before this test.
  if (e->second.valueStart == valueStart) return;
  e->second.valueStart = valueStart;
  // SetNewRootStart takes the start of the value, not of the slot, unlike `make` in Open, which
  // gets the slot offset already added.
  for (auto& [slot, table] : e->second.tables) table->SetNewRootStart(valueStart);
}

void NestedTablesCoordinator::ChangeKeyAndMoveNestedTablesRootStart(ByteSpan oldKey,
                                                                    ByteSpan newKey,
                                                                    uint64_t idNewFullValueStart,
                                                                    int64_t valueStart) {
  KeyEntry replaced;
  {
    std::lock_guard access(lock_nestedTblAccess);
    WriteGuard g(Sync_NestedTables);
    const Bytes nk = ToBytes(newKey);
    // The new key's old value was replaced by the moved one: its tables lost their value. A
    // key changed to itself keeps its value and its tables.
    const bool sameKey = std::ranges::equal(oldKey, newKey);
    if (auto n = byKey_.find(nk); !sameKey && n != byKey_.end()) {
      replaced = std::move(n->second);
      byKey_.erase(n);
    }
    auto e = byKey_.find(ToBytes(oldKey));
    if (e != byKey_.end()) {
      KeyEntry moved = std::move(e->second);
      byKey_.erase(e);
      moved.fullValueStart = idNewFullValueStart;
      moved.valueStart = valueStart;
      for (auto& [slot, table] : moved.tables) {
        // UnfileIfIdle looks a table up by its own Key(), so a table left with the old key could
        // no longer be unfiled.
        table->SetKey(nk);
        table->SetNewRootStart(valueStart);
      }
      // emplace would not replace an existing entry; the new key's entry was erased above, or, for
      // a key changed to itself, taken out just before.
      byKey_.emplace(nk, std::move(moved));
    }
  }
  for (auto& [slot, table] : replaced.tables) table->Detach();
}

std::vector<std::shared_ptr<NestedTableInternal>> NestedTablesCoordinator::AllTables() const {
  ReadGuard g(Sync_NestedTables);
  std::vector<std::shared_ptr<NestedTableInternal>> all;
  for (const auto& [key, entry] : byKey_) {
    for (const auto& [slot, table] : entry.tables) all.push_back(table);
  }
  return all;
}

void NestedTablesCoordinator::Commit() {
  for (auto& t : AllTables()) t->Commit();
}

void NestedTablesCoordinator::TransactionalCommit() {
  for (auto& t : AllTables()) t->TransactionalCommit();
}

void NestedTablesCoordinator::TransactionalCommitFinished() {
  for (auto& t : AllTables()) t->TransactionalCommitFinished();
}

void NestedTablesCoordinator::AfterRollback() {
  std::map<Bytes, KeyEntry> all;
  {
    std::lock_guard access(lock_nestedTblAccess);
    WriteGuard g(Sync_NestedTables);
    // The registry is emptied first so that the key lookups and reloads below run without its
    // locks.
    all.swap(byKey_);
  }
  std::map<Bytes, KeyEntry> kept;
  std::vector<std::shared_ptr<NestedTableInternal>> gone;
  for (auto& [key, entry] : all) {
    // Where the restored record of the key lies now, in the writer's view.
    OTrieRow row = owner_.GetKey(key, TrieView::Writer(), ValuesLoading::Lazy);
    uint32_t length = 0;
    if (row.Exists()) {
      // Done for its effect on the lazily loaded row: the byte is dropped, and the length and
      // value start are read from the row afterwards.
      row.GetPartialValue(0, 1, false);
      length = row.ValueFullLength;
    }
    KeyEntry stays;
    if (row.Exists()) {
      stays.fullValueStart = OTrieWriteCache::PointerToOffset(row.LinkToValue());
      stays.valueStart = row.ValueStartPointer;
    }
    for (auto& [slot, table] : entry.tables) {
      // A restored value of 150 bytes keeps slots 0 and 1, which end at 64 and 128, and loses slot
      // 2, which needs 192.
      if (!row.Exists() || length < RootSlotFormat::SlotEnd(slot)) {
        gone.push_back(table);
        continue;
      }
      // The position must be set before the reload, which reads the root record from it.
      table->SetNewRootStart(stays.valueStart);
      table->ReloadAfterParentRollback();
      stays.tables.emplace(slot, table);
    }
    if (!stays.tables.empty()) kept.emplace(key, std::move(stays));
  }
  {
    std::lock_guard access(lock_nestedTblAccess);
    WriteGuard g(Sync_NestedTables);
    byKey_.swap(kept);
  }
  for (auto& t : gone) t->Detach();
}

void NestedTablesCoordinator::DropIdle() {
  // Works on a copy of the list because UnfileIfIdle erases from the maps. It does not climb to
  // parent tables as CloseTable does.
  for (auto& t : AllTables()) UnfileIfIdle(*t);
}

}  // namespace quarnel
