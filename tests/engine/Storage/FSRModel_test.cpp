// Random scripts against the model, over the real files, over files with short
// counts and EINTR everywhere, and over the simulated disk.
#include <gtest/gtest.h>

#include "Storage/FSR.h"
#include "Storage/PosixFile.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/StorageModel.h"
#include "support/engine/TempDir.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

FSRThresholds Small() {
  FSRThresholds th;
  th.seqBufCapacity = 200;
  th.maxRandomBufferSize = 150;
  th.maxRandomElementsCount = 3;
  th.MaxRollbackFileSize = 2048;
  return th;
}

void RunScript(const std::string& path, std::shared_ptr<IFileSystem> fs, uint64_t seed, int ops) {
  std::mt19937_64 rng(seed);
  QuarnelConfiguration config;
  TrieSettings settings;
  StorageModel model(Small());
  auto storage = std::make_unique<FSR>(path, settings, config, fs, Small());
  for (int i = 0; i < ops; ++i) {
    ScriptOp op = model.Generate(rng);
    SCOPED_TRACE("op " + std::to_string(i) + " " + op.Describe());
    RunOp(*storage, model, op);
    if (::testing::Test::HasFailure()) return;
    if (rng() % 40 == 0) {
      // Close without committing and reopen: exactly the last commit comes back.
      storage.reset();
      storage = std::make_unique<FSR>(path, settings, config, fs, Small());
      size_t last = model.Commits().size() - 1;
      ASSERT_EQ(MatchCommit(*storage, model.Commits(), last, last), static_cast<int>(last));
      model.AdoptReopened(last, storage->Length());
    }
  }
  CheckViews(*storage, model);
}

TEST(FSRModel, RandomScriptsMatchTheModelOnRealFiles) {
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("FSRModel real files", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    TempDir dir;
    RunScript(dir.File("1"), nullptr, seed, 600);
  }
}

TEST(FSRModel, ShortCountsAndInterruptsChangeNothing) {
  for (uint64_t seed : Seeds(3)) {
    PrintSeed("FSRModel chaos", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    TempDir dir;
    auto sys = std::make_shared<FaultySyscalls>("chaos@" + std::to_string(seed));
    RunScript(dir.File("1"), std::make_shared<PosixFileSystem>(sys), seed, 400);
  }
}

TEST(FSRModel, RandomScriptsMatchTheModelOnTheSimulatedDisk) {
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("FSRModel simulated disk", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    RunScript("/sim/1", std::make_shared<SimulatedDisk>(), seed, 600);
  }
}

}  // namespace
}  // namespace quarnel
