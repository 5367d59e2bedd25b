#include "Storage/StorageLayer.h"

#include <stdexcept>

#include "Storage/FSR.h"
#include "Storage/MSR.h"
#include "Storage/RemoteInstance/RISR.h"

namespace quarnel {

QuarnelConfiguration::eStorage StorageLayer::ChosenKind(const TrieSettings& trieSettings,
                                                        const QuarnelConfiguration& configuration) {
  return trieSettings.StorageWasOverriden ? trieSettings.AlternativeTableStorageType
                                          : configuration.Storage;
}

StorageLayer::StorageLayer(const std::string& fileName, TrieSettings& trieSettings,
                           QuarnelConfiguration& configuration) {
  switch (ChosenKind(trieSettings, configuration)) {
    case QuarnelConfiguration::eStorage::DISK:
      _tableStorage = std::make_unique<FSR>(fileName, trieSettings, configuration);
      return;
    case QuarnelConfiguration::eStorage::MEMORY:
      _tableStorage = std::make_unique<MSR>(fileName, trieSettings, configuration);
      return;
    case QuarnelConfiguration::eStorage::RemoteInstance:
      _tableStorage = std::make_unique<RISR>(fileName, trieSettings, configuration);
      return;
  }
  throw std::invalid_argument("StorageLayer: unknown storage kind for " + fileName);
}

}  // namespace quarnel
