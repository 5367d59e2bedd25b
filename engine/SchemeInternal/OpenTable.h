// One open user table held by the catalogue: its trie and how many opens the running
// transactions hold of it. A transaction gives its opens back to the very instance it took
// them from (OpenTableCounts), never by name: once an instance is closed (its count reached
// zero, or the table was deleted or the catalogue disposed) it takes no more counts, so a
// table created anew under the same name can never lose opens it did not hand out.
//
// Threads: the count has its own lock; the catalogue changes it under its own lock too.
// Dispose closes the trie whatever the count: users of the trie then get
// TableNotOperableException, never freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarnel {

class OTrie;

class OpenTable {
 public:
  // Counts the first open. `keptInMemory`: a memory table, which stays open until the
  // catalogue is disposed.
  OpenTable(std::shared_ptr<OTrie> trie, bool keptInMemory);
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

  const std::shared_ptr<OTrie>& Trie() const { return trie_; }
  bool KeptInMemory() const { return keptInMemory_; }

  // One more open; false (nothing counted) once the instance is closed.
  bool Add();
  // Gives back `cnt` opens; true exactly when the count reaches zero. A closed instance
  // takes nothing back and answers false.
  bool Remove(uint64_t cnt);
  uint64_t Count();
  bool IsClosed();
  // Closes the trie (its files), whatever the count. Idempotent; never throws.
  void Dispose() noexcept;

 private:
  const std::shared_ptr<OTrie> trie_;
  const bool keptInMemory_;
  std::mutex lock_qOpen;
  uint64_t qOpen = 1;
  bool closed_ = false;
};

// The opens one transaction took, per instance: what it hands back to the catalogue's
// CloseTables when it ends. Thread-safe (reads from other threads count opens too).
class OpenTableCounts {
 public:
  void Add(const std::shared_ptr<OpenTable>& table);
  // The counts, emptied.
  std::vector<std::pair<std::shared_ptr<OpenTable>, uint64_t>> Take();
  bool Empty();

 private:
  std::mutex sync_openTable;
  std::unordered_map<std::shared_ptr<OpenTable>, uint64_t> _openTable;
};

}  // namespace quarnel
