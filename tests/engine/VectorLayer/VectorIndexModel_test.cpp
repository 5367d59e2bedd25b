// Random inserts (single and batched, ids repeating), removals, commits, rollbacks and
// fresh index objects against an exact model: the live vectors by external id.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "VectorLayer/VectorsOperations.h"
#include "engine/VectorLayer/VectorIndexKit.h"
#include "support/engine/MemoryVectorTable.h"
#include "support/engine/Seeds.h"

namespace quarnel::test {
namespace {

using namespace quarnel::VectorLayer;
using Model = std::map<Bytes, std::vector<double>>;

constexpr size_t kDim = 6;
// 50 is the smallest value the index accepts, so splits come as early as they can.
constexpr int32_t kDense = 50;
constexpr int32_t kIdPool = 400;

// Compares the transaction's records, search and lookup by id with the model. A failed ASSERT
// leaves only this function, so the caller has to look for a fatal failure itself.
void CheckAgainstModel(MemoryVectorTransaction& t, const Model& live, std::mt19937_64& rng) {
  DecodedIndex d = DecodeIndex(t.Records());
  ASSERT_TRUE(d.problems.empty()) << d.Problems();
  ASSERT_EQ(d.liveLeaves, live);
  // The empty deleter lets the shared pointer borrow a transaction the caller still owns.
  auto table = std::shared_ptr<MemoryVectorTransaction>(&t, [](auto*) {});
  const std::vector<double> query = RandomUnit(rng, kDim);
  std::vector<Bytes> found;
  // Asking for five more than exist would expose extra results, and keeps the limit above 0, which
  // would mean the default of 100.
  for (const Bytes& id :
       VectorsSearchSimilar(table, query, static_cast<int32_t>(live.size()) + 5, std::nullopt))
    found.push_back(id);
  std::set<Bytes> distinct(found.begin(), found.end());
  ASSERT_EQ(found.size(), live.size()) << "an id came twice or went missing";
  std::set<Bytes> expected;
  for (const auto& [id, v] : live) expected.insert(id);
  ASSERT_EQ(distinct, expected);
  // Under one leaf-holding centroid, with distinct distances, the order is the exact one.
  std::set<double> distances;
  for (const auto& [id, v] : live) distances.insert(IndexDistance(v, query));
  if (d.depth == 1 && distances.size() == live.size()) {
    ASSERT_EQ(found, ExactOrder(live, query));
  }

  std::vector<Bytes> ids(expected.begin(), expected.end());
  // Placed last, so the results for the other ids still line up with ids[n].
  ids.push_back(ExtId(kIdPool + 1));  // never inserted
  size_t n = 0;
  for (const auto& [nodeId, vector] : VectorsGetByExternalDocumentIDs(table, ids)) {
    ASSERT_LT(n, live.size());
    ASSERT_EQ(vector, live.at(ids[n])) << "node " << nodeId;
    ++n;
  }
  ASSERT_EQ(n, live.size());
}

TEST(VectorIndexModel, RandomOperationsAgreeWithExactModel) {
  for (uint64_t seed : Seeds(3)) {
    PrintSeed("VectorIndexModel", seed);
    std::mt19937_64 rng(seed);
    // Kept apart from rng, so the draws of the index do not change which operations follow.
    VectorRandom random(seed ^ 0x5EED);
    MemoryVectorDb db;
    Model committed;
    auto t = std::make_unique<MemoryVectorTransaction>(db);
    // Follows the open transaction; committed holds what a rollback has to bring back.
    Model working;
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    for (int step = 0; step < 400; ++step) {
      // Out of 100 steps about 55 insert, 25 remove, 10 commit and 10 roll back.
      const int op = pick(100);
      if (op < 55) {
        // Insert a batch of 1..40 pairs; ids come from a small pool, so some repeat.
        std::vector<VectorPair> pairs;
        const int count = pick(10) == 0 ? 1 + pick(40) : 1 + pick(4);
        for (int i = 0; i < count; ++i) {
          // Some vectors repeat exactly, like a repeated utterance.
          std::vector<double> v =
              pick(8) == 0 && !working.empty() ? working.begin()->second : RandomUnit(rng, kDim);
          pairs.push_back({ExtId(pick(kIdPool)), v});
        }
        VectorsInsert(*t, kDense, random, pairs, false);
        // Applied in order, so the later pair of a repeated id wins, as in the index.
        for (const auto& [id, v] : pairs) working[id] = v;
      } else if (op < 80) {
        std::vector<Bytes> ids;
        // Drawn from the whole pool, so some ids were never inserted or are already gone; removing
        // those must change nothing.
        for (int i = 0, n = 1 + pick(6); i < n; ++i) ids.push_back(ExtId(pick(kIdPool)));
        VectorsRemove(*t, ids, false);
        for (const Bytes& id : ids) working.erase(id);
      } else if (op < 90) {
        t->Commit();
        committed = working;
        t = std::make_unique<MemoryVectorTransaction>(db);  // a new transaction: reopened
      } else {
        t->Rollback();
        // The same transaction goes on after the rollback and must read the last committed state.
        working = committed;
      }
      if (step % 20 == 0 || op >= 80) {
        CheckAgainstModel(*t, working, rng);
        // Ends the run here, as later steps would only repeat the first failure.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    CheckAgainstModel(*t, working, rng);
  }
}

}  // namespace
}  // namespace quarnel::test
