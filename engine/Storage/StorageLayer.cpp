/*
 * Turns the table settings into one concrete storage object and hands it to the forwarding base
 * class. The constructor calls Build, which asks ChosenKind, so the choice is made once and later
 * changes to the settings do not switch the storage.
 */
#include "Storage/StorageLayer.h"

#include <stdexcept>

#include "Storage/FSR.h"
#include "Storage/MSR.h"
#include "Storage/RemoteInstance/RISR.h"

namespace quarnel {

StorageConfiguration::eStorage StorageLayer::ChosenKind(const TrieSettings& trieSettings,
                                                        const StorageConfiguration& configuration) {
  return trieSettings.StorageWasOverriden ? trieSettings.AlternativeTableStorageType
                                          : configuration.Storage;
}

std::unique_ptr<IStorage> StorageLayer::Build(const std::string& fileName,
                                              TrieSettings& trieSettings,
                                              StorageConfiguration& configuration) {
  // The settings and configuration are passed on by reference to the chosen storage. A value
  // outside the three kinds falls through the switch to the exception, so no null storage is
  // returned.
  switch (ChosenKind(trieSettings, configuration)) {
    case StorageConfiguration::eStorage::DISK:
      return std::make_unique<FSR>(fileName, trieSettings, configuration);
    case StorageConfiguration::eStorage::MEMORY:
      return std::make_unique<MSR>(fileName, trieSettings, configuration);
    case StorageConfiguration::eStorage::RemoteInstance:
      return std::make_unique<RISR>(fileName, trieSettings, configuration);
  }
  throw std::invalid_argument("StorageLayer: unknown storage kind for " + fileName);
}

StorageLayer::StorageLayer(const std::string& fileName, TrieSettings& trieSettings,
                           StorageConfiguration& configuration)
    : ForwardingStorage(Build(fileName, trieSettings, configuration)) {}

}  // namespace quarnel
