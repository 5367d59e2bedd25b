/*
 * Drives the deferred indexer step by step over an in-memory text store and a queue kept on disk.
 * A writer queues a record of its documents and commits their data; a run then empties the queue
 * in passes, each opening one transaction through the fixture's environment. Tests hold, count or
 * fail passes from inside that environment or the store's commit hook, wait for the run to end,
 * and compare the queue, the notifications and the indexed words. A restart is played by reopening
 * the queue alone, while the store and the log live on in memory.
 */
#include "TextSearch/TextDeferredIndexer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "TextSearch/TextIndexerQueueFormat.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/StorageConfiguration.h"
#include "support/common/TempDir.h"
#include "support/engine/DeferredIndexerKit.h"
#include "support/engine/TextIndexFixture.h"
#include "support/engine/WaitFor.h"

namespace Q = quarnel::TextIndexerQueueFormat;
namespace F = quarnel::TextIndexFormat;
using namespace quarnel;
using namespace quarnel::test;

namespace {

// The environment's callbacks capture this fixture, and several members they use are declared
// after the indexer, so they are destroyed before it. TearDown therefore disposes the indexer
// first, which ends a pass that could still call them.
class TextDeferredIndexerTest : public ::testing::Test {
 protected:
  qvtest::TempDir dir;
  StorageConfiguration configuration;  // disk
  SharedTextStore store;
  NotificationLog log;
  std::shared_ptr<OTrie> queue;
  std::unique_ptr<TextDeferredIndexer> indexer;
  // The indexer's clock, which it takes its starting counter from when it is built; a change shows
  // after Reopen.
  int64_t now = 1000;
  // Counts the transactions asked for by passes, failed ones included. Writers begin theirs on the
  // store directly and are not counted. Atomic because the indexer's thread raises it while the
  // test reads it.
  std::atomic<int> passes{0};
  // Runs at each pass's transaction, before it is handed out.
  std::function<void()> atPass;
  // Left empty, the engine counts as operable.
  std::function<bool()> operable;

  void SetUp() override { Open(); }
  void TearDown() override {
    if (indexer) indexer->Dispose();
  }

