// Crash campaigns of the remote table storage in process: the server's disk is
// the simulated one, losing power at every mutating call of random scripts
// (unsynced writes kept, dropped or torn; unsynced folder changes lost), then a
// new server boots on what survived and the client reopens; recovery is
// crashed too. And I/O errors at every call of the server's real files.
#include <gtest/gtest.h>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/PosixFile.h"
#include "Storage/RemoteInstance/RISR.h"
#include "support/common/TempDir.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/RemoteTransport.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/StorageModel.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

const char* kTable = "db/1";

FSRThresholds Small() {
  FSRThresholds th;
  th.seqBufCapacity = 200;
  th.maxRandomBufferSize = 150;
  th.maxRandomElementsCount = 3;
  th.MaxRollbackFileSize = 1024;
  return th;
}

std::vector<ScriptOp> MakeScript(uint64_t seed, int ops) {
  std::mt19937_64 rng(seed);
  StorageModel model(Small());
  std::vector<ScriptOp> script;
  for (int i = 0; i < ops; ++i) {
    script.push_back(model.Generate(rng));
    model.Apply(script.back());
  }
  return script;
}

// One boot of the server: a handler on the disk, and a client configuration.
struct Boot {
  explicit Boot(std::shared_ptr<IFileSystem> fs, const std::string& folder = "/srv")
      : transport(std::make_shared<InProcessTransport>(folder, std::move(fs))) {
    config.RICommunicator = transport;
  }
  std::unique_ptr<RISR> Open() { return std::make_unique<RISR>(kTable, settings, config, Small()); }
  std::shared_ptr<InProcessTransport> transport;
  QuarnelConfiguration config;
  TrieSettings settings;
};

struct CrashRun {
  StorageModel model{Small()};
  size_t acked = 0;
  bool inCommit = false;
  bool mustBeOld = false;  // crashed before the second phase could write anything
  std::vector<Image> candidates;
};

CrashRun RunUntilCrash(SimulatedDisk& disk, const std::vector<ScriptOp>& script, uint64_t crashAt) {
  CrashRun run;
  disk.CrashAt(crashAt);
  Boot boot(disk.shared_from_this());
  std::unique_ptr<RISR> storage;
  size_t i = 0;
  uint64_t phase2Start = 0;
  try {
    storage = boot.Open();
    for (; i < script.size(); ++i) {
      phase2Start = 0;
      RunOp(*storage, run.model, script[i], [&] { phase2Start = disk.MutatingCalls(); });
    }
  } catch (const std::exception&) {
    EXPECT_TRUE(disk.Crashed()) << "unexpected failure at op " << i;
  }
  run.acked = run.model.Commits().size() - 1;
  run.candidates = run.model.Commits();
  if (i < script.size()) {
    auto kind = script[i].kind;
    if (kind == ScriptOp::Commit || kind == ScriptOp::TwoPhaseCommit) {
      run.inCommit = true;
      StorageModel next = run.model;
      next.Apply(script[i]);
      run.candidates.push_back(next.Commits().back());
      if (kind == ScriptOp::TwoPhaseCommit && (phase2Start == 0 || crashAt == phase2Start + 1)) {
        run.mustBeOld = true;
      }
    }
  }
  storage.reset();  // disposing against a crashed server must not throw
  return run;
}

void CheckRecovered(SimulatedDisk& disk, CrashRun& run, std::mt19937_64& rng) {
  for (int again = 0; again < 2 && rng() % 2; ++again) {
    disk.CrashAt(1 + rng() % 6);
    try {
      Boot(disk.shared_from_this()).Open();
    } catch (const std::exception&) {
    }
    disk.PowerLoss(rng);
  }
  disk.CrashAt(0);
  Boot boot(disk.shared_from_this());
  auto reopened = boot.Open();
  size_t k = run.acked;
  size_t last = run.inCommit && !run.mustBeOld ? k + 1 : k;
  ASSERT_NE(MatchCommit(*reopened, run.candidates, k, last), -1)
      << "acked " << k << " inCommit " << run.inCommit << " mustBeOld " << run.mustBeOld;
  // The recovered table keeps working.
  Bytes now = reopened->Table_Read(true, 0, static_cast<int32_t>(reopened->Length()));
  reopened->Table_WriteByOffset(0, Bytes(8, 0x5A));
  reopened->Table_WriteToTheEnd(Bytes(30, 0x6B));
  reopened->Commit();
  std::copy_n(Bytes(8, 0x5A).begin(), 8, now.begin());
  now.insert(now.end(), 30, 0x6B);
  EXPECT_EQ(reopened->Table_Read(true, 0, static_cast<int32_t>(now.size())), now);
}

