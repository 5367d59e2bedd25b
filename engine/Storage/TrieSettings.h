// Per-table settings handed from whoever opens a table to its storage and trie.
// One record per open table, shared by reference (a nested table's storage moves
// ROOT_START while its trie reads it), never copied. Set before the storage is
// built; afterwards only ROOT_START changes, on the writer's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Storage/StorageConfiguration.h"

namespace quarnel {

struct TrieSettings {
  TrieSettings() = default;
  TrieSettings(const TrieSettings&) = delete;
  TrieSettings& operator=(const TrieSettings&) = delete;

  uint16_t POINTER_LENGTH = 5;
  uint16_t ROOT_SIZE = 64;
  int64_t ROOT_START = 0;
  bool IsNestedTable = false;
  // Bytes of parsed node lines the committed view keeps for its readers (least recently
  // used out; about 18 MB hold every line of a table of a million 8-byte keys); 0 turns
  // that cache off.
  int64_t CommittedNodeCacheBytes = 64 << 20;
  bool InternalTable = false;
  std::string AlternativeTableStorageFolder;
  StorageConfiguration::eStorage AlternativeTableStorageType = StorageConfiguration::eStorage::DISK;
  bool StorageWasOverriden = false;
  // What the storage does at open with a commit that a crash interrupted (a count in the
  // rollback helper): undo it from the rollback file, or finish it by giving the saved spans
  // up. Finish only for a table named by a durable journal record: its first commit phase
  // synced the data, and the record says every table of that commit is to be new.
  enum class eInterruptedCommit { Undo, Finish };
  eInterruptedCommit InterruptedCommitAtOpen = eInterruptedCommit::Undo;
};

}  // namespace quarnel
