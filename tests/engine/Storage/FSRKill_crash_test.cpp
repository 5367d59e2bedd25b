// Crash campaigns with real processes: a worker (this program, started again with
// QV_FSR_WORKER set) runs a seeded script on real files and reports each commit
// on a pipe; the test kills it with SIGKILL at random points, or makes it _exit
// at every mutating call of a short script (QV_FSR_FAULT=exit@N), also during
// recovery, then reopens the table and checks it against the model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/PosixFile.h"
#include "support/common/CrashWorker.h"
#include "support/common/TempDir.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/Seeds.h"
#include "support/engine/StorageCampaigns.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

FSRThresholds Small() { return SmallThresholds(300, 200, 4, 2048); }

// Worker: "run:PATH:SEED:OPS" or "open:PATH"; reports on QV_FSR_PIPE.
int WorkerMain(const std::string& args) {
  int fd = qvtest::ReportPipe("QV_FSR_PIPE");
  auto sys = FaultySyscalls::FromEnvironment();
  auto fs = std::make_shared<PosixFileSystem>(sys);
  QuarnelConfiguration config;
  TrieSettings settings;
  auto first = args.find(':');
  std::string mode = args.substr(0, first);
  std::string rest = args.substr(first + 1);
  if (mode == "open") {
    FSR storage(rest, settings, config, fs, Small());
    return 0;
  }
  auto a = rest.find(':'), b = rest.find(':', a + 1);
  std::string path = rest.substr(0, a);
  auto script = MakeScript(Small(), std::stoull(rest.substr(a + 1, b - a - 1)),
                           std::stoi(rest.substr(b + 1)));
  StorageModel model(Small());
  FSR storage(path, settings, config, fs, Small());
  uint64_t commits = 0;
  for (const auto& op : script) {
    bool commit = op.kind == ScriptOp::Commit || op.kind == ScriptOp::TwoPhaseCommit;
    if (commit) qvtest::ReportLine(fd, 'B', commits + 1);
    RunOp(storage, model, op);
    if (::testing::Test::HasFailure()) return 2;
    if (commit) qvtest::ReportLine(fd, 'E', ++commits);
    qvtest::ReportLine(fd, 'I', 0);
  }
  if (sys) qvtest::ReportLine(fd, 'N', sys->MutatingCalls());
  return 0;
}

// Runs before main: a worker never reaches the test runner.
const int kWorker = qvtest::RunIfWorker("QV_FSR_WORKER", WorkerMain);

struct WorkerResult : qvtest::CommitReports {
  uint64_t mutatingCalls = 0;
};

// Starts a worker; when killAfterLines > 0, SIGKILLs it once that many lines arrived.
WorkerResult RunWorker(const std::string& args, const std::string& fault, size_t killAfterLines) {
  WorkerResult result;
  result.exitCode = qvtest::RunWorker({{"QV_FSR_WORKER", args}, {"QV_FSR_FAULT", fault}},
                                      "QV_FSR_PIPE", [&](const std::string& line) {
                                        uint64_t v = result.Take(line);
                                        if (line[0] == 'N') result.mutatingCalls = v;
                                        return killAfterLines > 0 && result.lines >= killAfterLines;
                                      });
  return result;
}

// The commits of the script, as the model sees them.
std::vector<Image> Commits(uint64_t seed, int ops) {
  StorageModel model(Small());
  for (const auto& op : MakeScript(Small(), seed, ops)) model.Apply(op);
  return model.Commits();
}

void CheckTable(const std::string& path, const std::vector<Image>& commits, const WorkerResult& r) {
  QuarnelConfiguration config;
  TrieSettings settings;
  FSR reopened(path, settings, config);
  size_t last = r.begun > r.ended ? r.begun : r.ended;
  int got = MatchCommit(reopened, commits, r.ended, last);
  EXPECT_NE(got, -1) << "acknowledged " << r.ended << ", begun " << r.begun;
}

TEST(FSRKill, SigkillAtRandomPointsKeepsTheLastAcknowledgedCommit) {
  const int ops = 300;
  int kills = 0;
  for (uint64_t seed : Seeds(2)) {
    PrintSeed("FSRKill sigkill", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    auto commits = Commits(seed, ops);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 60; ++round) {
      qvtest::TempDir dir;
      std::string path = dir.File("1");
      size_t killAt = 1 + rng() % (ops + commits.size() * 2);
      auto r = RunWorker("run:" + path + ":" + std::to_string(seed) + ":" + std::to_string(ops), "",
                         killAt);
      if (r.exitCode != -1) {
        ASSERT_EQ(r.exitCode, 0);
      }
      CheckTable(path, commits, r);
      ++kills;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "sigkills: " << kills << std::endl;
}

TEST(FSRKill, ExitAtEveryMutatingCallAndDuringRecovery) {
  const int ops = 80;
  uint64_t seed = Seeds(1)[0];
  PrintSeed("FSRKill exit", seed);
  SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
  auto commits = Commits(seed, ops);
  std::string runSpec = ":" + std::to_string(seed) + ":" + std::to_string(ops);
  uint64_t total;
  {
    qvtest::TempDir dir;
    auto r = RunWorker("run:" + dir.File("1") + runSpec, "eio@0", 0);
    ASSERT_EQ(r.exitCode, 0);
    total = r.mutatingCalls;
  }
  int exits = 0;
  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("exit@" + std::to_string(n));
    qvtest::TempDir dir;
    std::string path = dir.File("1");
    auto r = RunWorker("run:" + path + runSpec, "exit@" + std::to_string(n), 0);
    ASSERT_EQ(r.exitCode, FaultySyscalls::kExitCode);
    ++exits;
    // Every third point: crash the recovery at each of its calls in turn, then recover.
    if (n % 3 == 0) {
      for (uint64_t m = 1; m < 20; ++m) {
        auto rec = RunWorker("open:" + path, "exit@" + std::to_string(m), 0);
        ++exits;
        if (rec.exitCode == 0) break;
        ASSERT_EQ(rec.exitCode, FaultySyscalls::kExitCode);
      }
    }
    CheckTable(path, commits, r);
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << "exits: " << exits << " of " << total << " mutating calls" << std::endl;
}

}  // namespace
}  // namespace quarnel
