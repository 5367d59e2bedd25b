// The vector operations of a transaction over real tables: views (rollback, other
// transactions and threads, the writer's own changes), restarts, the configured Dense and
// seed, writers that wait for each other, and errors reaching the caller as the index and
// the table raise them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VectorLayer/VectorRecords.h"
#include "engine/VectorLayer/VectorIndexKit.h"
#include "quarnel/Quarnel.h"
#include "support/engine/Seeds.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using Kind = eQuarnelExceptions;

// Drives the vector calls of a transaction and checks them in two ways: by what a search returns,
// and by decoding the raw records of the table into the index they form. The second way finds
// damage to the tree that a search could hide. Vectors come from generators with fixed seeds, so
// the cases work on the same data in every run. Where two transactions must be open together, the
// second runs on its own thread, because opening another on the same thread disposes the first.
const std::string kTable = "vectors";
constexpr size_t kDim = 16;

// Draws the whole result, so errors raised during the enumeration surface in this call. The tests
// below rely on count 0 to return all of their few ids.
std::vector<Bytes> Search(Transaction& t, const std::vector<double>& query, int32_t count = 0,
                          std::optional<std::set<Bytes>> excluding = {}) {
  std::vector<Bytes> out;
  for (const Bytes& id : t.VectorsSearchSimilar(kTable, query, count, std::move(excluding)))
    out.push_back(id);
  return out;
}

// Reads through the given transaction, so a writer's pending records are included.
VectorRecordMap Records(Transaction& t, const std::string& table = kTable) {
  VectorRecordMap out;
  for (auto row : t.SelectForward<Bytes, Bytes>(table)) out[row.Key()] = row.Value();
  return out;
}

// n unit vectors under ids first .. first + n - 1.
std::vector<VectorPair> Pairs(std::mt19937_64& rng, int32_t first, int32_t n) {
  std::vector<VectorPair> out;
  for (int32_t i = 0; i < n; ++i) out.emplace_back(ExtId(first + i), RandomUnit(rng, kDim));
  return out;
}

std::map<Bytes, std::vector<double>> Live(const std::vector<VectorPair>& pairs) {
  return std::map<Bytes, std::vector<double>>(pairs.begin(), pairs.end());
}

// Checks that the tree is sound and that its live leaves match the expected ids and vectors
// exactly, with no tolerance on the doubles.
void ExpectIndexHolds(Transaction& t, const std::map<Bytes, std::vector<double>>& live) {
  const DecodedIndex index = DecodeIndex(Records(t));
  EXPECT_EQ(index.Problems(), "");
  EXPECT_EQ(index.liveLeaves, live);
}

TEST(TransactionVectors, RolledBackInsertLeavesNoRecord) {
  TestDb db;
  std::mt19937_64 rng(1);
  Transaction t = db.Engine().GetTransaction();
  const auto pairs = Pairs(rng, 1, 5);
  t.VectorsInsert(kTable, pairs);
  // The query is the stored vector of id 1 itself, so that id must come first.
  EXPECT_EQ(Search(t, pairs[0].second, 1), std::vector<Bytes>{ExtId(1)});  // its own writes
  t.Rollback();
  EXPECT_EQ(t.Count(kTable), 0u);
  EXPECT_TRUE(Search(t, pairs[0].second).empty());
  EXPECT_TRUE(t.VectorsGetByExternalDocumentIDs(kTable, {ExtId(1)}).begin() ==
              std::default_sentinel);
}

