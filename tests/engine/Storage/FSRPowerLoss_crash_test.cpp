// Crash campaigns in process: power loss on the simulated disk at every mutating
// call of random scripts (unsynced writes kept, dropped or torn; unsynced folder
// changes lost), crashes during recovery, and I/O errors at every call on real files.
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

// What the storage may show after a crash inside the script.
struct Outcome {
  size_t acked = 0;        // commits acknowledged before the crash
  bool inCommit = false;   // a commit was running
  bool mustBeOld = false;  // crashed before the second phase could write anything
};

struct CrashRun {
  StorageModel model{Small()};
  Outcome outcome;
  std::vector<Image> candidates;
};

// Runs the script until the disk crashes; returns what the model knows.
CrashRun RunUntilCrash(SimulatedDisk& disk, const std::string& path,
                       const std::vector<ScriptOp>& script, uint64_t crashAt) {
  CrashRun run;
  disk.CrashAt(crashAt);
  QuarnelConfiguration config;
  TrieSettings settings;
  std::unique_ptr<FSR> storage;
  size_t i = 0;
  uint64_t phase2Start = 0;
  try {
    storage = std::make_unique<FSR>(path, settings, config, disk.shared_from_this(), Small());
    for (; i < script.size(); ++i) {
      phase2Start = 0;
      RunOp(*storage, run.model, script[i], [&] { phase2Start = disk.MutatingCalls(); });
    }
  } catch (const std::exception&) {
    EXPECT_TRUE(disk.Crashed()) << "unexpected failure at op " << i;
  }
  run.outcome.acked = run.model.Commits().size() - 1;
  run.candidates = run.model.Commits();
  if (i < script.size()) {
    auto kind = script[i].kind;
    if (kind == ScriptOp::Commit || kind == ScriptOp::TwoPhaseCommit) {
      run.outcome.inCommit = true;
      StorageModel next = run.model;
      next.Apply(script[i]);
      run.candidates.push_back(next.Commits().back());
      // Crashed in phase one, or at the first call of phase two (the helper's 0 never written).
      if (kind == ScriptOp::TwoPhaseCommit && (phase2Start == 0 || crashAt == phase2Start + 1)) {
        run.outcome.mustBeOld = true;
      }
    }
  }
  storage.reset();  // disposing a crashed storage must not throw
  return run;
}

void CheckRecovered(SimulatedDisk& disk, const std::string& path, CrashRun& run,
                    std::mt19937_64& rng) {
  // Crash during recovery too, then recover for good: recovery must be repeatable.
  for (int again = 0; again < 2 && rng() % 2; ++again) {
    disk.CrashAt(1 + rng() % 6);
    try {
      QuarnelConfiguration config;
      TrieSettings settings;
      FSR reopened(path, settings, config, disk.shared_from_this(), Small());
    } catch (const std::exception&) {
    }
    disk.PowerLoss(rng);
  }
  disk.CrashAt(0);
  QuarnelConfiguration config;
  TrieSettings settings;
  FSR reopened(path, settings, config, disk.shared_from_this(), Small());
  size_t k = run.outcome.acked;
  size_t last = run.outcome.inCommit && !run.outcome.mustBeOld ? k + 1 : k;
  int got = MatchCommit(reopened, run.candidates, k, last);
  ASSERT_NE(got, -1) << "acked " << k << " inCommit " << run.outcome.inCommit << " mustBeOld "
                     << run.outcome.mustBeOld;
  // The recovered table keeps working.
  Bytes now = reopened.Table_Read(true, 0, static_cast<int32_t>(reopened.Length()));
  reopened.Table_WriteByOffset(0, Bytes(8, 0x5A));
  reopened.Table_WriteToTheEnd(Bytes(30, 0x6B));
  reopened.Commit();
  std::copy_n(Bytes(8, 0x5A).begin(), 8, now.begin());
  now.insert(now.end(), 30, 0x6B);
  EXPECT_EQ(reopened.Table_Read(true, 0, static_cast<int32_t>(now.size())), now);
}

