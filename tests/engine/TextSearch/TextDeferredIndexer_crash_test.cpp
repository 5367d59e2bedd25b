// Crash campaigns with real processes for the deferred indexer. A worker (this program
// started again with QV_IDX_WORKER set) runs a seeded script of writer transactions, its
// passes running meanwhile on a queue in real files, and counts each committed transaction in
// the same commit. Two backends (QV_IDX_BACKEND): text tables kept in a file with the indexer
// alone, or a real engine on disk (its transactions' text operations, its indexer, its
// journal). It dies:
//  - by SIGKILL at a chosen point: after a writer's queue record, after its data (the engine:
//    at the journal record, its commit point), before or after a pass's commit
//    (QV_IDX_KILL=point:n, at the n-th time);
//  - by _exit at the n-th mutating file call of the queue (the engine: of any of its files;
//    QV_FSR_FAULT=exit@N);
//  - by SIGKILL after a seeded number of commits.
// Then the test reopens the tables and the queue, drains the queue and checks the oracle: no
// pending list is left, every bitmap agrees with the indexed lists, and the words are those
// of the script's first n transactions, n being the count the tables hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "Engine/EngineAccess.h"
#include "Storage/FSR.h"
#include "Storage/PosixFile.h"
#include "TextSearch/TextDeferredIndexer.h"
#include "Transactions/TransactionText.h"
#include "Transactions/TransactionsCoordinator.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/Quarnel.h"
#include "quarnel/StorageConfiguration.h"
#include "support/common/CrashWorker.h"
#include "support/common/TempDir.h"
#include "support/engine/DeferredIndexerKit.h"
#include "support/engine/EngineTextWorld.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/Seeds.h"
#include "support/engine/WaitFor.h"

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
    if (name == point && ++seen == at) raise(SIGKILL);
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

void Report(int pipeFd) { qvtest::ReportLine(pipeFd, 'E', 0); }

int MemoryWorker(const std::string& folder, uint64_t seed, KillPoint& kill, int pipeFd) {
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
    Report(pipeFd);
  }
  if (!qvtest::WaitFor([&] { return queue.Drained(); })) return 5;
  queue.indexer->Dispose();
  return 0;
}

// The engine's indexer, which dies right after a writer's batch is durable.
class KillingIndexer final : public IDeferredTextIndexer {
 public:
  KillingIndexer(std::unique_ptr<IDeferredTextIndexer> inner, KillPoint& kill)
      : inner_(std::move(inner)), kill_(kill) {}
  void Add(const TextDocIdsByTable& ids) override {
    inner_->Add(ids);
    kill_.Reached("after-queue");
  }
  void AddVectors(const TextDocIdsByTable& ids) override { inner_->AddVectors(ids); }
  void StartDefferedIndexing() override { inner_->StartDefferedIndexing(); }
  void EngineStarted() noexcept override { inner_->EngineStarted(); }
  void StopBackgroundPasses() noexcept override { inner_->StopBackgroundPasses(); }
  void Dispose() noexcept override { inner_->Dispose(); }

 private:
  std::unique_ptr<IDeferredTextIndexer> inner_;
  KillPoint& kill_;
};

// A pass's transaction that dies around its commit.
class KillingPass final : public ITextTransaction {
 public:
  KillingPass(std::unique_ptr<ITextTransaction> inner, KillPoint& kill)
      : inner_(std::move(inner)), kill_(kill) {}
  std::shared_ptr<ITextTable> WriteTable(std::string_view n) override {
    return inner_->WriteTable(n);
  }
  std::shared_ptr<ITextTable> ReadTable(std::string_view n) override {
    return inner_->ReadTable(n);
  }
  bool TableExists(std::string_view n) override { return inner_->TableExists(n); }
  void SynchronizeTables(const std::vector<std::string>& n) override {
    inner_->SynchronizeTables(n);
  }
  void Commit() override {
    kill_.Reached("pass-before-commit");
    inner_->Commit();
    kill_.Reached("pass-after-commit");
  }
  void Rollback() override { inner_->Rollback(); }
  const TextSearchSettings& TextSettings() const override { return inner_->TextSettings(); }

 private:
  std::unique_ptr<ITextTransaction> inner_;
  KillPoint& kill_;
};

QuarnelConfiguration EngineConfiguration(const std::string& folder) {
  QuarnelConfiguration c;
  c.QuarnelDataFolderName = folder + "/db";
  return c;
}

bool EngineDrained(QuarnelEngine& engine) {
  auto& indexer = dynamic_cast<TextDeferredIndexer&>(*EngineAccess::DeferredIndexer(engine));
  return indexer.QueuedRecords() == 0 && !indexer.RunActive();
}

