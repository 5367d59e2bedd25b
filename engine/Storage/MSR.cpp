#include "Storage/MSR.h"

#include "Storage/MemoryFile.h"

namespace quarnel {
namespace {

using Strategy = MemoryStorage::eMemoryExpandStartegy;

constexpr TableStoragePolicy kPolicy{.name = "MSR",
                                     .dataNoun = "data buffer",
                                     .writeTexts = "FSR",
                                     .sequentialBuffer = false,
                                     .durable = false,
                                     .mirrorsToBackup = false};

// Data and rollback buffers double (their nominal steps of 512,000 and 131,072 bytes
// would copy O(N^2) bytes while a large table is built); the helper holds 8 bytes.
constexpr int64_t kDataInitialCapacity = 16'384;
constexpr int64_t kRollbackInitialCapacity = 16'384;
constexpr int64_t kHelperInitialCapacity = 8;
constexpr int64_t kHelperIncrease = 10;

}  // namespace

MSR::MSR(const std::string& fileName, TrieSettings& trieSettings,
         StorageConfiguration& configuration, FSRThresholds thresholds)
    : TableStorage(fileName, trieSettings, configuration, kPolicy, thresholds) {
  OpenAtConstruction();
}

MSR::~MSR() { DisposeQuietly(); }

TableStorage::FileSet MSR::OpenFiles() {
  // Always new buffers: the core pads the empty data buffer to the root record.
  FileSet files;
  files.data =
      std::make_unique<MemoryFile>(kDataInitialCapacity, 0, Strategy::MULTIPLY_CAPACITY_BY_2);
  files.rollback =
      std::make_unique<MemoryFile>(kRollbackInitialCapacity, 0, Strategy::MULTIPLY_CAPACITY_BY_2);
  files.helper = std::make_unique<MemoryFile>(kHelperInitialCapacity, kHelperIncrease,
                                              Strategy::FIXED_LENGTH_INCREASE);
  return files;
}

}  // namespace quarnel