  // Does not call EngineStarted, so records left from before stay queued until a test asks for a
  // run.
  void Open() {
    queue = TextDeferredIndexer::OpenQueue(DefaultTableStorage, dir.Path().string(), configuration);
    TextDeferredIndexer::Environment env;
    env.queue = queue;
    // The count rises before the hook runs, so the hook sees 1 during the first pass. A hook that
    // throws fails the pass before it has a transaction.
    env.beginTransaction = [this] {
      ++passes;
      if (atPass) atPass();
      return store.Begin();
    };
    env.notify = [this](std::string noti, std::any obj) { log.Record(noti, obj); };
    env.engineOperable = [this] { return !operable || operable(); };
    env.utcNowTicks = [this] { return now; };
    env.firstRetryDelay = std::chrono::milliseconds(1);
    env.maxRetryDelay = std::chrono::milliseconds(4);
    indexer = std::make_unique<TextDeferredIndexer>(std::move(env));
  }
  // Both references to the queue are dropped before Open, since the assignment there would open
  // the file again while the old trie was still held.
  void Reopen() {
    indexer->Dispose();
    indexer.reset();
    queue.reset();
    Open();
  }
  // Waits until no run is active and every started run has finished.
  void Drain() {
    // Does not look at the queue: records may remain, for instance after a failure. The assertion
    // ends only this helper, not the test that called it.
    ASSERT_TRUE(qvtest::WaitFor([&] { return !indexer->RunActive() && log.Settled(); }));
  }
  // With start false the record is queued and the data committed but no run begins, so a test can
  // pile up several records first. Returns false when the transaction failed.
  bool Write(const std::vector<Registration>& regs, bool start = true) {
    return RunWriter(store, indexer.get(), regs, start);
  }
  // Keys come in ascending order, which is the order of draining: vector records first, the newest
  // text record last.
  std::vector<Bytes> QueueKeys() {
    std::vector<Bytes> keys;
    for (const OTrieRow& row : queue->IterateForward(TrieView::Writer(), ValuesLoading::Lazy))
      keys.push_back(*row.Key);
    return keys;
  }
  std::map<Bytes, F::WordSet> Docs(const std::string& table) {
    std::map<Bytes, F::WordSet> out;
    store.Inspect([&](MemoryTextDatabase& db) { out = IndexedDocuments(db, table); });
    return out;
  }
  bool PendingLeft(const std::string& table, int32_t d) {
    bool left = false;
    store.Inspect([&](MemoryTextDatabase& db) {
      const MemTable* srch = FindTable(db.committed, table, {{F::ByteKey(F::KeySrch), 0}});
      left = srch && srch->rows.count(F::SrchKey(d, F::SrchPending));
    });
    return left;
  }
  // Goes around the indexer to store keys and values that it would not write itself.
  void PutRaw(const Bytes& key, const Bytes& value) {
    queue->Add(key, value);
    queue->Commit();
  }
};

// A deferred insert; the closing true is the deferred flag.
Registration Doc(std::string table, std::string id, std::string words) {
  return {std::move(table), std::move(id), std::move(words), eInsertMode::Insert, true};
}

TEST_F(TextDeferredIndexerTest, FirstRecordKeyFollowsTheConstructionTime) {
  now = 0;
  Reopen();
  indexer->Add({{"t", {1}}});
  ASSERT_EQ(QueueKeys().size(), 1u);
  // The counter starts at the clock's 0 and the first record takes 1, written as eight big-endian
  // bytes with the sign bit flipped.
  EXPECT_EQ(QueueKeys()[0], (Bytes{0x80, 0, 0, 0, 0, 0, 0, 1}));
  indexer->AddVectors({{"v", {2}}});
  // Vector keys carry two zero bytes in front, so this later record sorts first. Both kinds share
  // one counter, hence 2.
  EXPECT_EQ(QueueKeys()[0], (Bytes{0, 0, 0x80, 0, 0, 0, 0, 0, 0, 2}));
  indexer->Add({});  // an empty batch stores nothing
  EXPECT_EQ(QueueKeys().size(), 2u);
  EXPECT_FALSE(indexer->RunActive());  // storing starts nothing
}

TEST_F(TextDeferredIndexerTest, AfterTheClockSteppedBackKeysContinuePastTheQueue) {
  indexer->Add({{"t", {1}}});
  indexer->AddVectors({{"t", {1}}});
  indexer->Add({{"t", {2}}});  // counter 1003
  now = 10;
  Reopen();
  // From 1000 the three records took 1001, 1002 and 1003. On reopening, the counter is the larger
  // of the clock and the highest queued key: 1003 against 10 here, 5000 against 1004 below.
  // Starting from the clock alone could hand out a key still in use and overwrite its record.
  EXPECT_EQ(indexer->Counter(), 1003);
  indexer->Add({{"t", {3}}});
  EXPECT_EQ(QueueKeys().back(), Q::TextKey(1004));
  EXPECT_EQ(QueueKeys().size(), 4u);  // nothing replaced
  now = 5000;                         // and a clock ahead of the queue wins
  Reopen();
  EXPECT_EQ(indexer->Counter(), 5000);
}

TEST_F(TextDeferredIndexerTest, TwentyFiveRecordsDrainInPassesOfTenTenAndFive) {
  for (int i = 1; i <= 25; ++i)
    ASSERT_TRUE(Write({Doc("t", "d" + std::to_string(i), "word" + std::to_string(i))}, false));
  std::vector<uint64_t> queuedAtPass;
  // Runs before the pass removes its records, so the counts are 25, then 15 and 5 after passes of
  // ten.
  atPass = [&] { queuedAtPass.push_back(indexer->QueuedRecords()); };
  indexer->StartDefferedIndexing();
  Drain();
  EXPECT_EQ(queuedAtPass, (std::vector<uint64_t>{25, 15, 5}));
  EXPECT_EQ(indexer->QueuedRecords(), 0u);
  // All three passes belong to a single run.
  EXPECT_EQ(log.Count(TextDeferredIndexer::StartedNotification), 1);
  const auto docs = Docs("t");
  ASSERT_EQ(docs.size(), 25u);
  EXPECT_EQ(docs.at(B("d7")), (F::WordSet{"word7"}));
}

TEST_F(TextDeferredIndexerTest, TwoRecordsOfOneTableIndexTheirUnionInOneTransaction) {
  ASSERT_TRUE(Write({Doc("t", "a", "alpha")}, false));
  ASSERT_TRUE(Write({Doc("t", "b", "beta")}, false));
  indexer->StartDefferedIndexing();
  Drain();
  EXPECT_EQ(passes.load(), 1);
  std::vector<std::vector<std::string>> synchronized;
  store.Inspect([&](MemoryTextDatabase& db) { synchronized = db.synchronized; });
  // Both records name the table, yet it is reserved once.
  EXPECT_EQ(synchronized, (std::vector<std::vector<std::string>>{{"t"}}));
  EXPECT_EQ(Docs("t"), (std::map<Bytes, F::WordSet>{{B("a"), {"alpha"}}, {B("b"), {"beta"}}}));
}

TEST_F(TextDeferredIndexerTest, VectorRecordsAreDrainedAheadInPassesOfTheirOwn) {
  ASSERT_TRUE(Write({Doc("t", "a", "alpha")}, false));
  // Queued after the text record but drained before it, because its key sorts lower.
  indexer->AddVectors({{"v", {1}}});
  indexer->StartDefferedIndexing();
  Drain();
  std::vector<std::vector<std::string>> synchronized;
  store.Inspect([&](MemoryTextDatabase& db) { synchronized = db.synchronized; });
  EXPECT_EQ(synchronized, (std::vector<std::vector<std::string>>{{"v"}, {"t"}}));
  EXPECT_EQ(Docs("t").size(), 1u);
  EXPECT_EQ(Docs("v").size(), 0u);  // reserved and committed, nothing written
}

TEST_F(TextDeferredIndexerTest, AVectorPassEndsWithTheRecordThatReaches501Tables) {
  // Four records of 200 differently named tables. The limit is checked after whole records: 200
  // and 400 are below 501, the third makes 600 and closes the pass, which leaves one record for
  // the second.
  for (int r = 0; r < 4; ++r) {
    TextDocIdsByTable batch;
    for (int t = 0; t < 200; ++t) batch["v" + std::to_string(r) + "_" + std::to_string(t)] = {1};
    indexer->AddVectors(batch);
  }
  std::vector<uint64_t> queuedAtPass;
  atPass = [&] { queuedAtPass.push_back(indexer->QueuedRecords()); };
  indexer->StartDefferedIndexing();
  Drain();
  EXPECT_EQ(queuedAtPass, (std::vector<uint64_t>{4, 1}));  // 200 + 200 + 200, then 200
}

TEST_F(TextDeferredIndexerTest, StartUpShrinksOnlyAnEmptyQueueFileBeyondTheThreshold) {
  struct Case {
    int64_t grownTo;
    bool keepARecord;
    bool shrinks;
  };
  for (const Case c :
       {Case{200000, false, true}, Case{50000, false, false}, Case{200000, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.grownTo << (c.keepARecord ? " with a record" : ""));
    // Clears what the previous case left, so that it cannot keep this case's queue from being
    // empty.
    for (const OTrieRow& row : queue->IterateForward(TrieView::Writer(), ValuesLoading::Lazy))
      queue->Remove(*row.Key);
    queue->Commit();
    Reopen();  // from a small file
    for (int i = 0; queue->Storage().Length() < c.grownTo; ++i) {
      // The filler is never decoded, as no run starts in this test.
      queue->Add(Q::TextKey(i + 1), Bytes(4000, 0x11));
      queue->Commit();
    }
    for (const OTrieRow& row : queue->IterateForward(TrieView::Writer(), ValuesLoading::Lazy))
      queue->Remove(*row.Key);
    if (c.keepARecord) queue->Add(Q::TextKey(1), Bytes(4000, 0x11));
    queue->Commit();
    // Measured after the removals: deleted rows do not bring the file back below the threshold, so
    // start-up has to recreate it.
    const int64_t before = queue->Storage().Length();
    Reopen();
    if (c.shrinks) {
      EXPECT_LT(queue->Storage().Length(), TextDeferredIndexer::ShrinkQueueFileAbove);
    } else {
      EXPECT_EQ(queue->Storage().Length(), before);
    }
    EXPECT_EQ(indexer->QueuedRecords(), c.keepARecord ? 1u : 0u);
    if (c.shrinks) {
      indexer->Add({{"t", {1}}});  // the recreated queue works
      Reopen();
      EXPECT_EQ(indexer->QueuedRecords(), 1u);
    }
  }
}

TEST_F(TextDeferredIndexerTest, StartWhileARunIsActiveStartsNothingAndTheRunTakesTheRecord) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  atPass = [&] {
    // Only the first pass is held; the second must run through, or the test would hang.
    if (passes.load() != 1) return;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  };
  ASSERT_TRUE(Write({Doc("t", "a", "alpha")}));
  // From here the run is inside its first pass, which has already chosen its records; the next
  // write can only be taken by a later pass.
  ASSERT_TRUE(qvtest::WaitFor([&] { return passes.load() == 1; }));
  ASSERT_TRUE(Write({Doc("t", "b", "beta")}));  // its start finds the run active
  EXPECT_TRUE(indexer->RunActive());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  Drain();
  EXPECT_EQ(log.Count(TextDeferredIndexer::StartedNotification), 1);
  // The second record got a pass of its own within the same run, hence two passes but one start
  // notification.
  EXPECT_EQ(passes.load(), 2);
  EXPECT_EQ(Docs("t").size(), 2u);
}

TEST_F(TextDeferredIndexerTest, NoRunStartsBeforeTheEngineHasStarted) {
  ASSERT_TRUE(Write({Doc("t", "a", "alpha")}, false));
  Reopen();
  EXPECT_FALSE(indexer->RunActive());
  // Reopening with a record in the queue is not enough to start a run.
  EXPECT_EQ(passes.load(), 0);
  indexer->EngineStarted();
  Drain();
  EXPECT_EQ(Docs("t").size(), 1u);
  EXPECT_EQ(indexer->QueuedRecords(), 0u);
}

TEST_F(TextDeferredIndexerTest, AFailedPassIsReportedKeepsItsRecordsAndIsTriedAgain) {
  std::atomic<int> failures{2};
  atPass = [&] {
    // fetch_sub returns the old value: 2 and 1 throw, 0 lets the third pass through.
    if (failures.fetch_sub(1) > 0) throw std::runtime_error("injected pass failure");
  };
  ASSERT_TRUE(Write({Doc("t", "a", "alpha")}));
  // Waits for the queue itself, since Drain would also accept a moment when the record is still
  // waiting for its retry.
  ASSERT_TRUE(qvtest::WaitFor([&] { return indexer->QueuedRecords() == 0; }));
  Drain();
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 6u);  // three runs
  // Each run logs a start and a finish, so the finishes stand at 1, 3 and 5; a finish without an
  // object means success.
  EXPECT_EQ(entries[1].noti, TextDeferredIndexer::FinishedNotification);
  EXPECT_EQ(NotificationLog::Message(entries[1].failure), "injected pass failure");
  EXPECT_EQ(NotificationLog::Message(entries[3].failure), "injected pass failure");
  EXPECT_FALSE(entries[5].hasObject);
  EXPECT_EQ(Docs("t"), (std::map<Bytes, F::WordSet>{{B("a"), {"alpha"}}}));
}

