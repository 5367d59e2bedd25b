#include "support/engine/StorageCampaigns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/PosixFile.h"
#include "Storage/RemoteInstance/RISR.h"
#include "support/common/TempDir.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/RemoteTransport.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"

namespace quarnel::test {
namespace {

// One opened table with what it was opened with.
struct Opened {
  QuarnelConfiguration config;
  TrieSettings settings;
  std::shared_ptr<InProcessTransport> transport;
  std::unique_ptr<TableStorage> storage;  // last: goes first
};

std::shared_ptr<TableStorage> Share(std::shared_ptr<Opened> opened) {
  TableStorage* storage = opened->storage.get();
  return std::shared_ptr<TableStorage>(std::move(opened), storage);
}

bool IsCommit(const ScriptOp& op) {
  return op.kind == ScriptOp::Commit || op.kind == ScriptOp::TwoPhaseCommit;
}

}  // namespace

FSRThresholds SmallThresholds(int64_t seqBufCapacity, int64_t maxRandomBufferSize,
                              int64_t maxRandomElementsCount, int64_t maxRollbackFileSize) {
  FSRThresholds th;
  th.seqBufCapacity = seqBufCapacity;
  th.maxRandomBufferSize = maxRandomBufferSize;
  th.maxRandomElementsCount = maxRandomElementsCount;
  th.MaxRollbackFileSize = maxRollbackFileSize;
  return th;
}

DurableKind FileKind(FSRThresholds thresholds) {
  return {
      "FSR", thresholds, [thresholds](std::shared_ptr<IFileSystem> fs, const std::string& folder) {
        auto o = std::make_shared<Opened>();
        o->storage =
            std::make_unique<FSR>(folder + "/1", o->settings, o->config, std::move(fs), thresholds);
        return Share(std::move(o));
      }};
}

DurableKind RemoteKind(FSRThresholds thresholds) {
  return {"RISR", thresholds,
          [thresholds](std::shared_ptr<IFileSystem> fs, const std::string& folder) {
            auto o = std::make_shared<Opened>();
            o->transport = std::make_shared<InProcessTransport>(folder, std::move(fs));
            o->config.RICommunicator = o->transport;
            o->storage = std::make_unique<RISR>("db/1", o->settings, o->config, thresholds);
            return Share(std::move(o));
          }};
}

std::vector<ScriptOp> MakeScript(const FSRThresholds& thresholds, uint64_t seed, int ops) {
  std::mt19937_64 rng(seed);
  StorageModel model(thresholds);
  std::vector<ScriptOp> script;
  for (int i = 0; i < ops; ++i) {
    script.push_back(model.Generate(rng));
    model.Apply(script.back());
  }
  return script;
}

Outcome OutcomeOf(const StorageModel& model, const std::vector<ScriptOp>& script,
                  size_t stoppedAt) {
  Outcome out;
  out.acked = model.Commits().size() - 1;
  out.candidates = model.Commits();
  if (stoppedAt < script.size() && IsCommit(script[stoppedAt])) {
    out.inCommit = true;
    StorageModel next = model;
    next.Apply(script[stoppedAt]);
    out.candidates.push_back(next.Commits().back());
  }
  return out;
}

void CheckKeepsWorking(IStorage& storage) {
  Bytes now = storage.Table_Read(true, 0, static_cast<int32_t>(storage.Length()));
  storage.Table_WriteByOffset(0, Bytes(8, 0x5A));
  storage.Table_WriteToTheEnd(Bytes(30, 0x6B));
  storage.Commit();
  std::copy_n(Bytes(8, 0x5A).begin(), 8, now.begin());
  now.insert(now.end(), 30, 0x6B);
  EXPECT_EQ(storage.Table_Read(true, 0, static_cast<int32_t>(now.size())), now);
}

// --- Power loss

namespace {

const char* kDiskFolder = "/db";

// Runs the script until the disk crashes; returns what the model knows.
Outcome RunUntilCrash(const DurableKind& kind, SimulatedDisk& disk,
                      const std::vector<ScriptOp>& script, uint64_t crashAt) {
  disk.CrashAt(crashAt);
  StorageModel model(kind.thresholds);
  std::shared_ptr<TableStorage> storage;
  size_t i = 0;
  uint64_t phase2Start = 0;
  try {
    storage = kind.open(disk.shared_from_this(), kDiskFolder);
    for (; i < script.size(); ++i) {
      phase2Start = 0;
      RunOp(*storage, model, script[i], [&] { phase2Start = disk.MutatingCalls(); });
    }
  } catch (const std::exception&) {
    EXPECT_TRUE(disk.Crashed()) << "unexpected failure at op " << i;
  }
  Outcome out = OutcomeOf(model, script, i);
  // Crashed in phase one, or at the first call of phase two (the helper's 0 never written).
  if (out.inCommit && script[i].kind == ScriptOp::TwoPhaseCommit &&
      (phase2Start == 0 || crashAt == phase2Start + 1)) {
    out.mustBeOld = true;
  }
  storage.reset();  // disposing a crashed storage must not throw
  return out;
}

void CheckRecovered(const DurableKind& kind, SimulatedDisk& disk, const Outcome& out,
                    std::mt19937_64& rng) {
  // Crash during recovery too, then recover for good: recovery must be repeatable.
  for (int again = 0; again < 2 && rng() % 2; ++again) {
    disk.CrashAt(1 + rng() % 6);
    try {
      kind.open(disk.shared_from_this(), kDiskFolder);
    } catch (const std::exception&) {
    }
    disk.PowerLoss(rng);
  }
  disk.CrashAt(0);
  auto reopened = kind.open(disk.shared_from_this(), kDiskFolder);
  ASSERT_NE(MatchCommit(*reopened, out.candidates, out.acked, out.Last()), -1)
      << "acked " << out.acked << " inCommit " << out.inCommit << " mustBeOld " << out.mustBeOld;
  CheckKeepsWorking(*reopened);
}

}  // namespace

void PowerLossCampaign(const DurableKind& kind, size_t seeds, int ops, int images) {
  int crashes = 0;
  for (uint64_t seed : Seeds(seeds)) {
    PrintSeed((kind.name + "PowerLoss").c_str(), seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    auto script = MakeScript(kind.thresholds, seed, ops);
    uint64_t total;
    {
      auto disk = std::make_shared<SimulatedDisk>();
      RunUntilCrash(kind, *disk, script, 0);
      total = disk->MutatingCalls();
    }
    std::mt19937_64 rng(seed ^ 0x9E3779B97F4A7C15ull);
    for (uint64_t n = 1; n <= total; ++n) {
      for (int image = 0; image < images; ++image) {
        SCOPED_TRACE("crash at call " + std::to_string(n) + " image " + std::to_string(image));
        auto disk = std::make_shared<SimulatedDisk>();
        Outcome out = RunUntilCrash(kind, *disk, script, n);
        disk->PowerLoss(rng);
        CheckRecovered(kind, *disk, out, rng);
        ++crashes;
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  std::cout << "power-loss crash points: " << crashes << std::endl;
}

// --- I/O faults

void IoFaultCampaign(const DurableKind& kind) {
  for (const char* fault : {"eio", "enospc"}) {
    uint64_t seed = Seeds(1)[0];
    PrintSeed(fault, seed);
    auto script = MakeScript(kind.thresholds, seed, 30);
    uint64_t total;
    {
      qvtest::TempDir dir;
      auto sys = std::make_shared<FaultySyscalls>("eio@0");
      StorageModel model(kind.thresholds);
      auto s = kind.open(std::make_shared<PosixFileSystem>(sys), dir.Path().string());
      for (const auto& op : script) RunOp(*s, model, op);
      total = sys->MutatingCalls();
    }
    for (uint64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(fault) + "@" + std::to_string(n) +
                   " QV_SEED=" + std::to_string(seed));
      qvtest::TempDir dir;
      auto sys = std::make_shared<FaultySyscalls>(std::string(fault) + "@" + std::to_string(n));
      StorageModel model(kind.thresholds);
      size_t i = 0;
      {
        std::shared_ptr<TableStorage> s;
        try {
          s = kind.open(std::make_shared<PosixFileSystem>(sys), dir.Path().string());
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
      }
      Outcome out = OutcomeOf(model, script, i);
      auto reopened = kind.open(PosixFileSystem::Default(), dir.Path().string());
      ASSERT_NE(MatchCommit(*reopened, out.candidates, out.acked, out.Last()), -1);
    }
  }
}

// --- Readers

void ReaderCampaign(const StorageUnderTest& kind, uint64_t seed, int ops) {
  auto storage = kind.open();
  StorageModel model(kind.thresholds, 64, kind.appends);

  std::mutex commitsLock;
  std::vector<Image> commits = model.Commits();
  std::atomic<size_t> published{1};  // commits[0 .. published) are visible or past
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};

  auto reader = [&] {
    while (!done) {
      size_t before = published.load();
      Bytes got = storage->Table_Read(true, 0, 1 << 20);
      size_t after = published.load();
      std::lock_guard g(commitsLock);
      bool ok = false;
      // The read began at commit >= before - 1 and ended before commit after + 1 was published.
      for (size_t k = before - 1; k <= after && k < commits.size() && !ok; ++k) {
        ok = SameImage(got, commits[k]);
      }
      if (!ok) ++bad;
      ++reads;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);

  std::mt19937_64 rng(seed);
  for (int i = 0; i < ops && bad == 0; ++i) {
    ScriptOp op = model.Generate(rng);
    if (IsCommit(op)) {
      StorageModel next = model;
      next.Apply(op);
      std::lock_guard g(commitsLock);
      commits.push_back(next.Commits().back());
    }
    RunOp(*storage, model, op);
    if (IsCommit(op)) published = model.Commits().size();
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace quarnel::test
