// Opening the engine's resource store (quarnel/QuarnelResources.h): the trie of
// "_QuarnelResources" in the main folder, an internal table of the configuration's storage
// kind, whose trie is named "QuarnelResources". The file is created when missing.
//
// The configuration must outlive the store. Opening touches disk and may block; failures of
// the storage or the trie pass through unchanged (the engine's start-up wraps them).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Storage/IStorage.h"
#include "Storage/StorageConfiguration.h"
#include "Storage/TrieSettings.h"
#include "quarnel/QuarnelResources.h"

namespace quarnel {

// Builds the storage of the resource file; the default is StorageLayer. Tests wrap it.
using ResourceStorageFactory = std::function<std::unique_ptr<IStorage>(
    const std::string& fileName, TrieSettings& trieSettings, StorageConfiguration& configuration)>;

std::unique_ptr<QuarnelResources> OpenQuarnelResources(const std::string& mainFolder,
                                                       StorageConfiguration& configuration,
                                                       ResourceStorageFactory storage = {});

// What a call that needs the file raises once the store is disposed.
inline constexpr const char* kResourcesDisposed =
    "Quarnel.QuarnelResources: the resource store is disposed";

}  // namespace quarnel