TEST_F(TextDeferredIndexerTest, AFailedCommitOfThePassLeavesTheDataAsItWas) {
  bool failOnce = true;
  store.onCommit = [&](bool committed) {
    // The hook is called before a commit with false. The writer's own commit comes while passes is
    // still 0 and goes through; only the first pass's commit fails.
    if (!committed && passes.load() == 1 && failOnce) {
      failOnce = false;
      throw std::runtime_error("injected commit failure");
    }
  };
  ASSERT_TRUE(Write({Doc("t", "a", "alpha")}));
  ASSERT_TRUE(qvtest::WaitFor([&] { return indexer->QueuedRecords() == 0; }));
  Drain();
  EXPECT_EQ(passes.load(), 2);
  EXPECT_EQ(Docs("t"), (std::map<Bytes, F::WordSet>{{B("a"), {"alpha"}}}));
}

TEST_F(TextDeferredIndexerTest, AFailureOnceTheEngineIsNotOperableIsNotTriedAgain) {
  operable = [] { return false; };
  atPass = [] { throw std::runtime_error("engine gone"); };
  ASSERT_TRUE(Write({Doc("t", "a", "alpha")}));
  Drain();
  EXPECT_EQ(log.Count(TextDeferredIndexer::FinishedNotification), 1);
  // The failure neither drops the record nor schedules a retry.
  EXPECT_EQ(indexer->QueuedRecords(), 1u);  // kept for the next start
  atPass = nullptr;
  operable = nullptr;
  Reopen();
  indexer->EngineStarted();
  Drain();
  EXPECT_EQ(indexer->QueuedRecords(), 0u);
}