TEST(FSRPowerLoss, EveryCrashPointRecoversTheLastCommit) {
  int crashes = 0;
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("FSRPowerLoss", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    auto script = MakeScript(seed, 150);
    uint64_t total;
    {
      auto disk = std::make_shared<SimulatedDisk>();
      RunUntilCrash(*disk, "/db/1", script, 0);
      total = disk->MutatingCalls();
    }
    std::mt19937_64 rng(seed ^ 0x9E3779B97F4A7C15ull);
    for (uint64_t n = 1; n <= total; ++n) {
      for (int image = 0; image < 3; ++image) {
        SCOPED_TRACE("crash at call " + std::to_string(n) + " image " + std::to_string(image));
        auto disk = std::make_shared<SimulatedDisk>();
        CrashRun run = RunUntilCrash(*disk, "/db/1", script, n);
        disk->PowerLoss(rng);
        CheckRecovered(*disk, "/db/1", run, rng);
        ++crashes;
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  std::cout << "power-loss crash points: " << crashes << std::endl;
}

// Recreate and restore replace files by rename: a crash anywhere leaves the old
// committed table or the new one.
TEST(FSRPowerLoss, ReplacingTheFilesLeavesTheOldOrTheNewTable) {
  for (uint64_t seed : Seeds(2)) {
    PrintSeed("FSRPowerLoss replace", seed);
    std::mt19937_64 rng(seed);
    for (int restore = 0; restore < 2; ++restore) {
      for (uint64_t n = 1;; ++n) {
        auto disk = std::make_shared<SimulatedDisk>();
        QuarnelConfiguration config;
        TrieSettings settings, otherSettings;
        Bytes oldTable(64, 0), newTable(64, 0);
        {
          FSR s("/db/1", settings, config, disk, Small());
          s.Table_WriteToTheEnd(Bytes(40, 1));
          s.Commit();
          oldTable.resize(104, 1);
          FSR other("/db/2", otherSettings, config, disk, Small());
          other.Table_WriteToTheEnd(Bytes(20, 2));
          other.Commit();
          other.Table_WriteByOffset(64, Bytes(5, 3));  // interrupted in the source
          other.FlushRandomBuffer();
          if (restore) newTable.resize(84, 2);
          s.Table_WriteByOffset(0, Bytes(10, 9));  // flushed, uncommitted, in the target
          s.FlushRandomBuffer();
          other.Table_Dispose();
          disk->CrashAt(n);
          bool finished = true;
          try {
            if (restore)
              s.RestoreTableFromTheOtherTable("/db/2");
            else
              s.RecreateFiles();
          } catch (const std::exception&) {
            finished = false;
          }
          if (finished) break;
        }
        disk->PowerLoss(rng);
        FSR reopened("/db/1", settings, config, disk, Small());
        Bytes got = reopened.Table_Read(true, 0, 200);
        bool isOld =
            got.size() >= oldTable.size() && Bytes(got.begin(), got.begin() + 104) == oldTable;
        bool isNew =
            got.size() >= newTable.size() &&
            Bytes(got.begin(), got.begin() + static_cast<long>(newTable.size())) == newTable;
        ASSERT_TRUE(isOld || isNew) << (restore ? "restore" : "recreate") << " crash at " << n;
      }
    }
  }
}

// I/O errors at every mutating call on real files: the failing operation raises,
// the caller rolls back, and a reopen shows a committed state.
TEST(FSRIoFaults, EveryFailedCallLeavesACommittedState) {
  for (const char* kind : {"eio", "enospc"}) {
    uint64_t seed = Seeds(1)[0];
    PrintSeed(kind, seed);
    auto script = MakeScript(seed, 30);
    uint64_t total;
    {
      qvtest::TempDir dir;
      auto sys = std::make_shared<FaultySyscalls>("eio@0");
      QuarnelConfiguration config;
      TrieSettings settings;
      StorageModel model(Small());
      FSR s(dir.File("1"), settings, config, std::make_shared<PosixFileSystem>(sys), Small());
      for (const auto& op : script) RunOp(s, model, op);
      total = sys->MutatingCalls();
    }
    for (uint64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(kind) + "@" + std::to_string(n) +
                   " QV_SEED=" + std::to_string(seed));
      qvtest::TempDir dir;
      auto sys = std::make_shared<FaultySyscalls>(std::string(kind) + "@" + std::to_string(n));
      QuarnelConfiguration config;
      TrieSettings settings;
      StorageModel model(Small());
      std::vector<Image> candidates;
      size_t acked = 0;
      bool inCommit = false;
      {
        std::unique_ptr<FSR> s;
        size_t i = 0;
        try {
          s = std::make_unique<FSR>(dir.File("1"), settings, config,
                                    std::make_shared<PosixFileSystem>(sys), Small());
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
      FSR reopened(dir.File("1"), settings, config);
      ASSERT_NE(MatchCommit(reopened, candidates, acked, inCommit ? acked + 1 : acked), -1);
    }
  }
}

}  // namespace
}  // namespace quarnel
