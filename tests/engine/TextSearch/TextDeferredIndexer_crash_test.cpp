// Crash campaigns with real processes for the deferred indexer. A worker (this program
// started again with QV_IDX_WORKER set) runs a seeded script of writer transactions on text
// tables kept in a file, its passes running meanwhile on a queue in real files, and counts
// each committed transaction in the same commit. It dies:
//  - by _exit at a chosen point: after a writer's queue record, after its data, before or
//    after a pass's commit (QV_IDX_KILL=point:n, at the n-th time);
//  - by _exit at the n-th mutating file call of the queue (QV_FSR_FAULT=exit@N);
//  - by SIGKILL after a seeded number of commits.
// Then the test reopens the tables and the queue, drains the queue and checks the oracle: no
// pending list is left, every bitmap agrees with the indexed lists, and the words are those
// of the script's first n transactions, n being the count the tables hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "Storage/FSR.h"
#include "Storage/PosixFile.h"
#include "TextSearch/TextDeferredIndexer.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/StorageConfiguration.h"
#include "support/common/TempDir.h"
#include "support/engine/DeferredIndexerKit.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/Seeds.h"
#include "support/engine/WaitFor.h"

extern char** environ;

namespace quarnel {
namespace {

using namespace quarnel::test;

constexpr int kTransactions = 24;
constexpr int kKilled = 77;  // FaultySyscalls::kExitCode as well

thread_local bool onPassThread = false;

struct KillPoint {
  std::string name;
  int at = 0;
  int seen = 0;
  void Reached(const char* point) {
    if (name == point && ++seen == at) _exit(kKilled);
  }
};

struct Queue {
  StorageConfiguration configuration;
  std::unique_ptr<TextDeferredIndexer> indexer;

  Queue(const std::string& folder, SharedTextStore& store, std::shared_ptr<IFileSystem> fs) {
    TableStorageFactory storage = [fs](const std::string& name, TrieSettings& settings,
                                       StorageConfiguration& conf) -> std::unique_ptr<IStorage> {
      return std::make_unique<FSR>(name, settings, conf, fs);
    };
    TextDeferredIndexer::Environment env;
    env.queue = TextDeferredIndexer::OpenQueue(storage, folder, configuration);
    env.beginTransaction = [&store] {
      onPassThread = true;
      return store.Begin();
    };
    env.firstRetryDelay = std::chrono::milliseconds(1);
    env.maxRetryDelay = std::chrono::milliseconds(8);
    indexer = std::make_unique<TextDeferredIndexer>(std::move(env));
    indexer->EngineStarted();
  }
  bool Drained() { return indexer->QueuedRecords() == 0 && !indexer->RunActive(); }
};

const Bytes kCountKey{'n'};

// Worker arguments: "FOLDER:SEED"; QV_IDX_KILL "point:n"; QV_IDX_PIPE the report pipe.
int WorkerMain(const std::string& args) {
  const size_t colon = args.rfind(':');
  const std::string folder = args.substr(0, colon);
  const uint64_t seed = std::stoull(args.substr(colon + 1));
  KillPoint kill;
  if (const char* k = std::getenv("QV_IDX_KILL")) {
    const std::string s = k;
    kill.name = s.substr(0, s.find(':'));
    kill.at = std::stoi(s.substr(s.find(':') + 1));
  }
  const int pipeFd = std::atoi(std::getenv("QV_IDX_PIPE"));

  SharedTextStore store(folder + "/text");
  store.onCommit = [&](bool committed) {
    if (onPassThread) kill.Reached(committed ? "pass-after-commit" : "pass-before-commit");
  };
  auto fs = std::make_shared<PosixFileSystem>(FaultySyscalls::FromEnvironment());
  Queue queue(folder, store, fs);

  const auto script = RegistrationScript(seed, 0, kTransactions);
  for (size_t i = 0; i < script.size(); ++i) {
    auto tran = store.Begin();
    TextSearchHandler handler(*tran, queue.indexer.get());
    for (const auto& r : script[i]) {
      handler.InsertDocumentText(r.table, Bytes(r.document.begin(), r.document.end()), {}, r.words,
                                 r.deferred, 3, r.mode);
    }
    tran->WriteTable("meta")->Insert(kCountKey, TextIndexFormat::U32Bytes(uint32_t(i + 1)));
    handler.BeforeCommit();
    kill.Reached("after-queue");
    tran->Commit();
    kill.Reached("after-data");
    handler.AfterCommit();
    tran.reset();
    const char line = 'E';
    if (write(pipeFd, &line, 1) != 1) _exit(3);
  }
  if (!qvtest::WaitFor([&] { return queue.Drained(); })) return 5;
  queue.indexer->Dispose();
  return 0;
}

const int kWorker = [] {
  if (const char* args = std::getenv("QV_IDX_WORKER")) {
    int rc = 1;
    try {
      rc = WorkerMain(args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "worker: %s\n", e.what());
      rc = 4;
    }
    _exit(rc);
  }
  return 0;
}();

struct Campaign {
  std::string kill;   // QV_IDX_KILL
  std::string fault;  // QV_FSR_FAULT
  int sigkillAfter = 0;
};

// Runs one worker to its end; the exit code, -1 when killed by the signal.
int RunWorker(const std::string& folder, uint64_t seed, const Campaign& c) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string args = folder + ":" + std::to_string(seed);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 100);
    setenv("QV_IDX_PIPE", "100", 1);
    setenv("QV_IDX_WORKER", args.c_str(), 1);
    if (c.kill.empty())
      unsetenv("QV_IDX_KILL");
    else
      setenv("QV_IDX_KILL", c.kill.c_str(), 1);
    if (c.fault.empty())
      unsetenv("QV_FSR_FAULT");
    else
      setenv("QV_FSR_FAULT", c.fault.c_str(), 1);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    execve(self, argv, environ);
    _exit(127);
  }
  close(fds[1]);
  int lines = 0;
  char chunk[64];
  for (;;) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines += static_cast<int>(n);
    if (c.sigkillAfter > 0 && lines >= c.sigkillAfter) kill(pid, SIGKILL);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reopens, drains and checks the oracle.