TEST(TransactionVectors, OtherTransactionsSeeTheLastCommitOnly) {
  TestDb db;
  std::mt19937_64 rng(2);
  const auto first = Pairs(rng, 1, 3), second = Pairs(rng, 4, 3);
  Transaction w = db.Engine().GetTransaction();
  w.VectorsInsert(kTable, first);
  w.Commit();
  w.VectorsInsert(kTable, second);  // uncommitted while the reader looks
  std::vector<Bytes> seen;
  std::vector<std::pair<int64_t, std::vector<double>>> read;
  // The reader needs a thread of its own: opened on this one, it would dispose the writer and its
  // pending insert.
  std::thread reader([&] {
    Transaction r = db.Engine().GetTransaction();
    // The query equals the pending vector of id 4, which would be the nearest hit if it were
    // visible.
    seen = Search(r, second[0].second);
    for (const auto& item : r.VectorsGetByExternalDocumentIDs(kTable, {ExtId(2), ExtId(4)}))
      read.push_back(item);
  });
  reader.join();
  EXPECT_EQ(std::set<Bytes>(seen.begin(), seen.end()),
            (std::set<Bytes>{ExtId(1), ExtId(2), ExtId(3)}));
  // Id 4 is skipped without an error, which leaves id 2, the second of the first batch.
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].second, first[1].second);
  // The writer itself sees committed and pending vectors together, six in one tree.
  ExpectIndexHolds(w, [&] {
    auto all = Live(first);
    all.merge(Live(second));
    return all;
  }());
}

TEST(TransactionVectors, AfterARestartTheSearchAnswersTheSame) {
  TestDb db([](QuarnelConfiguration& c) {
    c.VectorLayerConfig.Dense = 50;
    c.VectorLayerConfig.RandomSeed = 7;
  });
  std::mt19937_64 rng(3);
  const auto pairs = Pairs(rng, 1, 400);
  std::vector<std::vector<double>> queries;
  for (int i = 0; i < 20; ++i) queries.push_back(RandomUnit(rng, kDim));
  std::vector<std::vector<Bytes>> before;
  {
    Transaction t = db.Engine().GetTransaction();
    // Ten inserts of 40 grow the tree step by step, so splits also happen in an index that already
    // holds vectors.
    for (size_t i = 0; i < pairs.size(); i += 40)
      t.VectorsInsert(kTable, std::span(pairs).subspan(i, 40));
    t.Commit();
    for (const auto& q : queries) before.push_back(Search(t, q, 10));
  }
  db.Reopen();
  Transaction t = db.Engine().GetTransaction();
  // Compares ids and their order, so a tree that was rebuilt differently after the reopen could
  // show up here.
  for (size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(Search(t, queries[i], 10), before[i]);
  EXPECT_EQ(Search(t, queries[0], 1000).size(), pairs.size());
  const DecodedIndex index = DecodeIndex(Records(t));
  EXPECT_EQ(index.Problems(), "");
  EXPECT_EQ(index.liveLeaves, Live(pairs));
  EXPECT_GE(index.depth, 2u);  // split below the root too
}

TEST(TransactionVectors, DenseComesFromTheConfigurationClamped) {
  struct Case {
    int32_t configured;
    int32_t vectors;
    size_t depth;
  };
  // A node splits once it holds more than Dense vectors: 50 stay at depth 1 and 51 reach depth 2.
  // Configured as 10, the limit still acts as 50, which shows the lower clamp. Under 1000, 60
  // vectors stay at depth 1, so larger settings do take effect.
  for (const Case c : {Case{1000, 60, 1}, Case{50, 50, 1}, Case{50, 51, 2}, Case{10, 50, 1},
                       Case{10, 51, 2}, Case{100, 101, 2}}) {
    SCOPED_TRACE(std::to_string(c.configured) + " " + std::to_string(c.vectors));
    TestDb db([&](QuarnelConfiguration& cfg) { cfg.VectorLayerConfig.Dense = c.configured; });
    std::mt19937_64 rng(4);
    Transaction t = db.Engine().GetTransaction();
    t.VectorsInsert(kTable, Pairs(rng, 1, c.vectors));
    const DecodedIndex index = DecodeIndex(Records(t));
    EXPECT_EQ(index.Problems(), "");
    EXPECT_EQ(index.depth, c.depth);
  }
}

TEST(TransactionVectors, OneSeedBuildsOneTree) {
  // Every call starts from an empty database and the same generator seed, so both builds receive
  // identical vectors and only the index's own random choices could make them differ.
  auto build = [](uint64_t seed) {
    TestDb db([&](QuarnelConfiguration& c) {
      c.VectorLayerConfig.Dense = 50;
      c.VectorLayerConfig.RandomSeed = seed;
    });
    std::mt19937_64 rng(5);
    Transaction t = db.Engine().GetTransaction();
    t.VectorsInsert(kTable, Pairs(rng, 1, 300));
    t.Commit();
    return Records(t);
  };
  // Compares the complete record maps, keys and contents, and not just search results.
  EXPECT_EQ(build(11), build(11));
}

TEST(TransactionVectors, MapFormAndDeferredFlagsIndexAtOnce) {
  TestDb db;
  std::mt19937_64 rng(6);
  const auto pairs = Live(Pairs(rng, 1, 4));
  Transaction t = db.Engine().GetTransaction();
  t.VectorsInsert(kTable, pairs, true);
  // Names only 1 and 2, yet the check that follows expects all four vectors in the index.
  t.VectorsDoIndexing(kTable, {1, 2});
  ExpectIndexHolds(t, pairs);
  // With a single vector in the first list there is one cluster, and it lists both items by their
  // position in the second list.
  const auto clusters = t.VectorsClusteringKMeans({pairs.begin()->second},
                                                  {pairs.begin()->second, pairs.rbegin()->second});
  EXPECT_EQ(clusters.at(0), (std::vector<int32_t>{0, 1}));
}

TEST(TransactionVectors, RemoveReadAndSearchNeverCreateTheTable) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const std::vector<Bytes> ids{ExtId(1)};
  t.VectorsRemove(kTable, ids);
  // Sixteen components of 0.25 have the squared sum 16 * 0.0625 = 1, so this is a unit vector
  // without any generator.
  EXPECT_TRUE(Search(t, std::vector<double>(kDim, 0.25)).empty());
  // The empty loop body matters: the result is lazy, and walking through it makes the read happen.
  for (const auto& item : t.VectorsGetByExternalDocumentIDs(kTable, ids)) (void)item;
  t.Commit();
  EXPECT_FALSE(db.Engine().Scheme().IfUserTableExists(kTable));
}

