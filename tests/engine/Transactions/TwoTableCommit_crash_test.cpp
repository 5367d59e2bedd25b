// Commits over two tables survive crashes whole. A worker (this program, started again with
// QV_TX_WORKER set) moves amounts between the tables "A" and "B" and writes seq = i into both
// in every commit i, reporting each finished commit on a pipe. The test kills it with SIGKILL
// at random times, at the named points of the commit, and at every mutating file call of one
// commit; then it reopens the folder and checks: start-up succeeds, A and B hold one seq (the
// last finished commit or the next), the total is exact, the journal is empty and no table
// keeps an undo count. A simulated power loss at every point of one commit leaves both
// tables all old or all new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Engine/SchemeImpl.h"
#include "Storage/FSR.h"
#include "Storage/PosixFile.h"
#include "Transactions/TransactionsJournal.h"
#include "support/common/CrashWorker.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

constexpr int64_t kTotal = 2000;
constexpr int kExitAtCall = 77;

// Exits the process at the n-th mutating call once armed: a crash at exactly that point.
class ExitAtCall final : public PosixSyscalls {
 public:
  void Arm(uint64_t n) {
    calls_ = 0;
    at_ = n;
  }
  int Open(const char* path, int flags, mode_t mode) override {
    if (flags & O_CREAT) Count();
    return PosixSyscalls::Open(path, flags, mode);
  }
  ssize_t PWrite(int fd, const void* buf, size_t count, off_t offset) override {
    Count();
    return PosixSyscalls::PWrite(fd, buf, count, offset);
  }
  int FDataSync(int fd) override {
    Count();
    return PosixSyscalls::FDataSync(fd);
  }
  int FSync(int fd) override {
    Count();
    return PosixSyscalls::FSync(fd);
  }
  int FTruncate(int fd, off_t length) override {
    Count();
    return PosixSyscalls::FTruncate(fd, length);
  }
  int Rename(const char* from, const char* to) override {
    Count();
    return PosixSyscalls::Rename(from, to);
  }
  int Unlink(const char* path) override {
    Count();
    return PosixSyscalls::Unlink(path);
  }

 private:
  void Count() {
    if (at_ != 0 && ++calls_ == at_) _exit(kExitAtCall);
  }
  std::atomic<uint64_t> calls_{0};
  std::atomic<uint64_t> at_{0};
};

TableStorageFactory StorageOver(std::shared_ptr<IFileSystem> fs) {
  return [fs](const std::string& fileName, TrieSettings& settings,
              StorageConfiguration& config) -> std::unique_ptr<IStorage> {
    return std::make_unique<FSR>(fileName, settings, config, fs);
  };
}

QuarnelConfiguration ConfigAt(const std::string& folder) {
  QuarnelConfiguration c;
  c.QuarnelDataFolderName = folder;
  return c;
}

// One transfer: seq = i in both tables, an amount moved from one to the other.
void Transfer(QuarnelEngine& engine, int64_t i, std::mt19937_64& rng) {
  Transaction t = engine.GetTransaction();
  t.SynchronizeTables({"A", "B"});
  const int64_t a = GetNumber(t, "A", "bal"), b = GetNumber(t, "B", "bal");
  const int64_t amount = static_cast<int64_t>(rng() % 50) - 25;
  PutNumber(t, "A", "bal", a - amount);
  PutNumber(t, "A", "seq", i);
  // Some commits also overwrite more of the tables, so both phases have real undo.
  if (rng() % 2) PutNumber(t, "A", "pad" + std::to_string(rng() % 8), i);
  PutNumber(t, "B", "bal", b + amount);
  PutNumber(t, "B", "seq", i);
  t.Commit();
}