TEST(RISRPowerLoss, EveryCrashPointOfTheServerRecoversTheLastCommit) {
  int crashes = 0;
  for (uint64_t seed : Seeds(3)) {
    PrintSeed("RISRPowerLoss", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    auto script = MakeScript(seed, 120);
    uint64_t total;
    {
      auto disk = std::make_shared<SimulatedDisk>();
      RunUntilCrash(*disk, script, 0);
      total = disk->MutatingCalls();
    }
    std::mt19937_64 rng(seed ^ 0x9E3779B97F4A7C15ull);
    for (uint64_t n = 1; n <= total; ++n) {
      for (int image = 0; image < 2; ++image) {
        SCOPED_TRACE("crash at call " + std::to_string(n) + " image " + std::to_string(image));
        auto disk = std::make_shared<SimulatedDisk>();
        CrashRun run = RunUntilCrash(*disk, script, n);
        disk->PowerLoss(rng);
        CheckRecovered(*disk, run, rng);
        ++crashes;
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  std::cout << "power-loss crash points: " << crashes << std::endl;
}

// RecreateFiles deletes the remote files and opens new ones: a crash anywhere
// leaves the old committed table or the new empty one.
TEST(RISRPowerLoss, RecreatingTheFilesLeavesTheOldOrTheNewTable) {
  for (uint64_t seed : Seeds(2)) {
    PrintSeed("RISRPowerLoss recreate", seed);
    std::mt19937_64 rng(seed);
    for (uint64_t n = 1;; ++n) {
      auto disk = std::make_shared<SimulatedDisk>();
      Bytes oldTable(64, 0);
      {
        Boot boot(disk);
        auto s = boot.Open();
        s->Table_WriteToTheEnd(Bytes(40, 1));
        s->Table_WriteByOffset(0, Bytes(10, 7));  // a root unlike the new table's
        s->Commit();
        std::fill_n(oldTable.begin(), 10, 7);
        oldTable.resize(104, 1);
        s->Table_WriteByOffset(0, Bytes(10, 9));  // flushed, uncommitted
        s->FlushRandomBuffer();
        disk->CrashAt(n);
        bool finished = true;
        try {
          s->RecreateFiles();
        } catch (const std::exception&) {
          finished = false;
        }
        if (finished) break;
      }
      disk->PowerLoss(rng);
      Boot boot(disk);
      auto reopened = boot.Open();
      Bytes got = reopened->Table_Read(true, 0, 200);
      bool isOld = got == oldTable;
      bool isNew = got == Bytes(64, 0);
      ASSERT_TRUE(isOld || isNew) << "crash at " << n << ", " << got.size() << " bytes";
    }
  }
}

// I/O errors at every mutating call of the server's real files: the failing
// request is answered 0xFF, the client raises and rolls back, and a reopen
// through a fresh server shows a committed state.
TEST(RISRIoFaults, EveryFailedCallOnThePeerLeavesACommittedState) {
  for (const char* kind : {"eio", "enospc"}) {
    uint64_t seed = Seeds(1)[0];
    PrintSeed(kind, seed);
    auto script = MakeScript(seed, 30);
    uint64_t total;
    {
      qvtest::TempDir dir;
      auto sys = std::make_shared<FaultySyscalls>("eio@0");
      Boot boot(std::make_shared<PosixFileSystem>(sys), dir.Path().string());
      StorageModel model(Small());
      auto s = boot.Open();
      for (const auto& op : script) RunOp(*s, model, op);
      total = sys->MutatingCalls();
    }
    for (uint64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(kind) + "@" + std::to_string(n) +
                   " QV_SEED=" + std::to_string(seed));
      qvtest::TempDir dir;
      auto sys = std::make_shared<FaultySyscalls>(std::string(kind) + "@" + std::to_string(n));
      StorageModel model(Small());
      std::vector<Image> candidates;
      size_t acked = 0;
      bool inCommit = false;
      {
        Boot boot(std::make_shared<PosixFileSystem>(sys), dir.Path().string());
        std::unique_ptr<RISR> s;
        size_t i = 0;
        try {
          s = boot.Open();
          for (; i < script.size(); ++i) RunOp(*s, model, script[i]);
        } catch (const std::exception&) {
          ASSERT_TRUE(sys->Fired());
          if (s) {
            try {
              s->Rollback();
            } catch (const std::exception&) {
            }
          }
        }
        acked = model.Commits().size() - 1;
        candidates = model.Commits();
        if (i < script.size() &&
            (script[i].kind == ScriptOp::Commit || script[i].kind == ScriptOp::TwoPhaseCommit)) {
          inCommit = true;
          StorageModel next = model;
          next.Apply(script[i]);
          candidates.push_back(next.Commits().back());
        }
      }
      Boot fresh(PosixFileSystem::Default(), dir.Path().string());
      auto reopened = fresh.Open();
      ASSERT_NE(MatchCommit(*reopened, candidates, acked, inCommit ? acked + 1 : acked), -1);
    }
  }
}

}  // namespace
}  // namespace quarnel
