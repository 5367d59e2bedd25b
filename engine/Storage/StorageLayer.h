// The IStorage that every table opens: picks the storage kind at construction
// (the settings' override when StorageWasOverriden, else the configuration's
// Storage) and forwards every operation unchanged. Disk builds FSR, memory MSR,
// the remote kind RISR (over the configuration's RICommunicator).
// Failures of the chosen storage pass through; threads as the chosen storage.
#pragma once

#include <memory>
#include <string>

#include "Storage/ForwardingStorage.h"
#include "Storage/StorageConfiguration.h"
#include "Storage/TrieSettings.h"

namespace quarnel {

class StorageLayer final : public ForwardingStorage {
 public:
  StorageLayer(const std::string& fileName, TrieSettings& trieSettings,
               StorageConfiguration& configuration);

  // The kind the layer builds for these settings and configuration.
  static StorageConfiguration::eStorage ChosenKind(const TrieSettings& trieSettings,
                                                   const StorageConfiguration& configuration);
  // The storage of that kind.
  static std::unique_ptr<IStorage> Build(const std::string& fileName, TrieSettings& trieSettings,
                                         StorageConfiguration& configuration);
};

}  // namespace quarnel
