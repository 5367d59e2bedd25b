// Opening the trie of one table: its TrieSettings, its storage and the trie over it, owned
// together by the trie (the storage keeps a reference to the settings, so they must live as
// long as it does). The one place where the catalogue and the system tables build storages
// and tries.
//
// Any thread; opening touches disk (or the remote peer) and may block. Failures of the
// storage or the trie pass through unchanged.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Storage/IStorage.h"
#include "Storage/StorageConfiguration.h"
#include "Storage/TrieSettings.h"

namespace quarnel {

class OTrie;

// Builds the storage of one table file. The default is StorageLayer; tests wrap it.
using TableStorageFactory = std::function<std::unique_ptr<IStorage>(
    const std::string& fileName, TrieSettings& trieSettings, StorageConfiguration& configuration)>;

std::unique_ptr<IStorage> DefaultTableStorage(const std::string& fileName,
                                              TrieSettings& trieSettings,
                                              StorageConfiguration& configuration);

// Where the bytes of a table live when not where the configuration's Storage says.
struct TableLocation {
  bool StorageWasOverriden = false;
  StorageConfiguration::eStorage AlternativeTableStorageType = StorageConfiguration::eStorage::DISK;
  std::string AlternativeTableStorageFolder;
};

struct TableToOpen {
  std::string fileName;   // the data file's path
  std::string tableName;  // the trie's TableName
  bool internalTable = false;
  TableLocation location;
  TrieSettings::eInterruptedCommit interruptedCommit = TrieSettings::eInterruptedCommit::Undo;
};

// Opens the table's storage alone, in its open mode, and closes it again: what recovery at
// open does to its files is all that happens.
void OpenAndCloseTableStorage(const TableStorageFactory& factory, const TableToOpen& table,
                              StorageConfiguration& configuration);

std::shared_ptr<OTrie> OpenTableTrie(const TableStorageFactory& factory, const TableToOpen& table,
                                     StorageConfiguration& configuration);

}  // namespace quarnel
