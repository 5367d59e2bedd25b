// The deferred indexer against concurrent writers: seeded scripts of deferred and immediate
// registrations on a few shared tables, passes running meanwhile; after a drain the index
// holds exactly the model's words. And Dispose in the middle of it: after a restart and a
// drain, every committed transaction's words are indexed. Over the in-memory tables with the
// indexer alone, and over a real engine (its transactions, its shut-down order).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TextSearch/TextDeferredIndexer.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/Quarnel.h"
#include "quarnel/StorageConfiguration.h"
#include "support/common/TempDir.h"
#include "support/engine/DeferredIndexerKit.h"
#include "support/engine/EngineTextWorld.h"
#include "support/engine/Seeds.h"
#include "support/engine/WaitFor.h"

using namespace quarnel;
using namespace quarnel::test;

namespace {

constexpr int kWriters = 4;
using Documents = std::map<Bytes, TextIndexFormat::WordSet>;

// Where the writers and the passes run: the text layer over shared in-memory tables with the
// indexer alone, or a real engine on disk (its transactions, its indexer's passes).
class Rig {
 public:
  virtual ~Rig() = default;
  // One writer transaction; false when it may not have committed.
  virtual bool Write(const std::vector<Registration>& regs) = 0;
  virtual void Drain() = 0;
  // The shut-down order of the engine, from another thread while writers run.
  virtual void Dispose() = 0;
  // Opens again what Dispose closed.
  virtual void Restart() = 0;
  virtual Documents Indexed(const std::string& table) = 0;
  virtual bool RunActive() = 0;
};

class MemoryRig final : public Rig {
 public:
  explicit MemoryRig(bool onFile) {
    store = std::make_unique<SharedTextStore>(onFile ? dir.File("text") : std::string());
    Open();
  }
  ~MemoryRig() override { indexer->Dispose(); }
  bool Write(const std::vector<Registration>& regs) override {
    return RunWriter(*store, indexer.get(), regs);
  }
  void Drain() override {
    ASSERT_TRUE(qvtest::WaitFor(
        [&] { return indexer->QueuedRecords() == 0 && !indexer->RunActive() && log.Settled(); }));
  }
  void Dispose() override {
    indexer->StopBackgroundPasses();
    store->Stop();
    indexer->Dispose();
  }
  void Restart() override {
    // The text tables from their file, the queue from its file.
    indexer.reset();
    store = std::make_unique<SharedTextStore>(dir.File("text"));
    Open();
  }
  Documents Indexed(const std::string& table) override {
    Documents out;
    store->Inspect([&](MemoryTextDatabase& db) { out = IndexedDocuments(db, table); });
    return out;
  }
  bool RunActive() override { return indexer->RunActive(); }

 private:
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

  qvtest::TempDir dir;
  StorageConfiguration configuration;
  std::unique_ptr<SharedTextStore> store;
  NotificationLog log;
  std::unique_ptr<TextDeferredIndexer> indexer;
};

class EngineRig final : public Rig {
 public:
  EngineRig() : world(dir.File("db")) {}
  bool Write(const std::vector<Registration>& regs) override {
    try {
      Transaction t = world.Engine().GetTransaction();
      t.SynchronizeTables({"t0", "t1"});
      for (const auto& r : regs) {
        const Bytes id(r.document.begin(), r.document.end());
        switch (r.mode) {
          case eInsertMode::Insert:
            t.TextInsert(r.table, id, {}, r.words, r.deferred);
            break;
          case eInsertMode::Append:
            t.TextAppend(r.table, id, {}, r.words, r.deferred);
            break;
          case eInsertMode::Remove:
            t.TextRemove(r.table, id, r.words, r.deferred);
            break;
        }
      }
      t.Commit();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  void Drain() override { ASSERT_TRUE(world.Drain()) << world.LastFailure(); }
  void Dispose() override { world.Engine().Dispose(); }
  void Restart() override { world.Restart(); }
  Documents Indexed(const std::string& table) override {
    auto reader = world.Reader();
    return IndexedDocuments(*reader, table);
  }
  bool RunActive() override { return world.Indexer().RunActive(); }

 private:
  qvtest::TempDir dir;
  EngineTextWorld world;
};

// What each writer committed: `models` holds its committed transactions, `maybe` the same
// with the one whose failure came with the shut-down (it may have committed).
struct Outcome {
  std::vector<WordsModel> models = std::vector<WordsModel>(kWriters);
  std::vector<WordsModel> maybe = std::vector<WordsModel>(kWriters);
  std::atomic<int> committed{0};
};

// Runs the writers; each applies a transaction to its own model once it committed. `stop`
// ends them early; a failed transaction ends its writer once `stop` is near.
void RunWriters(Rig& rig, uint64_t seed, int transactions, Outcome& out,
                const std::atomic<bool>& stopping) {
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const auto i = static_cast<size_t>(w);
      for (const auto& regs : RegistrationScript(seed, w, transactions)) {
        const bool ok = rig.Write(regs);
        for (const auto& r : regs) out.maybe[i].Apply(r);
        if (!ok) return;  // the engine is going away: this one may or may not have committed
        for (const auto& r : regs) out.models[i].Apply(r);
        ++out.committed;
        if (stopping.load()) return;
      }
    });
  }
  for (auto& t : threads) t.join();
}

