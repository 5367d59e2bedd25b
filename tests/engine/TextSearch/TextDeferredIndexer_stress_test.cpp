// The deferred indexer against concurrent writers: seeded scripts of deferred and immediate
// registrations on a few shared tables, passes running meanwhile; after a drain the index
// holds exactly the model's words. And Dispose in the middle of it: after a restart and a
// drain, every committed transaction's words are indexed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TextSearch/TextDeferredIndexer.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/StorageConfiguration.h"
#include "support/common/TempDir.h"
#include "support/engine/DeferredIndexerKit.h"
#include "support/engine/Seeds.h"
#include "support/engine/WaitFor.h"

using namespace quarnel;
using namespace quarnel::test;

namespace {

constexpr int kWriters = 4;
struct Rig {
  qvtest::TempDir dir;
  StorageConfiguration configuration;
  std::unique_ptr<SharedTextStore> store;
  NotificationLog log;
  std::unique_ptr<TextDeferredIndexer> indexer;

  explicit Rig(bool onFile) {
    store = std::make_unique<SharedTextStore>(onFile ? dir.File("text") : std::string());
    Open();
  }
  void Open() {
    TextDeferredIndexer::Environment env;
    env.queue =
        TextDeferredIndexer::OpenQueue(DefaultTableStorage, dir.Path().string(), configuration);
    env.beginTransaction = [this] { return store->Begin(); };
    env.notify = [this](std::string noti, std::any obj) { log.Record(noti, obj); };
    env.firstRetryDelay = std::chrono::milliseconds(1);
    env.maxRetryDelay = std::chrono::milliseconds(8);
    indexer = std::make_unique<TextDeferredIndexer>(std::move(env));
    indexer->EngineStarted();
  }
  void Drain() {
    ASSERT_TRUE(qvtest::WaitFor(
        [&] { return indexer->QueuedRecords() == 0 && !indexer->RunActive() && log.Settled(); }));
  }
  // The writers' documents are disjoint, so their models together are the oracle.
  void Check(const std::vector<WordsModel>& models) {
    store->Inspect([&](MemoryTextDatabase& db) {
      for (const char* table : {"t0", "t1"}) {
        std::map<Bytes, TextIndexFormat::WordSet> expected;
        for (const auto& m : models) {
          auto it = m.Tables().find(table);
          if (it != m.Tables().end()) expected.insert(it->second.begin(), it->second.end());
        }
        EXPECT_EQ(IndexedDocuments(db, table), expected) << table;
      }
    });
  }
};

// Runs the writers; each applies a transaction to its own model once it committed. `stop`
// ends them early.
void RunWriters(Rig& rig, uint64_t seed, int transactions, std::vector<WordsModel>& models,
                std::atomic<int>& committed, const std::atomic<bool>& stop) {
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (const auto& regs : RegistrationScript(seed, w, transactions)) {
        if (stop.load()) return;
        if (!RunWriter(*rig.store, rig.indexer.get(), regs)) continue;
        for (const auto& r : regs) models[static_cast<size_t>(w)].Apply(r);
        ++committed;
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(TextDeferredIndexerStress, PassesAgainstWritersIndexExactlyTheModel) {
  for (const uint64_t seed : Seeds(2)) {
    PrintSeed("PassesAgainstWritersIndexExactlyTheModel", seed);
    Rig rig(false);
    std::vector<WordsModel> models(kWriters);
    std::atomic<int> committed{0};
    std::atomic<bool> stop{false};
    RunWriters(rig, seed, 25, models, committed, stop);
    rig.Drain();
    rig.Check(models);
    EXPECT_EQ(committed.load(), kWriters * 25);
    rig.indexer->Dispose();
  }
}

TEST(TextDeferredIndexerStress, DisposeDuringPassesLosesNoCommittedDocument) {
  for (const uint64_t seed : Seeds(2)) {
    PrintSeed("DisposeDuringPassesLosesNoCommittedDocument", seed);
    Rig rig(true);
    std::vector<WordsModel> models(kWriters);
    std::atomic<int> committed{0};
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
      qvtest::WaitFor([&] { return committed.load() >= 20; });
      // The engine's order: no new pass, open the gates, wait for the running one.
      rig.indexer->StopBackgroundPasses();
      rig.store->Stop();
      rig.indexer->Dispose();
      stop = true;
    });
    RunWriters(rig, seed, 30, models, committed, stop);
    stopper.join();
    EXPECT_FALSE(rig.indexer->RunActive());

    // Restart: the text tables from their file, the queue from its file.
    rig.indexer.reset();
    rig.store = std::make_unique<SharedTextStore>(rig.dir.File("text"));
    rig.Open();
    rig.Drain();
    rig.Check(models);
    rig.indexer->Dispose();
  }
}

}  // namespace
