// The deferred text indexer in the engine: its queue file in the folder, its passes in the
// engine's text transactions, its notifications through the host's notifier, its first run
// after start-up and its place in the shut-down order.
#include "Engine/EngineDeferredIndexer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "Engine/EngineAccess.h"
#include "TextSearch/TextDeferredIndexer.h"
#include "Transactions/ITransactionsCoordinator.h"
#include "support/common/TempDir.h"
#include "support/engine/DeferredIndexerKit.h"
#include "support/engine/TextIndexFixture.h"
#include "support/engine/WaitFor.h"

using namespace quarnel;
using namespace quarnel::test;

namespace {

// The engine's coordinator, whose stop also opens the text store's gate (as the real one
// opens the gates of its reservations).
class StoppingCoordinator final : public ITransactionsCoordinator {
 public:
  StoppingCoordinator(std::unique_ptr<ITransactionsCoordinator> inner, SharedTextStore& store)
      : inner_(std::move(inner)), store_(store) {}
  Transaction GetTransaction(int32_t type, eTransactionTablesLockTypes kind,
                             std::vector<std::string> tables) override {
    return inner_->GetTransaction(type, kind, std::move(tables));
  }
  void StopEngine() noexcept override {
    inner_->StopEngine();
    store_.Stop();
  }

 private:
  std::unique_ptr<ITransactionsCoordinator> inner_;
  SharedTextStore& store_;
};

struct World {
  qvtest::TempDir dir;
  std::unique_ptr<SharedTextStore> store = std::make_unique<SharedTextStore>();
  NotificationLog log;
  std::atomic<int> passes{0};
  bool passesWork = true;
  std::function<void(QuarnelEngine&)> atResources;

  std::unique_ptr<QuarnelEngine> Open() {
    EngineSeams seams;
    seams.textTransactions = [this](QuarnelEngine&) -> std::unique_ptr<ITextTransaction> {
      ++passes;
      if (!passesWork) throw std::runtime_error("no text transactions today");
      return store->Begin();
    };
    seams.coordinator = [this](QuarnelEngine& e) -> std::unique_ptr<ITransactionsCoordinator> {
      return std::make_unique<StoppingCoordinator>(EngineSeams{}.WithDefaults().coordinator(e),
                                                   *store);
    };
    seams.resources = [this](QuarnelEngine& e) {
      if (atResources) atResources(e);
      return EngineSeams{}.WithDefaults().resources(e);
    };
    QuarnelConfiguration c;
    c.QuarnelDataFolderName = dir.File("db");
    auto engine = EngineAccess::Open(std::move(c), seams);
    engine->BackgroundTasksExternalNotifier(
        [this](const std::string& noti, const std::any& obj) { log.Record(noti, obj); });
    return engine;
  }
  static TextDeferredIndexer& Indexer(QuarnelEngine& e) {
    return dynamic_cast<TextDeferredIndexer&>(*EngineAccess::DeferredIndexer(e));
  }
  bool Write(QuarnelEngine& e, const std::vector<Registration>& regs) {
    return RunWriter(*store, EngineAccess::DeferredIndexer(e), regs);
  }
  void Drain(QuarnelEngine& e) {
    ASSERT_TRUE(qvtest::WaitFor([&] { return !Indexer(e).RunActive() && log.Settled(); }));
  }
  std::map<Bytes, TextIndexFormat::WordSet> Docs(const std::string& table) {
    std::map<Bytes, TextIndexFormat::WordSet> out;
    store->Inspect([&](MemoryTextDatabase& db) { out = IndexedDocuments(db, table); });
    return out;
  }
};

Registration Doc(std::string id, std::string words) {
  return {"t", std::move(id), std::move(words), eInsertMode::Insert, true};
}

TEST(EngineDeferredIndexer, DeferredDocumentsAreIndexedInTheBackgroundAndTheHostIsTold) {
  World w;
  auto engine = w.Open();
  EXPECT_TRUE(std::filesystem::exists(w.dir.File("db") + "/_QuarnelTextIndexer"));
  ASSERT_TRUE(w.Write(*engine, {Doc("a", "alpha beta")}));
  w.Drain(*engine);
  ASSERT_TRUE(qvtest::WaitFor([&] { return w.log.Entries().size() == 2; }));
  const auto entries = w.log.Entries();
  // Notifications arrive on pool tasks of their own, in either order.
  std::multiset<std::string> names{entries[0].noti, entries[1].noti};
  EXPECT_EQ(names, (std::multiset<std::string>{"TextDefferedIndexingHasFinished",
                                               "TextDefferedIndexingHasStarted"}));
  EXPECT_FALSE(entries[0].hasObject || entries[1].hasObject);
  EXPECT_EQ(w.Docs("t"), (std::map<Bytes, TextIndexFormat::WordSet>{{B("a"), {"alpha", "beta"}}}));
  engine->Dispose();
}

TEST(EngineDeferredIndexer, QueuedDocumentsAreIndexedAfterTheNextStartAndNotBeforeItEnds) {
  World w;
  w.store = std::make_unique<SharedTextStore>(w.dir.File("text"));  // outlives a stop
  w.passesWork = false;
  {
    auto engine = w.Open();
    ASSERT_TRUE(w.Write(*engine, {Doc("a", "alpha")}));
    ASSERT_TRUE(
        qvtest::WaitFor([&] { return w.log.Count("TextDefferedIndexingHasFinished") > 0; }));
    engine->Dispose();
  }
  w.passesWork = true;
  w.store = std::make_unique<SharedTextStore>(w.dir.File("text"));
  EXPECT_THROW(w.Docs("t"), std::runtime_error);  // its pending list waits for a pass
  // Made again with the queue's records: no run may start before start-up has finished.
  bool runBeforeTheEnd = true;
  w.atResources = [&](QuarnelEngine& e) { runBeforeTheEnd = World::Indexer(e).RunActive(); };
  auto engine = w.Open();
  EXPECT_FALSE(runBeforeTheEnd);
  w.Drain(*engine);
  EXPECT_EQ(World::Indexer(*engine).QueuedRecords(), 0u);
  EXPECT_EQ(w.Docs("t"), (std::map<Bytes, TextIndexFormat::WordSet>{{B("a"), {"alpha"}}}));
  engine->Dispose();
}

TEST(EngineDeferredIndexer, EngineDisposeDuringAPassWaitsForItAfterOpeningTheGates) {
  World w;
  auto engine = w.Open();
  auto holder = w.store->Begin();
  holder->TableExists("t");  // a writer holds the table: the pass waits at it
  World::Indexer(*engine).Add({{"t", {1}}});
  World::Indexer(*engine).StartDefferedIndexing();
  ASSERT_TRUE(qvtest::WaitFor([&] { return w.passes.load() == 1; }));
  engine->Dispose();  // returns: the stop opened the gate, the pass failed and ended
  EXPECT_FALSE(World::Indexer(*engine).RunActive());
  const auto entries = w.log.Entries();
  ASSERT_EQ(entries.size(), 2u);  // delivered before the notifier stopped
  holder.reset();
}

}  // namespace
