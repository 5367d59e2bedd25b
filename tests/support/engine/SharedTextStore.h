// The in-memory text tables shared by threads, for tests of deferred indexing: a transaction
// holds the whole database from its first use until it is dropped (a coarse reservation),
// waiting while another holds it. Stop opens the gate for good, as the engine's shut-down
// does: waiting and later transactions fail with "text store stopped". A transaction dropped
// without Commit rolls back.
//
// With a file, every commit writes the committed tables to it (temporary file, fdatasync,
// rename, directory fsync), and the store opens with what the file holds: a store that
// survives a killed process.
//
// Also the oracle's view of a text-indexed table: the indexed words per external id, checked
// against the word bitmaps.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "TextSearch/TextIndexFormat.h"
#include "support/engine/MemoryTextStore.h"

namespace quarnel::test {

class SharedTextStore {
 public:
  explicit SharedTextStore(std::string file = {});

  std::unique_ptr<ITextTransaction> Begin(TextSearchSettings settings = {});
  void Stop();
  // Runs `f` on the database while holding it (waits like a transaction; no stop check).
  void Inspect(const std::function<void(MemoryTextDatabase&)>& f);
  // Called inside every Commit, before (false) and after (true) the tables commit.
  std::function<void(bool committed)> onCommit;

 private:
  friend class SharedTextTransaction;
  void Acquire(const void* owner, bool checkStop);
  void Release(const void* owner);
  void Persist();
  void Load();

  MemoryTextDatabase db_;
  const std::string file_;
  std::mutex mutex_;
  std::condition_variable released_;
  const void* holder_ = nullptr;
  bool stopped_ = false;
};

// One text-indexed table as queries would see it: external id -> indexed words. Raises
// std::runtime_error when a pending list is left, or a word's bitmap disagrees with the
// indexed lists (a bit without the word, or the word without its bit).
// `reader` reads the committed view; the database form reads its committed tables.
std::map<Bytes, TextIndexFormat::WordSet> IndexedDocuments(ITextTransaction& reader,
                                                           const std::string& table);
std::map<Bytes, TextIndexFormat::WordSet> IndexedDocuments(MemoryTextDatabase& db,
                                                           const std::string& table);
// The committed rows of the table nested at byte key `nestedKey` of a text-indexed table.
std::map<Bytes, Bytes> CommittedRows(ITextTransaction& reader, const std::string& table,
                                     uint8_t nestedKey);

}  // namespace quarnel::test