TEST(TransactionVectors, RemoveTakesOutOnlyTheNamedIds) {
  TestDb db;
  std::mt19937_64 rng(7);
  auto pairs = Pairs(rng, 1, 6);
  {
    Transaction t = db.Engine().GetTransaction();
    t.VectorsInsert(kTable, pairs);
    t.Commit();
  }
  Transaction t = db.Engine().GetTransaction();
  // Id 99 was never inserted and must be passed over without an error.
  t.VectorsRemove(kTable, {ExtId(2), ExtId(5), ExtId(99)});
  t.Commit();
  auto live = Live(pairs);
  live.erase(ExtId(2));
  live.erase(ExtId(5));
  // Searches with the vector of the removed id 2, the query most likely to bring it back if its
  // leaf were still live.
  const auto found = Search(t, pairs[1].second, 100);
  EXPECT_EQ(std::set<Bytes>(found.begin(), found.end()).size(), 4u);
  for (const auto& id : found) EXPECT_TRUE(live.count(id));
}

// A writer that waits for the table reads the index only once it holds it: both writers'
// vectors stand in one sound tree.
TEST(TransactionVectors, AWaitingWriterBuildsOnTheOtherWritersCommit) {
  TestDb db([](QuarnelConfiguration& c) { c.VectorLayerConfig.Dense = 50; });
  std::mt19937_64 rng(8);
  const auto first = Pairs(rng, 1, 40), second = Pairs(rng, 41, 40);
  std::mutex m;
  std::condition_variable cv;
  bool waiting = false, committed = false;
  TransactionsCoordinator::Hooks hooks;
  // Runs on the second writer's thread when it is about to wait for the table. It reports this and
  // then holds the thread until the first writer has finished, so the overlap does not depend on
  // timing. If it is called again, committed is already true and it returns at once.
  hooks.beforeWait = [&](uint64_t, const std::vector<std::string>&) {
    std::unique_lock lock(m);
    waiting = true;
    cv.notify_all();
    cv.wait(lock, [&] { return committed; });
  };
  db.Coordinator().SetHooks(hooks);
  Transaction a = db.Engine().GetTransaction();
  a.VectorsInsert(kTable, first);
  std::thread b([&] {
    Transaction t = db.Engine().GetTransaction();
    t.VectorsInsert(kTable, second);
    t.Commit();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return waiting; });
  }
  // Commit and Dispose both come before the flag is set, so the second writer resumes only after
  // the first has let go. Had it read the index earlier, its tree would lack ids 1 to 40.
  a.Commit();
  a.Dispose();
  {
    std::lock_guard lock(m);
    committed = true;
    cv.notify_all();
  }
  b.join();
  Transaction t = db.Engine().GetTransaction();
  auto all = Live(first);
  all.merge(Live(second));
  ExpectIndexHolds(t, all);
}