// Worker arguments: "FOLDER SEED COMMITS KILLPOINT KILLAT EXITCALL" ("-" for no point, 0: none).
int WorkerMain(const std::string& args) {
  char folder[4096], point[256];
  unsigned long long seed = 0;
  long long commits = 0, killAt = 0, exitCall = 0;
  if (std::sscanf(args.c_str(), "%4095s %llu %lld %255s %lld %lld", folder, &seed, &commits, point,
                  &killAt, &exitCall) != 6) {
    return 5;
  }
  const int fd = qvtest::ReportPipe("QV_TX_PIPE");
  auto sys = std::make_shared<ExitAtCall>();
  auto fs = std::make_shared<PosixFileSystem>(sys);
  EngineSeams seams;
  seams.storage = StorageOver(fs);
  seams.fileSystem = fs;
  auto engine = EngineAccess::Open(ConfigAt(folder), seams);
  std::mt19937_64 rng(seed);
  int64_t i = 0;
  {
    Transaction t = engine->GetTransaction();
    i = GetNumber(t, "A", "seq");
  }
  std::string killPoint = point;
  for (char& c : killPoint) c = c == '_' ? ' ' : c;
  TransactionsCoordinator::Hooks hooks;
  hooks.commitPoint = [&](std::string_view at) {
    if (i == killAt && at == killPoint) raise(SIGKILL);
  };
  EngineAccess::Coordinator(*engine)->SetHooks(hooks);
  for (int64_t n = 0; n < commits; ++n) {
    ++i;
    if (i == killAt && exitCall > 0) sys->Arm(static_cast<uint64_t>(exitCall));
    Transfer(*engine, i, rng);
    sys->Arm(0);
    qvtest::ReportLine(fd, 0, static_cast<uint64_t>(i));
  }
  return 0;
}

const int kWorker = qvtest::RunIfWorker("QV_TX_WORKER", WorkerMain);

struct WorkerRun {
  int exitCode = -1;  // -1: killed by a signal
  int64_t lastCommit = 0;
};

// Runs a worker; with killAfterMicros > 0 SIGKILLs it that long after it reported a first
// commit.
WorkerRun RunWorker(const std::string& args, int64_t killAfterMicros = 0) {
  qvtest::Worker worker({{"QV_TX_WORKER", args}}, "QV_TX_PIPE");
  WorkerRun run;
  std::thread killer;
  for (std::string line; worker.NextLine(line);) {
    run.lastCommit = std::stoll(line);
    if (killAfterMicros > 0 && !killer.joinable()) {
      killer = std::thread([&worker, killAfterMicros] {
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterMicros));
        worker.Kill();
      });
    }
  }
  if (killer.joinable()) killer.join();
  run.exitCode = worker.Wait();
  return run;
}

uint64_t HelperCount(const std::string& path) {
  std::ifstream in(path + ".rhp", std::ios::binary);
  unsigned char b[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
  in.read(reinterpret_cast<char*>(b), 8);
  uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v ^ (1ull << 63);
}

// Opens the folder as a restarted process would and checks every invariant; answers seq.
int64_t CheckFolder(const std::string& folder, int64_t lastCommit, const std::string& what) {
  SCOPED_TRACE(what);
  std::unique_ptr<QuarnelEngine> engine;
  EXPECT_NO_THROW(engine = EngineAccess::Open(ConfigAt(folder), {}));
  if (!engine) return -1;
  EXPECT_EQ(EngineAccess::Journal(*engine)->RecordCount(), 0u);
  Transaction t = engine->GetTransaction();
  const int64_t seqA = GetNumber(t, "A", "seq"), seqB = GetNumber(t, "B", "seq");
  EXPECT_EQ(seqA, seqB) << "A and B were left in different states";
  EXPECT_TRUE(seqA == lastCommit || seqA == lastCommit + 1)
      << "seq " << seqA << " after the last finished commit " << lastCommit;
  EXPECT_EQ(GetNumber(t, "A", "bal") + GetNumber(t, "B", "bal"), kTotal);
  for (const char* table : {"A", "B"}) {
    EXPECT_EQ(HelperCount(engine->Scheme().GetTablePathFromTableName(table)), 0u) << table;
  }
  return seqA;
}

class TwoTableCommitCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = EngineAccess::Open(ConfigAt(folder), {});
    Transaction t = engine->GetTransaction();
    t.SynchronizeTables({"A", "B"});
    PutNumber(t, "A", "bal", kTotal / 2);
    PutNumber(t, "B", "bal", kTotal / 2);
    PutNumber(t, "A", "seq", 0);
    PutNumber(t, "B", "seq", 0);
    t.Commit();
  }
  std::string WorkerArgs(uint64_t seed, int commits, const std::string& point = "-",
                         int64_t killAt = 0, int64_t exitCall = 0) {
    return folder + " " + std::to_string(seed) + " " + std::to_string(commits) + " " + point + " " +
           std::to_string(killAt) + " " + std::to_string(exitCall);
  }
  qvtest::TempDir dir;
  std::string folder = dir.File("db");
};