TEST_F(TextDeferredIndexerTest, RecordsThatCannotBeReadAreKeptPassedOverAndReportedOnce) {
  struct Case {
    const char* what;
    Bytes key;
    Bytes value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown kind 00 01",
       {0, 1, 0x80, 0, 0, 0, 0, 0, 0, 1},
       {1, 't', 1, 1},
       TextDeferredIndexer::UnknownProtocolMessage},
      {"eight bytes from 00",
       {0, 0x80, 0, 0, 0, 0, 0, 1},
       {1, 't', 1, 1},
       TextDeferredIndexer::UnknownProtocolMessage},
      {"text key of seven bytes",
       {0x80, 0, 0, 0, 0, 0, 1},
       {1, 't', 1, 1},
       TextDeferredIndexer::UnknownProtocolMessage},
      {"cut batch", Q::TextKey(7), {5, 't'}, "Quarnel.TextDeferredIndexer: damaged"},
      {"id zero", Q::VectorKey(7), {1, 't', 1, 0}, "Quarnel.TextDeferredIndexer: damaged"},
  };
  // Each case writes to a table of its own, numbered by its position in the vector, so document
  // counts do not mix. The pointer subtraction needs c to be a reference into cases, not a copy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reopen();
    PutRaw(c.key, c.value);
    ASSERT_TRUE(Write({Doc("t" + std::to_string(&c - cases.data()), "a", "alpha")}));
    Drain();
    auto entries = log.Entries();
    ASSERT_GE(entries.size(), 2u);
    // Compares the start of the message only, as the damage messages go on with details.
    EXPECT_EQ(NotificationLog::Message(entries.back().failure).rfind(c.message, 0), 0u)
        << NotificationLog::Message(entries.back().failure);
    EXPECT_EQ(Docs("t" + std::to_string(&c - cases.data())).size(), 1u);  // passed over
    EXPECT_EQ(indexer->QueuedRecords(), 1u);                              // kept
    // A second run meets the same bad record again but must finish without a failure.
    ASSERT_TRUE(Write({Doc("t" + std::to_string(&c - cases.data()), "b", "beta")}));
    Drain();
    EXPECT_FALSE(log.Entries().back().hasObject);  // reported once
    // The indexer never removes such a record, and the next case expects exactly one in the queue.
    queue->Remove(c.key);
    queue->Commit();
  }
}

