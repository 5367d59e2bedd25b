// The file storage's random scripts over the remote table storage, talking to a
// real server on a real folder or on the simulated disk; reopens alternate
// between the client alone and a restart of the server as well.
#include <gtest/gtest.h>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/RemoteInstance/RISR.h"
#include "support/common/TempDir.h"
#include "support/engine/RemoteTransport.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/StorageModel.h"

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

void RunScript(const std::string& folder, std::shared_ptr<IFileSystem> fs, uint64_t seed, int ops) {
  auto transport = std::make_shared<InProcessTransport>(folder, fs);
  QuarnelConfiguration config;
  config.RICommunicator = transport;
  TrieSettings settings;
  int opens = 0;
  StorageUnderTest kind;
  kind.thresholds = Small();
  kind.open = [&]() -> std::unique_ptr<IStorage> {
    if (opens++ % 2 == 1) transport->Restart();
    return std::make_unique<RISR>("db/12", settings, config, Small());
  };
  RunModelScript(kind, seed, ops);
}

TEST(RISRModel, RandomScriptsMatchTheModelThroughARealServer) {
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("RISRModel real folder", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    qvtest::TempDir dir;
    RunScript(dir.Path().string(), nullptr, seed, 600);
  }
}

TEST(RISRModel, RandomScriptsMatchTheModelOnAServerOverTheSimulatedDisk) {
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("RISRModel simulated disk", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    RunScript("/srv", std::make_shared<SimulatedDisk>(), seed, 600);
  }
}

}  // namespace
}  // namespace quarnel
