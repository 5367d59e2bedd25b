// Crash campaigns with real processes: a worker (this program, started again with
// QV_FSR_WORKER set) runs a seeded script on real files and reports each commit
// on a pipe; the test kills it with SIGKILL at random points, or makes it _exit
// at every mutating call of a short script (QV_FSR_FAULT=exit@N), also during
// recovery, then reopens the table and checks it against the model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/PosixFile.h"
#include "support/common/TempDir.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/Seeds.h"
#include "support/engine/StorageCampaigns.h"

extern char** environ;

namespace quarnel {
namespace {

using namespace quarnel::test;

FSRThresholds Small() { return SmallThresholds(300, 200, 4, 2048); }

void Report(int fd, char tag, uint64_t n) {
  char line[32];
  int len = std::snprintf(line, sizeof line, "%c%llu\n", tag, static_cast<unsigned long long>(n));
  if (write(fd, line, static_cast<size_t>(len)) != len) _exit(3);
}

// Worker: "run:PATH:SEED:OPS" or "open:PATH"; reports on QV_FSR_PIPE.
int WorkerMain(const std::string& spec) {
  int fd = std::atoi(std::getenv("QV_FSR_PIPE"));
  auto sys = FaultySyscalls::FromEnvironment();
  auto fs = std::make_shared<PosixFileSystem>(sys);
  QuarnelConfiguration config;
  TrieSettings settings;
  auto first = spec.find(':');
  std::string mode = spec.substr(0, first);
  std::string rest = spec.substr(first + 1);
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
    if (commit) Report(fd, 'B', commits + 1);
    RunOp(storage, model, op);
    if (::testing::Test::HasFailure()) return 2;
    if (commit) Report(fd, 'E', ++commits);
    Report(fd, 'I', 0);
  }
  if (sys) Report(fd, 'N', sys->MutatingCalls());
  return 0;
}

// Runs before main: a worker never reaches the test runner.
const int kWorker = [] {
  if (const char* spec = std::getenv("QV_FSR_WORKER")) {
    int rc = 1;
    try {
      rc = WorkerMain(spec);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "worker: %s\n", e.what());
      rc = 4;
    }
    _exit(rc);
  }
  return 0;
}();

struct WorkerResult {
  int exitCode = -1;  // -1: killed
  uint64_t begun = 0, ended = 0, mutatingCalls = 0;
  size_t lines = 0;
};

// Starts a worker; when killAfterLines > 0, SIGKILLs it once that many lines arrived.
WorkerResult RunWorker(const std::string& spec, const std::string& fault, size_t killAfterLines) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 100);  // the one descriptor the worker keeps
    setenv("QV_FSR_PIPE", "100", 1);
    setenv("QV_FSR_WORKER", spec.c_str(), 1);
    if (fault.empty())
      unsetenv("QV_FSR_FAULT");
    else
      setenv("QV_FSR_FAULT", fault.c_str(), 1);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    execve(self, argv, environ);
    _exit(127);
  }
  close(fds[1]);
  WorkerResult result;
  std::string buffer;
  char chunk[256];
  bool killed = false;
  for (;;) {
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      uint64_t v = std::stoull(line.substr(1));
      if (line[0] == 'B') result.begun = v;
      if (line[0] == 'E') result.ended = v;
      if (line[0] == 'N') result.mutatingCalls = v;
      ++result.lines;
      if (!killed && killAfterLines > 0 && result.lines >= killAfterLines) {
        kill(pid, SIGKILL);
        killed = true;
      }
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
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