TEST_F(TextDeferredIndexerTest, APassLeavesDeletedAndRemadeTablesAlone) {
  ASSERT_TRUE(Write({Doc("gone", "a", "alpha"), Doc("remade", "a", "alpha")}, false));
  store.Inspect([](MemoryTextDatabase& db) {
    db.DeleteTable("gone");
    db.DeleteTable("remade");
  });
  // Made anew with an immediately indexed document of its own.
  ASSERT_TRUE(Write({{"remade", "z", "zeta", eInsertMode::Insert, false}}, false));
  MemTable before;
  // Copied after the new document's commit, so equal rows afterwards prove that the pass wrote
  // nothing here.
  store.Inspect([&](MemoryTextDatabase& db) { before = db.committed.at("remade"); });
  indexer->StartDefferedIndexing();
  Drain();
  store.Inspect([&](MemoryTextDatabase& db) {
    EXPECT_EQ(db.committed.count("gone"), 0u);
    EXPECT_EQ(db.committed.at("remade").rows, before.rows);
  });
  EXPECT_EQ(indexer->QueuedRecords(), 0u);
}

TEST_F(TextDeferredIndexerTest, ABatchWhoseDataFailedIsSkipped) {
  // Fails the writer's data after its record has been queued, leaving a record whose documents do
  // not exist.
  store.onCommit = [](bool committed) {
    if (!committed) throw std::runtime_error("the data's commit fails");
  };
  EXPECT_FALSE(Write({Doc("t", "a", "alpha")}));
  store.onCommit = nullptr;
  EXPECT_EQ(indexer->QueuedRecords(), 1u);  // queued before the data
  indexer->StartDefferedIndexing();
  Drain();
  // The pass must still remove the record, or it would be taken up again at every run; nor may it
  // create the table.
  EXPECT_EQ(indexer->QueuedRecords(), 0u);
  store.Inspect([](MemoryTextDatabase& db) { EXPECT_EQ(db.committed.count("t"), 0u); });
}

TEST_F(TextDeferredIndexerTest, DisposeStopsNewPassesAndWaitsForTheRunningOne) {
  auto holder = store.Begin();
  // The pass blocks on this transaction, so it cannot finish by itself.
  holder->TableExists("x");  // holds the store: the pass waits at it
  indexer->Add({{"t", {1}}});
  indexer->StartDefferedIndexing();
  ASSERT_TRUE(qvtest::WaitFor([&] { return passes.load() == 1; }));
  // The engine's order: no new pass, open the gates, then wait.
  indexer->StopBackgroundPasses();
  // Makes the blocked pass fail. Without it Dispose would wait for a pass that holder keeps
  // waiting.
  store.Stop();
  indexer->Dispose();
  EXPECT_FALSE(indexer->RunActive());
  const auto entries = log.Entries();
  // One start and one finish: the failure is not tried again after the stop.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(NotificationLog::Message(entries[1].failure), "text store stopped");
  indexer->StartDefferedIndexing();  // nothing after Dispose
  EXPECT_FALSE(indexer->RunActive());
  EXPECT_ANY_THROW(indexer->Add({{"t", {2}}}));
  holder.reset();
  indexer.reset();
  queue.reset();
  Open();
  EXPECT_EQ(indexer->QueuedRecords(), 1u);  // the record waits for the next start
}

}  // namespace
