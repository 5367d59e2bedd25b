#include "SchemeInternal/TableStorage.h"

#include "Storage/ForwardingStorage.h"
#include "Storage/StorageLayer.h"
#include "VessaTrie/OTrie.h"

namespace quarnel {

namespace {

// The settings, first, so that they are made before the storage that refers to them and
// outlive it.
struct SettingsOf {
  SettingsOf(const TableToOpen& table) {
    settings_.InternalTable = table.internalTable;
    settings_.StorageWasOverriden = table.location.StorageWasOverriden;
    settings_.AlternativeTableStorageType = table.location.AlternativeTableStorageType;
    settings_.AlternativeTableStorageFolder = table.location.AlternativeTableStorageFolder;
    settings_.InterruptedCommitAtOpen = table.interruptedCommit;
  }
  TrieSettings settings_;
};

// The settings and the storage that refers to them, as one storage owned by the trie.
class OwnedTableStorage final : private SettingsOf, public ForwardingStorage {
 public:
  OwnedTableStorage(const TableStorageFactory& factory, const TableToOpen& table,
                    StorageConfiguration& configuration)
      : SettingsOf(table), ForwardingStorage(factory(table.fileName, settings_, configuration)) {}
};

}  // namespace

std::unique_ptr<IStorage> DefaultTableStorage(const std::string& fileName,
                                              TrieSettings& trieSettings,
                                              StorageConfiguration& configuration) {
  return std::make_unique<StorageLayer>(fileName, trieSettings, configuration);
}

void OpenAndCloseTableStorage(const TableStorageFactory& factory, const TableToOpen& table,
                              StorageConfiguration& configuration) {
  OwnedTableStorage(factory, table, configuration).Table_Dispose();
}

std::shared_ptr<OTrie> OpenTableTrie(const TableStorageFactory& factory, const TableToOpen& table,
                                     StorageConfiguration& configuration) {
  auto trie =
      std::make_shared<OTrie>(std::make_unique<OwnedTableStorage>(factory, table, configuration));
  trie->TableName(table.tableName);
  return trie;
}

}  // namespace quarnel
