// The engine object: construction, start-up in order with a failure in every step, the
// operable flag, GetTransaction's check, background notifications and Dispose.
#include "quarnel/QuarnelEngine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "Engine/EngineAccess.h"
#include "Engine/SchemeImpl.h"
#include "Storage/Backup/Backup.h"
#include "Utils/Concurrency/ThreadId.h"
#include "quarnel/QuarnelException.h"
#include "support/common/TempDir.h"
#include "support/engine/EngineTestKit.h"
#include "support/engine/WaitFor.h"

namespace quarnel {
namespace {

using Kind = eQuarnelExceptions;

QuarnelConfiguration DiskAt(const std::string& folder) {
  QuarnelConfiguration c;
  c.QuarnelDataFolderName = folder;
  return c;
}

// Returns the text of the exception `f` throws, or an empty string if it throws none, so a
// comparison with an expected message also fails when no error came.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(QuarnelEngine, AFolderNameAloneOpensADiskDatabaseWithEveryDefault) {
  qvtest::TempDir dir;
  const std::string db = dir.File("a/b/db");  // missing parents are made
  QuarnelEngine engine(db);
  const QuarnelConfiguration& c = engine.Configuration();
  EXPECT_EQ(c.Storage, QuarnelConfiguration::eStorage::DISK);
  EXPECT_EQ(c.QuarnelDataFolderName, db);
  EXPECT_TRUE(c.AlternativeTablesLocations.empty());
  EXPECT_EQ(c.RICommunicator, nullptr);
  EXPECT_EQ(c.TextSearchConfig.QuantityOfWordsInBlock, 1000);
  EXPECT_EQ(c.TextSearchConfig.MinimalBlockReservInBytes, 100000);
  EXPECT_EQ(c.TextSearchConfig.MaximalWordSize, 50);
  EXPECT_TRUE(c.NotifyAhead_WhenWriteTablePossibleDeadlock);
  EXPECT_EQ(c.VectorLayerConfig.Dense, 1000);
  ASSERT_NE(c.Backup(), nullptr);
  EXPECT_FALSE(c.Backup()->IsActive);
  EXPECT_EQ(engine.MainFolder(), db);
  EXPECT_TRUE(engine.DBisOperable());
  EXPECT_EQ(engine.DBisOperableReason(), "");
  EXPECT_FALSE(engine.Disposed());
  EXPECT_TRUE(std::filesystem::exists(db + "/_QuarnelSchema"));
}

TEST(QuarnelEngine, ConfigurationChecksFailWithTheirPlainTexts) {
  // A plain engine refuses this storage kind in its constructor, and the text arrives as it is,
  // not wrapped in the start-up failure that other causes get.
  QuarnelConfiguration remote;
  remote.Storage = QuarnelConfiguration::eStorage::RemoteInstance;
  EXPECT_EQ(ErrorText([&] { QuarnelEngine e(remote); }),
            "Quarnel.QuarnelEngine.QuarnelEngine: remote instance must be initiated via new "
            "QuarnelRemoteEngine");
  QuarnelConfiguration c;
  c.Backup(nullptr);
  EXPECT_NE(c.Backup(), nullptr);  // none installs a new inactive backup
}

TEST(QuarnelEngine, AMemoryEngineMakesNoFolder) {
  qvtest::TempDir dir;
  QuarnelConfiguration c = DiskAt(dir.File("never"));
  c.Storage = QuarnelConfiguration::eStorage::MEMORY;
  QuarnelEngine engine(c);
  // The catalogue is used once before the check, so a folder made only on first access would be
  // noticed too.
  engine.Scheme().IfUserTableExists("x");
  EXPECT_FALSE(std::filesystem::exists(dir.File("never")));
}

TEST(QuarnelEngine, ADiskEngineNeedsAFolderName) {
  try {
    QuarnelEngine engine(QuarnelConfiguration{});
    FAIL();
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(), Kind::CREATE_DB_FOLDER_FAILED);
  }
}

TEST(QuarnelEngine, GetTransactionChecksTheOperableFlagFirst) {
  qvtest::TempDir dir;
  QuarnelEngine engine(dir.File("db"));
  EXPECT_NO_THROW(engine.GetTransaction().Dispose());
  engine.Dispose();
  try {
    // The arguments are ordinary ones. The call must fail on the flag alone, and the text has to
    // carry the reason recorded when the coordinator was stopped.
    engine.GetTransaction(eTransactionTablesLockTypes::EXCLUSIVE, {"t"});
    FAIL();
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(), Kind::DB_IS_NOT_OPERABLE);
    EXPECT_NE(std::string(e.what()).find("TransactionsCoordinator.StopEngine"), std::string::npos);
    EXPECT_TRUE(e.innerException());
  }
}