int EngineWorker(const std::string& folder, uint64_t seed, KillPoint& kill, int pipeFd) {
  auto fs = std::make_shared<PosixFileSystem>(FaultySyscalls::FromEnvironment());
  EngineSeams seams;
  seams.storage = [fs](const std::string& name, TrieSettings& settings,
                       StorageConfiguration& conf) -> std::unique_ptr<IStorage> {
    return std::make_unique<FSR>(name, settings, conf, fs);
  };
  seams.fileSystem = fs;
  seams.deferredIndexer = [&kill](QuarnelEngine& e) -> std::unique_ptr<IDeferredTextIndexer> {
    return std::make_unique<KillingIndexer>(EngineSeams{}.WithDefaults().deferredIndexer(e), kill);
  };
  seams.textTransactions = [&kill](QuarnelEngine& e) -> std::unique_ptr<ITextTransaction> {
    onPassThread = true;
    return std::make_unique<KillingPass>(EngineTextTransactions(e), kill);
  };
  auto engine = EngineAccess::Open(EngineConfiguration(folder), seams);
  TransactionsCoordinator::Hooks hooks;
  hooks.commitPoint = [&kill](std::string_view point) {
    if (!onPassThread && point == "journal record") kill.Reached("after-data");
  };
  EngineAccess::Coordinator(*engine)->SetHooks(std::move(hooks));

  const auto script = RegistrationScript(seed, 0, kTransactions);
  for (size_t i = 0; i < script.size(); ++i) {
    Transaction t = engine->GetTransaction();
    t.SynchronizeTables({"t0", "t1", "meta"});
    for (const auto& r : script[i]) {
      const Bytes id(r.document.begin(), r.document.end());
      if (r.mode == eInsertMode::Insert) t.TextInsert(r.table, id, {}, r.words, r.deferred);
      if (r.mode == eInsertMode::Append) t.TextAppend(r.table, id, {}, r.words, r.deferred);
      if (r.mode == eInsertMode::Remove) t.TextRemove(r.table, id, r.words, r.deferred);
    }
    t.Insert("meta", kCountKey, TextIndexFormat::U32Bytes(uint32_t(i + 1)));
    t.Commit();
    t.Dispose();
    Report(pipeFd);
  }
  if (!qvtest::WaitFor([&] { return EngineDrained(*engine); })) return 5;
  engine->Dispose();
  return 0;
}

// Worker arguments: "BACKEND:FOLDER:SEED"; QV_IDX_KILL "point:n"; QV_IDX_PIPE the report pipe.
int WorkerMain(const std::string& args) {
  const size_t first = args.find(':'), last = args.rfind(':');
  const std::string backend = args.substr(0, first);
  const std::string folder = args.substr(first + 1, last - first - 1);
  const uint64_t seed = std::stoull(args.substr(last + 1));
  KillPoint kill;
  if (const char* k = std::getenv("QV_IDX_KILL")) {
    const std::string s = k;
    kill.name = s.substr(0, s.find(':'));
    kill.at = std::stoi(s.substr(s.find(':') + 1));
  }
  const int pipeFd = qvtest::ReportPipe("QV_IDX_PIPE");
  return backend == "engine" ? EngineWorker(folder, seed, kill, pipeFd)
                             : MemoryWorker(folder, seed, kill, pipeFd);
}

const int kWorker = qvtest::RunIfWorker("QV_IDX_WORKER", WorkerMain);

struct Campaign {
  std::string backend;  // "memory" or "engine"
  std::string kill;     // QV_IDX_KILL
  std::string fault;    // QV_FSR_FAULT
  int sigkillAfter = 0;
};

// Runs one worker to its end; the exit code, -1 when killed by the signal.
int RunWorker(const std::string& folder, uint64_t seed, const Campaign& c) {
  const std::string args = c.backend + ":" + folder + ":" + std::to_string(seed);
  int lines = 0;
  return qvtest::RunWorker(
      {{"QV_IDX_WORKER", args}, {"QV_IDX_KILL", c.kill}, {"QV_FSR_FAULT", c.fault}}, "QV_IDX_PIPE",
      [&](const std::string&) { return c.sigkillAfter > 0 && ++lines >= c.sigkillAfter; });
}

// The words of the script's first `committed` transactions, per table.
std::map<Bytes, TextIndexFormat::WordSet> Expected(uint64_t seed, uint32_t committed,
                                                   const std::string& table) {
  WordsModel model;
  const auto script = RegistrationScript(seed, 0, kTransactions);
  for (uint32_t i = 0; i < committed && i < script.size(); ++i)
    for (const auto& r : script[i]) model.Apply(r);
  auto it = model.Tables().find(table);
  return it == model.Tables().end() ? std::map<Bytes, TextIndexFormat::WordSet>{} : it->second;
}

