// Random scripts against the model over every storage kind: the file storage on
// real files, on files with short counts and EINTR everywhere, and on the
// simulated disk; the memory storage; the remote storage through a real server
// on a real folder or on the simulated disk, reopening now and then with the
// client alone or with a restart of the server as well.
#include <gtest/gtest.h>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/MSR.h"
#include "Storage/PosixFile.h"
#include "Storage/RemoteInstance/RISR.h"
#include "support/common/TempDir.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/RemoteTransport.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/StorageCampaigns.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

// for the memory storage the first only shapes the generated lengths
FSRThresholds Small() { return SmallThresholds(200, 150, 3, 2048); }

using FileSystemFor = std::function<std::shared_ptr<IFileSystem>(uint64_t seed)>;

// `ops` operations of each seed's script, over the storage that `open` builds anew.
using Opener = std::function<std::unique_ptr<IStorage>()>;
void RunScripts(const char* name, size_t seeds, int ops, AppendPath appends, bool survivesReopen,
                const std::function<Opener(uint64_t seed, const qvtest::TempDir& dir)>& opener) {
  for (uint64_t seed : Seeds(seeds)) {
    PrintSeed(name, seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    qvtest::TempDir dir;
    StorageUnderTest kind;
    kind.thresholds = Small();
    kind.appends = appends;
    kind.survivesReopen = survivesReopen;
    kind.open = opener(seed, dir);
    RunModelScript(kind, seed, ops);
  }
}

// The file storage's table at `path` (in the temp folder unless absolute) on `fs`.
void RunFileScripts(const char* name, size_t seeds, int ops, const std::string& path,
                    const FileSystemFor& fs) {
  RunScripts(name, seeds, ops, AppendPath::Buffered, true,
             [&](uint64_t seed, const qvtest::TempDir& dir) -> Opener {
               auto config = std::make_shared<QuarnelConfiguration>();
               auto settings = std::make_shared<TrieSettings>();
               std::string at = path.starts_with("/") ? path : dir.File(path);
               return [config, settings, at, files = fs(seed)] {
                 return std::make_unique<FSR>(at, *settings, *config, files, Small());
               };
             });
}

// The remote storage through a server over the temp folder, or over `fs` when it gives one;
// every second reopen restarts the server too.
void RunRemoteScripts(const char* name, size_t seeds, int ops, const FileSystemFor& fs) {
  RunScripts(name, seeds, ops, AppendPath::Buffered, true,
             [&](uint64_t seed, const qvtest::TempDir& dir) -> Opener {
               auto files = fs(seed);
               auto transport = std::make_shared<InProcessTransport>(
                   files ? "/srv" : dir.Path().string(), files);
               auto config = std::make_shared<QuarnelConfiguration>();
               config->RICommunicator = transport;
               auto settings = std::make_shared<TrieSettings>();
               return [config, settings, transport, opens = 0]() mutable {
                 if (opens++ % 2 == 1) transport->Restart();
                 return std::make_unique<RISR>("db/12", *settings, *config, Small());
               };
             });
}

std::shared_ptr<IFileSystem> RealFiles(uint64_t) { return nullptr; }
std::shared_ptr<IFileSystem> SimulatedFiles(uint64_t) { return std::make_shared<SimulatedDisk>(); }

TEST(FSRModel, RandomScriptsMatchTheModelOnRealFiles) {
  RunFileScripts("FSRModel real files", 4, 600, "1", RealFiles);
}

TEST(FSRModel, ShortCountsAndInterruptsChangeNothing) {
  RunFileScripts("FSRModel chaos", 3, 400, "1", [](uint64_t seed) -> std::shared_ptr<IFileSystem> {
    return std::make_shared<PosixFileSystem>(
        std::make_shared<FaultySyscalls>("chaos@" + std::to_string(seed)));
  });
}

TEST(FSRModel, RandomScriptsMatchTheModelOnTheSimulatedDisk) {
  RunFileScripts("FSRModel simulated disk", 4, 600, "/sim/1", SimulatedFiles);
}

TEST(MSRModel, RandomScriptsMatchTheModel) {
  RunScripts("MSRModel", 6, 800, AppendPath::Direct, false,
             [](uint64_t, const qvtest::TempDir&) -> Opener {
               auto config = std::make_shared<QuarnelConfiguration>();
               auto settings = std::make_shared<TrieSettings>();
               return [config, settings] {
                 return std::make_unique<MSR>("mem_1", *settings, *config, Small());
               };
             });
}

TEST(RISRModel, RandomScriptsMatchTheModelThroughARealServer) {
  RunRemoteScripts("RISRModel real folder", 4, 600, RealFiles);
}

TEST(RISRModel, RandomScriptsMatchTheModelOnAServerOverTheSimulatedDisk) {
  RunRemoteScripts("RISRModel simulated disk", 4, 600, SimulatedFiles);
}

}  // namespace
}  // namespace quarnel