// ---- start-up failures

TEST(QuarnelEngine, AFailureInAnyStartUpStepIsKindFourAroundTheCauseAndLeavesNothingOpen) {
  // The array gives both the step to fail in and the expected order of start-up, so a new or moved
  // step must be entered at its place here.
  const char* steps[] = {"InitDict",
                         "MainFolder",
                         "Scheme",
                         "TransactionsCoordinator",
                         "TransactionsJournal",
                         "TransactionTablesLocker",
                         "TextDeferredIndexer",
                         "QuarnelResources"};
  for (const char* failing : steps) {
    SCOPED_TRACE(failing);
    qvtest::TempDir dir;
    const std::string db = dir.File("db");
    std::vector<std::string> ran;
    EngineSeams seams;
    // Called before a step does its work. The name is recorded before the throw, which makes the
    // failing step the last entry in `ran`.
    seams.beforeStartStep = [&](std::string_view step) {
      ran.emplace_back(step);
      if (step == failing) throw std::runtime_error("injected at " + std::string(step));
    };
    // A remote engine object outlives its failed start-up: what it made must be closed.
    auto survivor = EngineAccess::OpenRemote(DiskAt(db), seams);
    try {
      // A remote engine starts up on first use, so this call runs the steps and throws, while the
      // object itself stays alive for the checks below.
      survivor->Scheme();
      FAIL() << "start-up succeeded";
    } catch (const QuarnelException& e) {
      EXPECT_EQ(e.kind(), Kind::CREATE_DB_FOLDER_FAILED);
      EXPECT_STREQ(e.what(), "Creation of the database folder failed!");
      // The outer error has a fixed text. The cause is only in the inner exception, which is
      // rethrown to read its message.
      EXPECT_EQ(ErrorText([&] { std::rethrow_exception(e.innerException()); }),
                "injected at " + std::string(failing));
    }
    EXPECT_EQ(ran.back(), failing);  // the steps ran in order up to the failing one
    // For "Scheme", `ran` must be InitDict, MainFolder, Scheme: nothing skipped, nothing run after
    // the failure.
    for (size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i], steps[i]);
    // Nothing stays open or locked: a new engine opens the folder.
    QuarnelEngine again(db);
    // `survivor` still exists at this point, so the folder can only be free because the failed
    // start-up itself released what it had opened.
    EXPECT_TRUE(again.DBisOperable());
  }
}

TEST(QuarnelEngine, RealStartUpFailuresAreKindFourWithReasonInitDb) {
  qvtest::TempDir dir;
  // A regular file stands where the first case needs a parent folder, so creating "file/db" under
  // it must fail.
  std::ofstream(dir.File("file")) << "x";
  struct Case {
    const char* what;
    // The configuration is built when its case runs, and a case changes its seams after being
    // added, through `cases.back()`. The position in the list matters: the journal case is taken
    // again below as `cases[1]`.
    std::function<QuarnelConfiguration()> config;
    EngineSeams seams;
  };
  std::vector<Case> cases;
  cases.push_back({"folder under a file", [&] { return DiskAt(dir.File("file/db")); }, {}});
  cases.push_back({"journal recovery fails", [&] { return DiskAt(dir.File("j")); }, {}});
  cases.back().seams.journal = [](QuarnelEngine& engine) -> std::unique_ptr<ITransactionsJournal> {
    // Sets a reason of its own before throwing, so the check at the end can tell whether the
    // start-up failure replaces it.
    EngineAccess::MarkNotOperable(engine, "TransactionsCoordinator.RestoreNotFinishedTransaction");
    throw std::runtime_error("recovery failed");
  };
  cases.push_back({"coordinator fails", [&] { return DiskAt(dir.File("c")); }, {}});
  cases.back().seams.coordinator = [](QuarnelEngine&) -> std::unique_ptr<ITransactionsCoordinator> {
    throw std::runtime_error("no coordinator");
  };
  cases.push_back({"resource store fails", [&] { return DiskAt(dir.File("r")); }, {}});
  cases.back().seams.resources = [](QuarnelEngine&) -> std::unique_ptr<IResourceStore> {
    throw std::runtime_error("no resources");
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      EngineAccess::Open(c.config(), c.seams);
      FAIL();
    } catch (const QuarnelException& e) {
      EXPECT_EQ(e.kind(), Kind::CREATE_DB_FOLDER_FAILED);
    }
  }
  // The reason after a failed start-up: on a remote engine the object survives to be asked.
  EngineSeams failingJournal = cases[1].seams;
  QuarnelConfiguration remote;
  remote.Storage = QuarnelConfiguration::eStorage::MEMORY;
  auto engine = EngineAccess::OpenRemote(remote, failingJournal);
  EXPECT_THROW(engine->Scheme(), QuarnelException);
  EXPECT_FALSE(engine->DBisOperable());
  // The journal step had recorded its own reason, but the failed start-up has the last word.
  EXPECT_EQ(engine->DBisOperableReason(), "InitDb");
}