// The writers' documents are disjoint ("w<writer>-..."): each writer's share of the index is
// its committed model, or the one with its last uncertain transaction.
void Check(Rig& rig, const Outcome& out) {
  for (const char* table : {"t0", "t1"}) {
    SCOPED_TRACE(table);
    Documents indexed;
    try {
      indexed = rig.Indexed(table);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return;
    }
    for (int w = 0; w < kWriters; ++w) {
      const auto i = static_cast<size_t>(w);
      const std::string prefix = "w" + std::to_string(w) + "-";
      Documents mine;
      for (const auto& [id, words] : indexed)
        if (std::string(id.begin(), id.end()).rfind(prefix, 0) == 0) mine[id] = words;
      auto of = [&](const WordsModel& m) {
        auto it = m.Tables().find(table);
        return it == m.Tables().end() ? Documents{} : it->second;
      };
      EXPECT_TRUE(mine == of(out.models[i]) || mine == of(out.maybe[i])) << "writer " << w;
    }
  }
}

void PassesAgainstWriters(Rig& rig, uint64_t seed) {
  Outcome out;
  std::atomic<bool> stopping{false};
  RunWriters(rig, seed, 25, out, stopping);
  rig.Drain();
  Check(rig, out);
  EXPECT_EQ(out.committed.load(), kWriters * 25);
}

void DisposeDuringPasses(Rig& rig, uint64_t seed) {
  Outcome out;
  std::atomic<bool> stopping{false};
  std::thread stopper([&] {
    qvtest::WaitFor([&] { return out.committed.load() >= 20; });
    stopping = true;
    rig.Dispose();
  });
  RunWriters(rig, seed, 30, out, stopping);
  stopper.join();
  EXPECT_FALSE(rig.RunActive());
  rig.Restart();
  rig.Drain();
  Check(rig, out);
}

TEST(TextDeferredIndexerStress, PassesAgainstWritersIndexExactlyTheModel) {
  for (const uint64_t seed : Seeds(2)) {
    PrintSeed("PassesAgainstWritersIndexExactlyTheModel", seed);
    MemoryRig rig(false);
    PassesAgainstWriters(rig, seed);
  }
}

TEST(TextDeferredIndexerStress, DisposeDuringPassesLosesNoCommittedDocument) {
  for (const uint64_t seed : Seeds(2)) {
    PrintSeed("DisposeDuringPassesLosesNoCommittedDocument", seed);
    MemoryRig rig(true);
    DisposeDuringPasses(rig, seed);
  }
}

TEST(TextDeferredIndexerStress, OnAnEnginePassesAgainstWritersIndexExactlyTheModel) {
  for (const uint64_t seed : Seeds(1)) {
    PrintSeed("OnAnEnginePassesAgainstWritersIndexExactlyTheModel", seed);
    EngineRig rig;
    PassesAgainstWriters(rig, seed);
  }
}

TEST(TextDeferredIndexerStress, OnAnEngineDisposeDuringPassesLosesNoCommittedDocument) {
  for (const uint64_t seed : Seeds(1)) {
    PrintSeed("OnAnEngineDisposeDuringPassesLosesNoCommittedDocument", seed);
    EngineRig rig;
    DisposeDuringPasses(rig, seed);
  }
}

}  // namespace