void CheckAfterReopen(const std::string& folder, uint64_t seed) {
  SharedTextStore store(folder + "/text");
  {
    Queue queue(folder, store, nullptr);
    ASSERT_TRUE(qvtest::WaitFor([&] { return queue.Drained(); }));
    queue.indexer->Dispose();
  }
  uint32_t committed = 0;
  WordsModel model;
  store.Inspect([&](MemoryTextDatabase& db) {
    if (const MemTable* meta = FindTable(db.committed, "meta")) {
      committed = TextIndexFormat::ParseU32(meta->rows.at(kCountKey));
    }
    const auto script = RegistrationScript(seed, 0, kTransactions);
    for (uint32_t i = 0; i < committed; ++i)
      for (const auto& r : script[i]) model.Apply(r);
    for (const char* table : {"t0", "t1"}) {
      SCOPED_TRACE(table);
      std::map<Bytes, TextIndexFormat::WordSet> expected;
      auto it = model.Tables().find(table);
      if (it != model.Tables().end()) expected = it->second;
      try {
        EXPECT_EQ(IndexedDocuments(db, table), expected) << committed << " committed";
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << " after " << committed << " committed";
      }
    }
  });
}

void RunCampaigns(const std::vector<Campaign>& campaigns, uint64_t seed) {
  for (const Campaign& c : campaigns) {
    SCOPED_TRACE("kill=" + c.kill + " fault=" + c.fault +
                 " sigkill=" + std::to_string(c.sigkillAfter) + " QV_SEED=" + std::to_string(seed));
    qvtest::TempDir dir;
    const int rc = RunWorker(dir.Path().string(), seed, c);
    ASSERT_TRUE(rc == kKilled || rc == 0 || rc == -1) << "worker exit " << rc;
    // A writer's points come in every script.
    if (c.kill.rfind("after-", 0) == 0) {
      EXPECT_EQ(rc, kKilled);
    }
    if (std::getenv("QV_IDX_VERBOSE"))
      std::printf("%s%s: exit %d\n", c.kill.c_str(), c.fault.c_str(), rc);
    CheckAfterReopen(dir.Path().string(), seed);
  }
}

TEST(TextDeferredIndexerKill, KillsAroundTheQueueAndTheDataCommitsKeepTheIndexWhole) {
  for (const uint64_t seed : Seeds(1)) {
    PrintSeed("KillsAroundTheQueueAndTheDataCommits", seed);
    RunCampaigns({{"after-queue:1", "", 0},
                  {"after-queue:5", "", 0},
                  {"after-data:1", "", 0},
                  {"after-data:6", "", 0}},
                 seed);
  }
}

TEST(TextDeferredIndexerKill, KillsInsideAPassKeepTheIndexWhole) {
  for (const uint64_t seed : Seeds(1)) {
    PrintSeed("KillsInsideAPass", seed);
    RunCampaigns({{"pass-before-commit:1", "", 0},
                  {"pass-before-commit:3", "", 0},
                  {"pass-after-commit:1", "", 0},
                  {"pass-after-commit:3", "", 0}},
                 seed);
  }
}

TEST(TextDeferredIndexerKill, ExitAtQueueFileCallsAndSigkillKeepTheIndexWhole) {
  for (const uint64_t seed : Seeds(1)) {
    PrintSeed("ExitAtQueueFileCallsAndSigkill", seed);
    std::mt19937_64 rng(seed);
    std::vector<Campaign> campaigns;
    for (int i = 0; i < 5; ++i)
      campaigns.push_back({"", "exit@" + std::to_string(1 + rng() % 150), 0});
    for (int i = 0; i < 3; ++i)
      campaigns.push_back({"", "", static_cast<int>(1 + rng() % kTransactions)});
    RunCampaigns(campaigns, seed);
  }
}

}  // namespace
}  // namespace quarnel
