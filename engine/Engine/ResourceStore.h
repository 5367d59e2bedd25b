// Opening the engine's resource store (quarnel/QuarnelResources.h): the trie of
// "_QuarnelResources" in the main folder, an internal table of the configuration's storage
// kind, whose trie is named "QuarnelResources". The file is created when missing.
//
// The configuration must outlive the store. Opening touches disk and may block; failures of
// the storage or the trie pass through unchanged (the engine's start-up wraps them).
#pragma once

#include <memory>
#include <string>

#include "Engine/IResourceStore.h"
#include "SchemeInternal/TableStorage.h"
#include "Storage/StorageConfiguration.h"
#include "quarnel/QuarnelResources.h"

namespace quarnel {

class QuarnelEngine;

// The store on its own; `storage` builds the file's storage (none: DefaultTableStorage).
std::unique_ptr<QuarnelResources> OpenQuarnelResources(const std::string& mainFolder,
                                                       StorageConfiguration& configuration,
                                                       TableStorageFactory storage = {});

// The engine's part: the store in the engine's MainFolder with its configuration and table
// storage (the last start-up step; the engine's Dispose closes it).
std::unique_ptr<IResourceStore> OpenEngineResources(QuarnelEngine& engine);

// What a call that needs the file raises once the store is disposed.
inline constexpr const char* kResourcesDisposed =
    "Quarnel.QuarnelResources: the resource store is disposed";

}  // namespace quarnel