TEST(QuarnelEngine, TwoEnginesOnOneFolderAreRefusedAndANewOneOpensAfterDispose) {
  qvtest::TempDir dir;
  const std::string db = dir.File("db");
  auto first = std::make_unique<QuarnelEngine>(db);
  first->Scheme();
  try {
    QuarnelEngine second(db);
    FAIL();
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(), Kind::CREATE_DB_FOLDER_FAILED);
    // The kind is the same for any failed start-up, so the cause is searched for the text that
    // tells a folder in use from other failures.
    EXPECT_NE(DescribeException(e.innerException()).find("in use"), std::string::npos)
        << DescribeException(e.innerException());
  }
  EXPECT_TRUE(first->DBisOperable());  // the refused one touched nothing of the first
  first->Dispose();
  QuarnelEngine third(db);
  EXPECT_TRUE(third.DBisOperable());
}

// ---- dispose

class Recorder : public ITransactionsCoordinator,
                 public ITransactionsJournal,
                 public IDeferredTextIndexer,
                 public IResourceStore {
 public:
  // One class stands in for four engine parts, and its single Dispose serves the interfaces that
  // declare one. The log is held by reference and the name as a bare pointer, so both must outlive
  // the recorder; the tests pass string literals.
  explicit Recorder(std::vector<std::string>& log, const char* name) : log_(log), name_(name) {}
  Transaction GetTransaction(int32_t, eTransactionTablesLockTypes,
                             std::vector<std::string>) override {
    throw std::runtime_error("none");
  }
  void StopEngine() noexcept override { log_.push_back(std::string(name_) + ".StopEngine"); }
  void StopBackgroundPasses() noexcept override {
    log_.push_back(std::string(name_) + ".StopBackgroundPasses");
  }
  void Dispose() noexcept override { log_.push_back(std::string(name_) + ".Dispose"); }
  void EngineStarted() noexcept override { log_.push_back(std::string(name_) + ".EngineStarted"); }
  void Add(const TextDocIdsByTable&) override {}
  void AddVectors(const TextDocIdsByTable&) override {}
  void StartDefferedIndexing() override {}

 private:
  std::vector<std::string>& log_;
  const char* name_;
};

TEST(QuarnelEngine, DisposeRunsOnceAndInOrder) {
  qvtest::TempDir dir;
  std::vector<std::string> log;
  EngineSeams seams;
  // The four recorders write into one log, which is what makes the order between different parts
  // visible. `log` is declared before the engine and so outlives it.
  seams.coordinator = [&](QuarnelEngine&) {
    return std::make_unique<Recorder>(log, "coordinator");
  };
  seams.journal = [&](QuarnelEngine&) { return std::make_unique<Recorder>(log, "journal"); };
  seams.deferredIndexer = [&](QuarnelEngine&) {
    return std::make_unique<Recorder>(log, "indexer");
  };
  seams.resources = [&](QuarnelEngine&) { return std::make_unique<Recorder>(log, "resources"); };
  auto engine = EngineAccess::Open(DiskAt(dir.File("db")), seams);
  engine->Dispose();
  // The second call must add nothing to the log compared below.
  engine->Dispose();
  EXPECT_TRUE(engine->Disposed());
  EXPECT_FALSE(engine->DBisOperable());
  // The indexer is told to stop its passes first and is disposed only after the coordinator has
  // stopped. A pass waiting for a table is released by that stop; disposing the indexer earlier
  // would wait for a pass that can't end. The journal and the resource store close after the work
  // that might use them.
  EXPECT_EQ(log, (std::vector<std::string>{"indexer.EngineStarted", "indexer.StopBackgroundPasses",
                                           "coordinator.StopEngine", "indexer.Dispose",
                                           "journal.Dispose", "resources.Dispose"}));
  EXPECT_EQ(engine->DBisOperableReason(), "QuarnelEngine.Dispose");  // the recorder set none
}