TEST_F(TwoTableCommitCrash, KilledAtEachNamedPointBothTablesAreInOneState) {
  const std::vector<std::string> points = {"first phase A",  "first phase B", "journal record",
                                           "second phase A", "second phases", "record removed"};
  int64_t seq = 0;
  // The args is space-separated: a point goes in with its spaces as underscores.
  for (const auto& point : points) {
    std::string token = point;
    for (char& c : token) c = c == ' ' ? '_' : c;
    const WorkerRun run = RunWorker(WorkerArgs(11, 3, token, seq + 2));
    ASSERT_EQ(run.exitCode, -1) << point << ": the worker was not killed there";
    EXPECT_EQ(run.lastCommit, seq + 1) << point;
    const int64_t now = CheckFolder(folder, run.lastCommit, point);
    // From the journal record on, the commit is made.
    const bool committed = point != "first phase A" && point != "first phase B";
    EXPECT_EQ(now, committed ? seq + 2 : seq + 1) << point;
    seq = now;
  }
}

TEST_F(TwoTableCommitCrash, KilledAtRandomTimesBothTablesAreInOneState) {
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("random kill", seed);
    std::mt19937_64 rng(seed);
    const WorkerRun run =
        RunWorker(WorkerArgs(seed, 100000), 1000 + static_cast<int64_t>(rng() % 40000));
    if (::testing::Test::HasFailure()) return;
    EXPECT_EQ(run.exitCode, -1);
    CheckFolder(folder, run.lastCommit, "random kill, QV_SEED=" + std::to_string(seed));
  }
}

TEST_F(TwoTableCommitCrash, ExitAtEveryMutatingCallOfOneCommit) {
  int64_t seq = 0;
  for (int64_t call = 1;; ++call) {
    const WorkerRun run = RunWorker(WorkerArgs(3, 2, "-", seq + 2, call));
    if (run.exitCode == 0) break;  // the commit ran past its last mutating call
    ASSERT_EQ(run.exitCode, kExitAtCall) << "call " << call;
    seq = CheckFolder(folder, run.lastCommit, "exit at call " + std::to_string(call));
    if (::testing::Test::HasFailure()) return;
    ASSERT_LT(call, 400) << "the commit never finished";
  }
}

// The whole engine over a simulated disk: a power loss at every mutating call of one two-table
// commit, with the pending writes kept, dropped or torn at random, leaves A and B all old or
// all new.
TEST(TwoTableCommitPowerLoss, EveryPointLeavesAllOldOrAllNew) {
  for (uint64_t seed : Seeds(1)) {
    PrintSeed("power loss", seed);
    std::mt19937_64 rng(seed);
    for (uint64_t call = 1;; ++call) {
      auto disk = std::make_shared<SimulatedDisk>();
      EngineSeams seams;
      seams.storage = StorageOver(disk);
      seams.fileSystem = disk;
      {
        auto engine = EngineAccess::Open(ConfigAt("db"), seams);
        Transaction t = engine->GetTransaction();
        t.SynchronizeTables({"A", "B"});
        PutNumber(t, "A", "bal", 1000);
        PutNumber(t, "B", "bal", 1000);
        PutNumber(t, "A", "seq", 1);
        PutNumber(t, "B", "seq", 1);
        t.Commit();
      }
      bool crashed = false;
      {
        auto engine = EngineAccess::Open(ConfigAt("db"), seams);
        disk->CrashAt(call);
        try {
          Transaction t = engine->GetTransaction();
          t.SynchronizeTables({"A", "B"});
          PutNumber(t, "A", "bal", 900);
          PutNumber(t, "A", "seq", 2);
          PutNumber(t, "B", "bal", 1100);
          PutNumber(t, "B", "seq", 2);
          t.Commit();
        } catch (...) {
        }
        crashed = disk->Crashed();
      }
      disk->CrashAt(0);
      disk->PowerLoss(rng);
      auto engine = EngineAccess::Open(ConfigAt("db"), seams);
      Transaction t = engine->GetTransaction();
      const int64_t a = GetNumber(t, "A", "seq"), b = GetNumber(t, "B", "seq");
      ASSERT_EQ(a, b) << "call " << call << " QV_SEED=" << seed;
      ASSERT_EQ(GetNumber(t, "A", "bal") + GetNumber(t, "B", "bal"), 2000) << "call " << call;
      if (!crashed) {
        EXPECT_EQ(a, 2);
        break;
      }
      ASSERT_LT(call, 1000u);
    }
  }
}

}  // namespace
}  // namespace quarnel
