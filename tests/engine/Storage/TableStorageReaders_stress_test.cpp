// Committed-view readers on other threads while one writer runs a random script,
// over every storage kind: every read equals one of the commits published around
// it, never a mix.
#include <gtest/gtest.h>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/MSR.h"
#include "Storage/RemoteInstance/RISR.h"
#include "support/common/TempDir.h"
#include "support/engine/RemoteTransport.h"
#include "support/engine/Seeds.h"
#include "support/engine/StorageCampaigns.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

FSRThresholds Small() { return SmallThresholds(300, 200, 3); }

// A table of the kind, reads and all, for the campaign.
struct Readers {
  explicit Readers(const char* name) : seed(Seeds(1)[0]) {
    PrintSeed(name, seed);
    kind.thresholds = Small();
  }
  void Run() {
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    ReaderCampaign(kind, seed, 1500);
  }
  uint64_t seed;
  StorageUnderTest kind;
  qvtest::TempDir dir;
  QuarnelConfiguration config;
  TrieSettings settings;
};

TEST(FSRReaders, CommittedViewIsAlwaysAWholeCommit) {
  Readers r("FSRReaders");
  r.kind.open = [&]() -> std::unique_ptr<IStorage> {
    return std::make_unique<FSR>(r.dir.File("1"), r.settings, r.config, nullptr, Small());
  };
  r.Run();
}

TEST(MSRReaders, CommittedViewIsAlwaysAWholeCommit) {
  Readers r("MSRReaders");
  r.kind.appends = AppendPath::Direct;
  r.kind.open = [&]() -> std::unique_ptr<IStorage> {
    return std::make_unique<MSR>("mem_1", r.settings, r.config, Small());
  };
  r.Run();
}

// The remote storage's readers queue behind the writer; still never a mix.
TEST(RISRReaders, CommittedViewIsAlwaysAWholeCommit) {
  Readers r("RISRReaders");
  r.config.RICommunicator = std::make_shared<InProcessTransport>(r.dir.Path().string());
  r.kind.open = [&]() -> std::unique_ptr<IStorage> {
    return std::make_unique<RISR>("1", r.settings, r.config, Small());
  };
  r.Run();
}

}  // namespace
}  // namespace quarnel
