// Searches of other threads while one writer keeps inserting and committing, as the chat
// memory's recall runs beside its insert: every search ends without an error, yields each
// id once and only committed ids, and a search that no commit overlapped yields exactly
// the committed ids.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/Quarnel.h"
#include "support/engine/Seeds.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

// Runs one writer thread against three searching threads on a single table and checks what the
// searches return. The writer commits ids 1 to 600 in batches of 20 and raises one counter before
// each commit and another after it. Readers compare these counters from around a search to decide
// which ids it may or must contain. Errors go into a locked list that the main thread reports
// after joining everyone.
constexpr size_t kDim = 16;
constexpr int32_t kBatch = 20, kBatches = 30;

std::vector<double> RandomUnit(std::mt19937_64& rng) {
  std::normal_distribution<double> g(0, 1);
  std::vector<double> v(kDim);
  double n = 0;
  for (double& x : v) {
    x = g(rng);
    n += x * x;
  }
  // Normal draws scaled to length 1 give directions without a preferred axis.
  for (double& x : v) x /= std::sqrt(n);
  return v;
}

TEST(TransactionVectorsStress, SearchesBesideAWriterSeeWholeCommits) {
  TestDb db([](QuarnelConfiguration& c) { c.VectorLayerConfig.Dense = 50; });
  std::atomic<int> started{0}, finished{0};
  std::atomic<bool> done{false};
  std::mutex failuresLock;
  std::vector<std::string> failures;
  auto fail = [&](const std::string& what) {
    std::lock_guard lock(failuresLock);
    failures.push_back(what);
  };

  std::thread writer([&] {
    std::mt19937_64 rng(1);
    try {
      Transaction t = db.Engine().GetTransaction();
      for (int32_t b = 0; b < kBatches; ++b) {
        std::vector<VectorPair> pairs;
        for (int32_t i = 1; i <= kBatch; ++i)
          pairs.emplace_back(BytesProcessing::To_4_bytes_array_BigEndian(b * kBatch + i),
                             RandomUnit(rng));
        t.VectorsInsert("v", pairs);
        // Must come before the commit: a reader may see the new ids before Commit returns, and its
        // upper bound has to allow them already.
        started.fetch_add(1);
        t.Commit();
        finished.fetch_add(1);
      }
    } catch (const std::exception& e) {
      fail(std::string("writer: ") + e.what());
    }
    // Outside the try block, so the readers stop even when the writer has failed.
    done = true;
  });

  std::atomic<int> cleanSearches{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937_64 rng(100 + r);
      while (!done) {
        const int startedBefore = started.load(), finishedBefore = finished.load();
        std::set<int32_t> ids;
        try {
          // A new transaction for every search, so that it can see the latest commit.
          Transaction t = db.Engine().GetTransaction();
          for (const Bytes& id : t.VectorsSearchSimilar("v", RandomUnit(rng), 1000000)) {
            if (!ids.insert(BytesProcessing::To_Int32_BigEndian(id)).second) fail("an id twice");
          }
        } catch (const std::exception& e) {
          fail(std::string("reader: ") + e.what());
          return;
        }
        const int startedAfter = started.load();
        // With 3 commits started, ids up to 60 are allowed.
        if (!ids.empty() && *ids.rbegin() > startedAfter * kBatch) fail("an uncommitted id");
        // Equal counters before the search mean no commit was under way, and an unchanged start
        // counter afterwards means none began meanwhile.
        if (startedBefore == finishedBefore && startedAfter == startedBefore) {
          ++cleanSearches;
          // The ids are distinct, so the right count with smallest 1 and largest N leaves no gap.
          if (ids.size() != size_t(finishedBefore * kBatch) ||
              (!ids.empty() && (*ids.begin() != 1 || *ids.rbegin() != finishedBefore * kBatch)))
            fail("a search within one commit saw " + std::to_string(ids.size()) + " of " +
                 std::to_string(finishedBefore * kBatch));
        }
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  for (const auto& f : failures) ADD_FAILURE() << f;
  // After the writer, a search sees everything.
  Transaction t = db.Engine().GetTransaction();
  std::set<Bytes> all;
  for (const Bytes& id : t.VectorsSearchSimilar("v", std::vector<double>(kDim, 0.25), 1000000))
    all.insert(id);
  EXPECT_EQ(all.size(), size_t(kBatch * kBatches));
  // Depends on thread timing, so it is recorded and not asserted.
  RecordProperty("clean searches", cleanSearches.load());
}

}  // namespace
}  // namespace quarnel
