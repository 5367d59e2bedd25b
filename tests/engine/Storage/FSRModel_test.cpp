// Random scripts against the model, over the real files, over files with short
// counts and EINTR everywhere, and over the simulated disk.
#include <gtest/gtest.h>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/PosixFile.h"
#include "support/common/TempDir.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/StorageModel.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

// Limits this small make a short script cross the buffer thresholds often. RunScript gives the
// same values to the model and to the storage, so both work by the same limits.
FSRThresholds Small() {
  FSRThresholds th;
  th.seqBufCapacity = 200;
  th.maxRandomBufferSize = 150;
  th.maxRandomElementsCount = 3;
  th.MaxRollbackFileSize = 2048;
  return th;
}

// Each call of kind.open opens the same path with the same settings, so a later storage finds what
// an earlier one left. The lambda captures the locals by reference; they stay alive until
// RunModelScript returns.
void RunScript(const std::string& path, std::shared_ptr<IFileSystem> fs, uint64_t seed, int ops) {
  QuarnelConfiguration config;
  TrieSettings settings;
  StorageUnderTest kind;
  kind.thresholds = Small();
  kind.open = [&]() -> std::unique_ptr<IStorage> {
    return std::make_unique<FSR>(path, settings, config, fs, Small());
  };
  RunModelScript(kind, seed, ops);
}

TEST(FSRModel, RandomScriptsMatchTheModelOnRealFiles) {
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("FSRModel real files", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    qvtest::TempDir dir;
    RunScript(dir.File("1"), nullptr, seed, 600);
  }
}

// The seed drives both the script and the disturbances, so one QV_SEED repeats the whole run.
TEST(FSRModel, ShortCountsAndInterruptsChangeNothing) {
  for (uint64_t seed : Seeds(3)) {
    PrintSeed("FSRModel chaos", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    qvtest::TempDir dir;
    auto sys = std::make_shared<FaultySyscalls>("chaos@" + std::to_string(seed));
    RunScript(dir.File("1"), std::make_shared<PosixFileSystem>(sys), seed, 400);
  }
}

TEST(FSRModel, RandomScriptsMatchTheModelOnTheSimulatedDisk) {
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("FSRModel simulated disk", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    // The path exists just inside the SimulatedDisk. Its last part must still be a number, as FSR
    // takes the file number from it.
    RunScript("/sim/1", std::make_shared<SimulatedDisk>(), seed, 600);
  }
}

}  // namespace
}  // namespace quarnel