void CheckTables(ITextTransaction& reader, uint64_t seed, uint32_t committed) {
  for (const char* table : {"t0", "t1"}) {
    SCOPED_TRACE(table);
    try {
      EXPECT_EQ(IndexedDocuments(reader, table), Expected(seed, committed, table))
          << committed << " committed";
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << " after " << committed << " committed";
    }
  }
}

// Reopens, drains and checks the oracle.
void CheckAfterReopen(const Campaign& c, const std::string& folder, uint64_t seed) {
  if (c.backend == "engine") {
    EngineTextWorld world(folder + "/db");
    ASSERT_TRUE(world.Drain()) << world.LastFailure();
    uint32_t committed = 0;
    {
      Transaction t = world.Engine().GetTransaction();
      Row<Bytes, Bytes> row = t.Select<Bytes, Bytes>("meta", kCountKey);
      if (row.Exists()) committed = TextIndexFormat::ParseU32(row.Value());
    }
    auto reader = world.Reader();
    CheckTables(*reader, seed, committed);
    return;
  }
  SharedTextStore store(folder + "/text");
  {
    Queue queue(folder, store, nullptr);
    ASSERT_TRUE(qvtest::WaitFor([&] { return queue.Drained(); }));
    queue.indexer->Dispose();
  }
  store.Inspect([&](MemoryTextDatabase& db) {
    uint32_t committed = 0;
    if (const MemTable* meta = FindTable(db.committed, "meta")) {
      committed = TextIndexFormat::ParseU32(meta->rows.at(kCountKey));
    }
    MemoryTextTransaction reader(db);
    CheckTables(reader, seed, committed);
  });
}

// Runs every campaign on both backends.
void RunCampaigns(const std::vector<Campaign>& campaigns, uint64_t seed) {
  for (const char* backend : {"memory", "engine"}) {
    for (Campaign c : campaigns) {
      c.backend = backend;
      SCOPED_TRACE(c.backend + " kill=" + c.kill + " fault=" + c.fault + " sigkill=" +
                   std::to_string(c.sigkillAfter) + " QV_SEED=" + std::to_string(seed));
      qvtest::TempDir dir;
      const int rc = RunWorker(dir.Path().string(), seed, c);
      ASSERT_TRUE(rc == kKilled || rc == 0 || rc == -1) << "worker exit " << rc;
      // A writer's points come in every script.
      if (c.kill.rfind("after-", 0) == 0) {
        EXPECT_EQ(rc, -1);
      }
      if (std::getenv("QV_IDX_VERBOSE"))
        std::printf("%s %s%s: exit %d\n", backend, c.kill.c_str(), c.fault.c_str(), rc);
      CheckAfterReopen(c, dir.Path().string(), seed);
    }
  }
}

TEST(TextDeferredIndexerKill, KillsAroundTheQueueAndTheDataCommitsKeepTheIndexWhole) {
  for (const uint64_t seed : Seeds(1)) {
    PrintSeed("KillsAroundTheQueueAndTheDataCommits", seed);
    RunCampaigns({{"", "after-queue:1", "", 0},
                  {"", "after-queue:5", "", 0},
                  {"", "after-data:1", "", 0},
                  {"", "after-data:6", "", 0}},
                 seed);
  }
}

TEST(TextDeferredIndexerKill, KillsInsideAPassKeepTheIndexWhole) {
  for (const uint64_t seed : Seeds(1)) {
    PrintSeed("KillsInsideAPass", seed);
    RunCampaigns({{"", "pass-before-commit:1", "", 0},
                  {"", "pass-before-commit:3", "", 0},
                  {"", "pass-after-commit:1", "", 0},
                  {"", "pass-after-commit:3", "", 0}},
                 seed);
  }
}

TEST(TextDeferredIndexerKill, ExitAtQueueFileCallsAndSigkillKeepTheIndexWhole) {
  for (const uint64_t seed : Seeds(1)) {
    PrintSeed("ExitAtQueueFileCallsAndSigkill", seed);
    std::mt19937_64 rng(seed);
    std::vector<Campaign> campaigns;
    for (int i = 0; i < 5; ++i)
      campaigns.push_back({"", "", "exit@" + std::to_string(1 + rng() % 150), 0});
    for (int i = 0; i < 3; ++i)
      campaigns.push_back({"", "", "", static_cast<int>(1 + rng() % kTransactions)});
    RunCampaigns(campaigns, seed);
  }
}

}  // namespace
}  // namespace quarnel
