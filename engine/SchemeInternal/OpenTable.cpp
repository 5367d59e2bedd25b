/*
 * Counts the opens of a table instance and closes its trie once. The count and the closed flag
 * change together under one lock, and Remove merely reports zero, leaving Dispose to its caller.
 */
#include "SchemeInternal/OpenTable.h"

#include <cassert>

#include "VessaTrie/OTrie.h"

namespace quarnel {

OpenTable::OpenTable(std::shared_ptr<OTrie> trie, bool keptInMemory)
    : trie_(std::move(trie)), keptInMemory_(keptInMemory) {}

bool OpenTable::Add() {
  std::lock_guard guard(lock_qOpen);
  if (closed_) return false;
  ++qOpen;
  return true;
}

bool OpenTable::Remove(uint64_t cnt) {
  std::lock_guard guard(lock_qOpen);
  if (closed_) return false;
  assert(cnt <= qOpen && "a transaction gave back more opens than it took");
  // The count is unsigned: where assert is compiled out, giving back 3 of 2 ends at 0 instead of
  // wrapping round.
  qOpen = cnt >= qOpen ? 0 : qOpen - cnt;
  return qOpen == 0;
}

uint64_t OpenTable::Count() {
  std::lock_guard guard(lock_qOpen);
  return closed_ ? 0 : qOpen;
}

bool OpenTable::IsClosed() {
  std::lock_guard guard(lock_qOpen);
  return closed_;
}

void OpenTable::Dispose() noexcept {
  {
    std::lock_guard guard(lock_qOpen);
    if (closed_) return;
    closed_ = true;
    qOpen = 0;
  }
  // Runs outside the lock, so counting calls need not wait for the trie to close; closed_ lets
  // just one caller get here.
  trie_->Dispose();
}

void OpenTableCounts::Add(const std::shared_ptr<OpenTable>& table) {
  std::lock_guard guard(sync_openTable);
  // A new entry starts at 0, so the first open makes it 1.
  ++_openTable[table];
}

std::vector<std::pair<std::shared_ptr<OpenTable>, uint64_t>> OpenTableCounts::Take() {
  std::lock_guard guard(sync_openTable);
  // Copied and cleared under one lock, so no open added meanwhile is lost.
  std::vector<std::pair<std::shared_ptr<OpenTable>, uint64_t>> counts(_openTable.begin(),
                                                                      _openTable.end());
  _openTable.clear();
  return counts;
}

bool OpenTableCounts::Empty() {
  std::lock_guard guard(sync_openTable);
  return _openTable.empty();
}

}  // namespace quarnel