TEST(TransactionVectors, ErrorsOfTheIndexReachTheCallerAndWriteNothing) {
  TestDb db;
  std::mt19937_64 rng(9);
  Transaction t = db.Engine().GetTransaction();
  t.VectorsInsert(kTable, Pairs(rng, 1, 3));
  t.Commit();
  const VectorRecordMap committed = Records(t);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> vector;
  };
  for (const Case& c : {Case{"shorter", std::vector<double>(kDim - 1, 0.25)},
                        Case{"longer", std::vector<double>(kDim + 1, 0.25)},
                        Case{"not a number", std::vector<double>(kDim, nan)}}) {
    SCOPED_TRACE(c.name);
    // A good vector stands before the bad one, so an insert that stored vectors one at a time
    // would leave id 50 behind; comparing all records below rules that out.
    std::vector<VectorPair> bad{{ExtId(50), RandomUnit(rng, kDim)}, {ExtId(51), c.vector}};
    EXPECT_THROW(t.VectorsInsert(kTable, bad), std::invalid_argument);
    EXPECT_THROW(Search(t, c.vector), std::invalid_argument);
    EXPECT_EQ(Records(t), committed);
  }
  // A damaged node record: the search raises the index's error.
  t.Insert(kTable, VectorLayer::VectorRecords::NodeKey(0), Bytes{1, 2, 3});
  EXPECT_THROW(Search(t, RandomUnit(rng, kDim)), std::runtime_error);
  // The damaged record was never committed, so the rollback brings the sound node back and the
  // three vectors are found again.
  t.Rollback();
  EXPECT_EQ(Search(t, RandomUnit(rng, kDim)).size(), 3u);
}

TEST(TransactionVectors, ErrorsOfTheTransactionReachTheCaller) {
  TestDb db;
  std::mt19937_64 rng(10);
  const auto pairs = Pairs(rng, 1, 2);
  Transaction stale = db.Engine().GetTransaction();
  // Obtained while the transaction is still valid; the search itself starts at begin(), which is
  // why the error appears there.
  auto pending = stale.VectorsSearchSimilar(kTable, pairs[0].second);
  Transaction newer = db.Engine().GetTransaction();  // disposes `stale`
  EXPECT_EQ(KindOf([&] { stale.VectorsInsert(kTable, pairs); }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(KindOf([&] { (void)pending.begin(); }), Kind::TRANSACTION_DOESNT_EXIST);
  std::thread other([&] {
    EXPECT_EQ(KindOf([&] { newer.VectorsInsert(kTable, pairs); }),
              Kind::TRANSACTION_CANBEUSED_FROM_ONE_THREAD);
  });
  // Joined before this thread goes on, so the transaction is not used from two threads at once.
  other.join();
  // The refused call from the other thread must not have spoiled the transaction for its owner.
  newer.VectorsInsert(kTable, pairs);
  newer.Commit();
  EXPECT_EQ(Search(newer, pairs[0].second).size(), 2u);
}

}  // namespace
}  // namespace quarnel