TEST(QuarnelEngine, DisposeReasonIsTheStoppedCoordinatorsAndTheBackupIsClosed) {
  qvtest::TempDir dir;
  QuarnelConfiguration c = DiskAt(dir.File("db"));
  c.Backup(std::make_shared<Backup>(dir.File("backup")));
  QuarnelEngine engine(c);
  // The engine has written its folder name into the backup. It can be read through the test's own
  // configuration because both refer to the same Backup object.
  EXPECT_EQ(c.Backup()->QuarnelFolderName, dir.File("db"));
  engine.Scheme().IfUserTableExists("x");
  engine.Dispose();
  // The real coordinator records its reason when stopped, and the later steps of Dispose leave it
  // in place. "QuarnelEngine.Dispose" appears only when no reason was set before, as with the
  // recorder above.
  EXPECT_EQ(engine.DBisOperableReason(), "TransactionsCoordinator.StopEngine");
  EXPECT_THROW(engine.Scheme().IfUserTableExists("x"), std::exception);
}

TEST(QuarnelEngine, BackgroundNotifyRunsOnAPoolThreadAndSwallowsFailures) {
  qvtest::TempDir dir;
  QuarnelEngine engine(dir.File("db"));
  engine.BackgroundNotify("nobody listens", {});  // without a notifier: nothing
  // Guards `seen`, which pool threads fill while the test thread reads it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, int32_t>> seen;
  engine.BackgroundTasksExternalNotifier([&](const std::string& noti, const std::any& obj) {
    {
      std::lock_guard g(mu);
      // The payload must come back as the int that was sent, since any_cast throws on another
      // type. The thread id is kept to compare with the test's own.
      seen.emplace_back(noti + ":" + std::to_string(std::any_cast<int>(obj)), CurrentThreadId());
    }
    cv.notify_all();
    // Thrown after the entry is recorded. That the second notification still arrives and the
    // process goes on shows that the failure stays inside the pool task.
    throw std::runtime_error("the host's own failure");
  });
  engine.BackgroundNotify("TextDefferedIndexingHasStarted", 1);
  engine.BackgroundNotify("TextDefferedIndexingHasFinished", 2);
  {
    std::unique_lock lock(mu);
    // The predicate covers notifications that arrived before the wait began. The time limit turns
    // a lost one into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() == 2; }));
  }
  // Checks only the thread, not the order, because the two notifications run as separate pool
  // tasks.
  for (const auto& [text, thread] : seen) EXPECT_NE(thread, CurrentThreadId()) << text;
  engine.Dispose();
  engine.BackgroundNotify("after dispose", 3);  // dropped
  std::lock_guard g(mu);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(QuarnelEngine, DisposeWaitsForQueuedNotificationsAndANotifierMayDisposeTheEngine) {
  qvtest::TempDir dir;
  auto engine = std::make_unique<QuarnelEngine>(dir.File("db"));
  std::atomic<int> delivered{0};
  engine->BackgroundTasksExternalNotifier([&](const std::string&, const std::any&) {
    // The pause gives the loop below time to queue its four notifications before a callback
    // disposes the engine, since those sent after Dispose are dropped. It also makes it likely
    // that the outer Dispose meets unfinished ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    engine->Dispose();  // from inside a notification: must not wait for itself
    // Reached only if the inner Dispose returned, so a callback that waited for itself would never
    // be counted.
    ++delivered;
  });
  for (int i = 0; i < 4; ++i) engine->BackgroundNotify("n", i);
  engine->Dispose();
  // Every queued notification was delivered before the shut-down went on.
  EXPECT_TRUE(qvtest::WaitFor([&] { return delivered.load() == 4; }));
  // The callbacks use `engine` and `delivered`, so the engine is destroyed only after the wait for
  // the four deliveries.
  engine.reset();
}

}  // namespace
}  // namespace quarnel
