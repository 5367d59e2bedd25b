/*
 * Drives the vector index through its free functions over an in-memory table and then looks at it
 * from two sides: what search and lookup return, and what DecodeIndex finds in the committed
 * records. The cases go from an empty index through the first insert and splits to replacement,
 * removal, transactions and damaged records. The fixture's helpers each open a transaction of
 * their own, so a read sees only what an earlier helper committed. Node ids and splits depend on
 * the order of inserts and on one seeded random source, so reordering the calls in a test can
 * change its expected numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Utils/Encoding/Compression.h"
#include "VectorLayer/Vectors.h"
#include "VectorLayer/VectorsOperations.h"
#include "engine/VectorLayer/VectorIndexKit.h"
#include "support/engine/MemoryVectorTable.h"

namespace quarnel::test {
namespace {

using namespace quarnel::VectorLayer;

Bytes Key(std::initializer_list<uint8_t> b) { return Bytes(b); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A unit vector along one axis; i must be below dim. Two different axes have dot product 0 and so
// distance 1, which makes clean groups for the split tests.
std::vector<double> Axis(size_t dim, size_t i) {
  std::vector<double> v(dim, 0.0);
  v[i] = 1;
  return v;
}

// The helpers share db and random. Splits draw from random, so its state carries over from one
// insert to the next within a test.
class VectorIndexTest : public ::testing::Test {
 protected:
  // Passes the pairs as one batch to a single VectorsInsert call, then commits.
  void Insert(const std::vector<VectorPair>& pairs, int32_t dense = 100) {
    MemoryVectorTransaction t(db);
    VectorsInsert(t, dense, random, pairs, false);
    t.Commit();
  }
  // One operation per pair (each with a fresh index object), in one transaction.
  void InsertEach(const std::vector<VectorPair>& pairs, int32_t dense = 100) {
    MemoryVectorTransaction t(db);
    for (const auto& p : pairs) VectorsInsert(t, dense, random, std::vector<VectorPair>{p}, false);
    t.Commit();
  }
  void Remove(const std::vector<Bytes>& ids) {
    // The last argument is true here and false in the inserts. Callers read the result straight
    // after, so the removal has to be complete by the commit in either case.
    MemoryVectorTransaction t(db);
    VectorsRemove(t, ids, true);
    t.Commit();
  }
  std::vector<Bytes> Search(const std::vector<double>& query, int32_t maxReturn,
                            std::optional<std::set<Bytes>> excluding = std::nullopt) {
    // A new transaction reads the committed records only. The lazy sequence is drained here, while
    // the transaction is certainly alive.
    auto t = std::make_shared<MemoryVectorTransaction>(db);
    std::vector<Bytes> out;
    for (const Bytes& id : VectorsSearchSimilar(t, query, maxReturn, excluding)) out.push_back(id);
    return out;
  }
  std::vector<std::pair<int64_t, std::vector<double>>> Get(const std::vector<Bytes>& ids) {
    auto t = std::make_shared<MemoryVectorTransaction>(db);
    std::vector<std::pair<int64_t, std::vector<double>>> out;
    for (const auto& item : VectorsGetByExternalDocumentIDs(t, ids)) out.push_back(item);
    return out;
  }
  DecodedIndex Decoded() const { return DecodeIndex(db.committed); }

  MemoryVectorDb db;
  // The fixed seed lets a test build a second source that repeats the same draws, and so compare
  // two trees byte by byte.
  VectorRandom random{20240601};
};

// ---- the empty index and the first insert ----

TEST_F(VectorIndexTest, EmptyIndexReadsAndRemovesNothingAndWritesNothing) {
  auto t = std::make_shared<MemoryVectorTransaction>(db);
  EXPECT_TRUE(Search({1, 0}, 10).empty());
  EXPECT_TRUE(Get({Text("a")}).empty());
  // The removal and the empty insert run on this transaction so that its counters show whether
  // they wrote anything, even a header.
  VectorsRemove(*t, std::vector<Bytes>{Text("a")}, false);
  VectorsInsert(*t, 100, random, std::vector<VectorPair>{}, false);
  EXPECT_TRUE(t->Records().empty());
  EXPECT_EQ(t->inserts + t->removes, 0u);
}

TEST_F(VectorIndexTest, GoldenRecordsAfterOneInsert) {
  Insert({{Text("a"), {0.5, -0.25, 1.0}}});
  const VectorRecordMap& r = db.committed;
  // The five records are the header, the root, the leaf, the external-id entry and the leaf's
  // vector.
  ASSERT_EQ(r.size(), 5u);
  // A key is the record's prefix followed by the node id as eight big-endian bytes with the top
  // bit set, so id 0 starts with 0x80.
  const Bytes root = Key({0x03, 0x80, 0, 0, 0, 0, 0, 0, 0});
  const Bytes leaf = Key({0x03, 0x80, 0, 0, 0, 0, 0, 0, 1});
  const Bytes leafVector = Key({0x07, 0x80, 0, 0, 0, 0, 0, 0, 1});
  // Header {Id 1, VectorDimension -1, EntryNodeId 0}, not compressed.
  EXPECT_EQ(r.at(Key({0x01})), Key({0x02, 0x01, 0x00}));
  // Root: centroid, no parent, children [1], no vector, no external id, holds vectors,
  // id 0, vector not stored.
  EXPECT_EQ(r.at(root)[0], 0x1F);
  // Signed values are written zigzag: child 1 becomes 0x02, the absent parent -1 becomes 0x01 and
  // id 0 stays 0x00.
  EXPECT_EQ(*Compression::GZip_Decompress(r.at(root)),
            Key({0x02, 0x01, 0x00, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00}));
  // Leaf: vector node, parent 0, no children, vector absent, external id "a", id 1,
  // vector stored.
  EXPECT_EQ(*Compression::GZip_Decompress(r.at(leaf)),
            Key({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 'a', 0x00, 0x02, 0x01}));
  // The value is the leaf's node id in the same eight-byte form as in a node key, here
  // uncompressed.
  EXPECT_EQ(r.at(Key({0x05, 'a'})), Key({0x80, 0, 0, 0, 0, 0, 0, 1}));
  // Three doubles of eight bytes each, low byte first, so 0.5 ends in E0 3F and -0.25 in D0 BF.
  EXPECT_EQ(*Compression::GZip_Decompress(r.at(leafVector)),
            Key({0, 0, 0,    0,    0, 0, 0xE0, 0x3F, 0, 0, 0,    0,
                 0, 0, 0xD0, 0xBF, 0, 0, 0,    0,    0, 0, 0xF0, 0x3F}));
  // The first root has no vector, in agreement with the stored flag in its record.
  EXPECT_FALSE(r.count(Key({0x07, 0x80, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(Get({Text("a")}),
            (std::vector<std::pair<int64_t, std::vector<double>>>{{1, {0.5, -0.25, 1.0}}}));
  EXPECT_EQ(Search({1, 0, 0}, 5), std::vector<Bytes>{Text("a")});
}

// Values below 50 are raised and those above 5000 lowered; anything between stays as configured.
TEST(VectorIndexDense, ClampedToFiftyAndFiveThousand) {
  MemoryVectorDb db;
  MemoryVectorTransaction t(db);
  const std::pair<int32_t, int32_t> cases[] = {
      {-1, 50}, {10, 50}, {49, 50}, {50, 50}, {100, 100}, {1000, 1000}, {5000, 5000}, {6000, 5000}};
  for (auto [configured, effective] : cases)
    EXPECT_EQ(Vectors(t, configured).Dense(), effective) << configured;
}

TEST_F(VectorIndexTest, DenseTenActsAsFifty) {
  std::mt19937_64 rng(1);
  std::vector<VectorPair> pairs;
  for (int i = 0; i < 51; ++i) pairs.push_back({ExtId(i), RandomUnit(rng, 8)});
  // Fifty leaves fill the root without a split, so the entry is still node 0. The 51st, inserted
  // below, is the first above the limit.
  InsertEach({pairs.begin(), pairs.begin() + 50}, 10);
  EXPECT_EQ(Decoded().header.EntryNodeId, 0);
  EXPECT_EQ(Decoded().Entry()->ChildNodes.size(), 50u);
  Insert({pairs[50]}, 10);
  EXPECT_NE(Decoded().header.EntryNodeId, 0);
}

// ---- splits ----

TEST_F(VectorIndexTest, HundredFirstLeafSplitsTheRootIntoTwo) {
  std::mt19937_64 rng(2);
  std::vector<VectorPair> pairs;
  for (int i = 0; i < 101; ++i) pairs.push_back({ExtId(i), RandomUnit(rng, 8)});
  InsertEach({pairs.begin(), pairs.begin() + 100});
  // Decoded before the last insert, because the commit that follows rewrites the root.
  DecodedIndex before = Decoded();
  EXPECT_EQ(before.header.EntryNodeId, 0);
  EXPECT_EQ(before.Entry()->ChildNodes.size(), 100u);
  EXPECT_EQ(before.depth, 1u);

  Insert({pairs[100]});
  DecodedIndex after = Decoded();
  ASSERT_TRUE(after.problems.empty()) << after.Problems();
  // Leaves 1..101, then the new root 102 and one more centroid 103.
  EXPECT_EQ(after.header.Id, 103);
  EXPECT_EQ(after.header.EntryNodeId, 102);
  EXPECT_EQ(after.header.VectorDimension, -1);
  const Node& newRoot = *after.Entry();
  EXPECT_FALSE(newRoot.HoldsVectors);
  EXPECT_FALSE(newRoot.Vector.has_value());
  // The old root stays in use as one half of the split under its own id; only the other half and
  // the new root take new ids.
  EXPECT_EQ(newRoot.ChildNodes, (std::vector<int64_t>{0, 103}));
  const Node& oldRoot = *after.nodes.at(0);
  // As a child of the new root, the old one now needs a vector, since a descent compares the query
  // with it.
  EXPECT_TRUE(oldRoot.Vector.has_value());
  EXPECT_TRUE(oldRoot.VectorStored);
  EXPECT_EQ(oldRoot.ParentNodeId, 102);
  // The 101 leaves are shared out between both halves with none lost or listed twice.
  EXPECT_EQ(oldRoot.ChildNodes.size() + after.nodes.at(103)->ChildNodes.size(), 101u);
  EXPECT_EQ(after.liveLeaves.size(), 101u);
  EXPECT_EQ(after.depth, 2u);
}

TEST_F(VectorIndexTest, CentroidThatCannotBePartedIsRetriedOnlyAfterAnotherDense) {
  // 101 copies of one vector: a failed split (one cluster), no new root. The next attempt
  // comes at 201 children, where three groups make three clusters.
  std::vector<VectorPair> pairs;
  for (int i = 0; i < 101; ++i) pairs.push_back({ExtId(i), Axis(4, 0)});
  Insert(pairs);
  DecodedIndex one = Decoded();
  EXPECT_EQ(one.header.EntryNodeId, 0);
  // The 101 leaves took ids 1 to 101, so the failed split used up none.
  EXPECT_EQ(one.header.Id, 101);

  // A copy of the source before the next inserts; if they draw nothing, both give the same next
  // number.
  VectorRandom untouched = random;
  for (int i = 101; i < 151; ++i) Insert({{ExtId(i), Axis(4, 1)}});
  for (int i = 151; i < 200; ++i) Insert({{ExtId(i), Axis(4, 2)}});
  // No k-means ran for children 102 .. 200: the random source was not drawn from.
  EXPECT_EQ(untouched.UniformUnit(), VectorRandom(random).UniformUnit());
  EXPECT_EQ(Decoded().header.EntryNodeId, 0);

  // The 201st child is 100 after the failed attempt at 101, so k-means runs again.
  Insert({{ExtId(200), Axis(4, 2)}});
  DecodedIndex split = Decoded();
  ASSERT_TRUE(split.problems.empty()) << split.Problems();
  const Node& root = *split.Entry();
  EXPECT_NE(root.Id, 0);
  ASSERT_EQ(root.ChildNodes.size(), 3u);
  // A set merges equal sizes: the groups have 101, 50 and 50 leaves but give two entries.
  std::set<size_t> sizes;
  for (int64_t c : root.ChildNodes) sizes.insert(split.nodes.at(c)->ChildNodes.size());
  EXPECT_EQ(sizes, (std::set<size_t>{101, 50}));
  EXPECT_EQ(Search(Axis(4, 1), 500).size(), 201u);
}

TEST_F(VectorIndexTest, NewOperationReachesEveryLeafAfterSplitsBelowTheRoot) {
  std::mt19937_64 rng(3);
  std::vector<VectorPair> pairs;
  for (int i = 0; i < 3000; ++i) pairs.push_back({ExtId(i), RandomUnit(rng, 6)});
  Insert(pairs, 50);
  DecodedIndex d = Decoded();
  ASSERT_TRUE(d.problems.empty()) << d.Problems();
  // Two centroid levels of at most 50 children each hold 50 * 50 = 2500 leaves, so 3000 need a
  // third.
  EXPECT_GE(d.depth, 3u);
  std::vector<Bytes> found = Search(pairs[0].second, 5000);
  // The count of distinct ids shows that no leaf was missed, the plain count below that none came
  // twice.
  EXPECT_EQ(std::set<Bytes>(found.begin(), found.end()).size(), 3000u);
  EXPECT_EQ(found.size(), 3000u);
}

// ---- search ----

TEST_F(VectorIndexTest, MaxReturnCases) {
  std::mt19937_64 rng(4);
  std::vector<VectorPair> pairs;
  for (int i = 0; i < 150; ++i) pairs.push_back({ExtId(i), RandomUnit(rng, 5)});
  // A limit of 1000 keeps all 150 leaves under the root, so the result sizes depend on maxReturn
  // alone.
  Insert(pairs, 1000);
  const std::vector<double> q = RandomUnit(rng, 5);
  // Zero and negative limits both stand for the default of 100.
  EXPECT_EQ(Search(q, 0).size(), 100u);
  EXPECT_EQ(Search(q, -5).size(), 100u);
  EXPECT_EQ(Search(q, 3).size(), 3u);
  EXPECT_EQ(Search(q, 149).size(), 149u);
  EXPECT_EQ(Search(q, 1000).size(), 150u);
  MemoryVectorTransaction t(db);
  Vectors v(t);
  // The cursor takes 0 literally and ends at once; the default of 100 applies only in
  // VectorsSearchSimilar.
  auto cursor = v.GetSimilar(q, 0, std::nullopt);
  EXPECT_EQ(cursor.Next(), nullptr);
}

TEST_F(VectorIndexTest, WithinOneCentroidTheOrderIsExact) {
  std::mt19937_64 rng(5);
  std::map<Bytes, std::vector<double>> live;
  std::vector<VectorPair> pairs;
  for (int i = 0; i < 100; ++i) {
    pairs.push_back({ExtId(i), RandomUnit(rng, 8)});
    live[pairs.back().first] = pairs.back().second;
  }
  // With 100 leaves at a limit of 100 no split occurs. The search then visits a single centroid,
  // so its order can be compared with the brute force.
  Insert(pairs);
  for (int q = 0; q < 5; ++q) {
    const std::vector<double> query = RandomUnit(rng, 8);
    EXPECT_EQ(Search(query, 100), ExactOrder(live, query));
  }
}

TEST_F(VectorIndexTest, LeavesAtOneDistanceAreAllFoundOlderFirst) {
  Insert({{Text("older"), {0.6, 0.8}}});
  // Inserted by a second call, so this leaf has the higher node id, which decides the order when
  // the distances are equal.
  Insert({{Text("newer"), {0.6, 0.8}}});
  EXPECT_EQ(Search({1, 0}, 10), (std::vector<Bytes>{Text("older"), Text("newer")}));
}

TEST_F(VectorIndexTest, CentroidsAtOneDistanceAreBothWalked) {
  // Two groups of identical vectors: the split's centroids are exactly the two axes, and a
  // query on the diagonal is equally far from both.
  std::vector<VectorPair> pairs;
  // Even numbers go to axis 0 and odd ones to axis 1, 26 and 25 leaves. The 51st goes over the
  // limit of 50 and causes the split.
  for (int i = 0; i < 51; ++i) pairs.push_back({ExtId(i), Axis(2, static_cast<size_t>(i % 2))});
  Insert(pairs, 50);
  DecodedIndex d = Decoded();
  ASSERT_EQ(d.Entry()->ChildNodes.size(), 2u);
  const double h = std::sqrt(0.5);
  // The query has dot product h with both axes. A walk that kept one centroid per distance would
  // return just 26 or 25 leaves.
  EXPECT_EQ(Search({h, h}, 100).size(), 51u);
}

TEST_F(VectorIndexTest, ExcludedIdsAreSkippedUncounted) {
  std::vector<VectorPair> pairs;
  for (int i = 0; i < 10; ++i) {
    // The dot product with the query is cos(0.1 * i), which falls as i grows, so the ids come back
    // in numeric order.
    const double a = 0.1 * i;
    pairs.push_back({ExtId(i), {std::cos(a), std::sin(a)}});
  }
  Insert(pairs);
  EXPECT_EQ(Search({1, 0}, 3), (std::vector<Bytes>{ExtId(0), ExtId(1), ExtId(2)}));
  // Still three results: ids 3 and 4 move up, since a skipped id does not count towards the limit.
  EXPECT_EQ(Search({1, 0}, 3, std::set<Bytes>{ExtId(0), ExtId(2)}),
            (std::vector<Bytes>{ExtId(1), ExtId(3), ExtId(4)}));
}

TEST_F(VectorIndexTest, RemovedLeafStillListedIsNeverReturned) {
  std::mt19937_64 rng(6);
  std::vector<VectorPair> pairs;
  for (int i = 0; i < 10; ++i) pairs.push_back({ExtId(i), RandomUnit(rng, 4)});
  Insert(pairs);
  const VectorRecordMap before = db.committed;
  // Id 99 was never inserted, so it must be passed over without disturbing the other three.
  Remove({ExtId(2), ExtId(5), ExtId(7), ExtId(99)});
  DecodedIndex d = Decoded();
  ASSERT_TRUE(d.problems.empty()) << d.Problems();
  EXPECT_EQ(d.Entry()->ChildNodes.size(), 10u);  // the ids stay listed
  // The header stays byte for byte the same, so removal gives no node ids back for reuse.
  EXPECT_EQ(db.committed.at(Key({0x01})), before.at(Key({0x01})));
  std::vector<Bytes> found = Search(pairs[0].second, 100);
  EXPECT_EQ(
      std::set<Bytes>(found.begin(), found.end()),
      (std::set<Bytes>{ExtId(0), ExtId(1), ExtId(3), ExtId(4), ExtId(6), ExtId(8), ExtId(9)}));
  EXPECT_TRUE(Get({ExtId(2)}).empty());
  EXPECT_EQ(Get({ExtId(2), ExtId(3)}).size(), 1u);
}

// ---- one leaf per external id ----

TEST_F(VectorIndexTest, InsertOfAnExistingIdReplacesItsLeaf) {
  Insert({{Text("x"), {1, 0}}, {Text("y"), {0, 1}}});
  Insert({{Text("x"), {0.6, 0.8}}});
  EXPECT_EQ(Search({1, 0}, 10), (std::vector<Bytes>{Text("x"), Text("y")}));
  // Nodes 1 and 2 are the first leaves of x and y. The replacement is a new leaf with id 3, not
  // node 1 rewritten.
  EXPECT_EQ(Get({Text("x")}),
            (std::vector<std::pair<int64_t, std::vector<double>>>{{3, {0.6, 0.8}}}));
  DecodedIndex d = Decoded();
  ASSERT_TRUE(d.problems.empty()) << d.Problems();
  EXPECT_EQ(d.liveLeaves.size(), 2u);
  // Removes the new leaf; had the old one survived, x would turn up again in the search below.
  Remove({Text("x")});
  EXPECT_EQ(Search({1, 0}, 10), std::vector<Bytes>{Text("y")});
  EXPECT_TRUE(Get({Text("x")}).empty());
  // Twice in one call: the later pair wins.
  Insert({{Text("z"), {1, 0}}, {Text("z"), {0, 1}}});
  EXPECT_EQ(Get({Text("z")}).at(0).second, (std::vector<double>{0, 1}));
  // Only y and z are left, so the first z of the same call was replaced as well.
  EXPECT_EQ(Search({1, 0}, 10).size(), 2u);
  EXPECT_TRUE(Decoded().problems.empty()) << Decoded().Problems();
}

TEST_F(VectorIndexTest, IdInsertedTwiceAcrossASplit) {
  std::mt19937_64 rng(7);
  std::vector<VectorPair> pairs{{Text("dup"), RandomUnit(rng, 6)}};
  for (int i = 0; i < 80; ++i) pairs.push_back({ExtId(i), RandomUnit(rng, 6)});
  // The id to be repeated goes in first, so it is already stored when the 51st insert splits the
  // root.
  InsertEach(pairs, 50);
  ASSERT_NE(Decoded().header.EntryNodeId, 0);  // split, the older leaf may have moved
  const std::vector<double> second = RandomUnit(rng, 6);
  Insert({{Text("dup"), second}}, 50);
  DecodedIndex d = Decoded();
  ASSERT_TRUE(d.problems.empty()) << d.Problems();
  EXPECT_EQ(d.liveLeaves.at(Text("dup")), second);
  std::vector<Bytes> found = Search(second, 1000);
  // Counts on the vector rather than on a set, as a set would hide a second leaf of the same id.
  EXPECT_EQ(std::count(found.begin(), found.end(), Text("dup")), 1);
  EXPECT_EQ(found.size(), 81u);
  // An older leaf that had survived the replacement would show once the newer one is gone.
  Remove({Text("dup")});
  found = Search(second, 1000);
  EXPECT_EQ(std::count(found.begin(), found.end(), Text("dup")), 0);
  EXPECT_EQ(found.size(), 80u);
}

TEST_F(VectorIndexTest, ReplacedLeafStaysGoneWhenASplitFollowsInTheSameCall) {
  // The first leaf is far from the others, so a split that still counted it would part it
  // from them.
  std::vector<VectorPair> pairs{{ExtId(0), {-1, 0, 0, 0}}};
  // Together with id 0 this makes 50 leaves, the most the root holds without a split.
  for (int i = 1; i < 50; ++i) pairs.push_back({ExtId(i), {1, 0.01 * i, 0, 0}});
  Insert(pairs, 50);
  // The replacement leaves the old leaf listed until the split, which the second pair
  // brings; the split sees the live children only and lists nothing else.
  Insert({{ExtId(0), {1, 0, 0.5, 0}}, {ExtId(100), {1, 0, 0, 0.5}}}, 50);
  DecodedIndex d = Decoded();
  ASSERT_TRUE(d.problems.empty()) << d.Problems();
  EXPECT_NE(d.header.EntryNodeId, 0);
  // The 49 untouched leaves, the replaced id 0 and the new id 100.
  EXPECT_EQ(d.liveLeaves.size(), 51u);
  // DecodeIndex accepts listed ids that have no node, so a removed leaf still listed has to be
  // looked for here.
  for (const auto& [id, node] : d.nodes) {
    if (!node->HoldsVectors) continue;
    for (int64_t child : node->ChildNodes) EXPECT_TRUE(d.nodes.count(child)) << child;
  }
  EXPECT_EQ(Search({1, 0, 0, 0}, 100).size(), 51u);
}

// ---- large batches and identical vectors ----

TEST_F(VectorIndexTest, ThreeHundredIdenticalVectorsAreAllFoundOneLevelDeep) {
  std::vector<VectorPair> pairs;
  for (int i = 0; i < 300; ++i) pairs.push_back({ExtId(i), {0.6, 0.8, 0}});
  Insert(pairs);
  DecodedIndex d = Decoded();
  ASSERT_TRUE(d.problems.empty()) << d.Problems();
  // Identical vectors cannot be parted, so the root keeps 300 children, far above its limit of
  // 100.
  EXPECT_EQ(d.depth, 1u);
  EXPECT_EQ(d.header.EntryNodeId, 0);
  // Equal to the number of leaves: the failed splits took no ids.
  EXPECT_EQ(d.header.Id, 300);
  std::vector<Bytes> expected;
  for (int i = 0; i < 300; ++i) expected.push_back(ExtId(i));
  // All distances are equal, so the expected order is that of insertion.
  EXPECT_EQ(Search({0, 1, 0}, 300), expected);
  EXPECT_EQ(Search({0, 1, 0}, 7), std::vector<Bytes>(expected.begin(), expected.begin() + 7));

  // Inserted one by one, the same tree.
  MemoryVectorDb singles;
  // Failed splits draw random numbers too, so the second build needs a source in the same starting
  // state to repeat them.
  VectorRandom same(20240601);
  MemoryVectorTransaction t(singles);
  for (const auto& p : pairs) VectorsInsert(t, 100, same, std::vector<VectorPair>{p}, false);
  t.Commit();
  // Compares every stored byte, including child order, ids and centroid vectors.
  EXPECT_EQ(singles.committed, db.committed);
}

TEST_F(VectorIndexTest, OneBatchBuildsTheTreeOfSingleInserts) {
  constexpr int kCount = 10000;
  std::mt19937_64 rng(8);
  std::vector<VectorPair> pairs;
  for (int i = 0; i < kCount; ++i) pairs.push_back({ExtId(i), RandomUnit(rng, 4)});
  Insert(pairs, 100);
  DecodedIndex batch = Decoded();
  ASSERT_TRUE(batch.problems.empty()) << batch.Problems();
  EXPECT_EQ(batch.liveLeaves.size(), static_cast<size_t>(kCount));

  MemoryVectorDb singles;
  VectorRandom same(20240601);
  MemoryVectorTransaction t(singles);
  for (const auto& p : pairs) VectorsInsert(t, 100, same, std::vector<VectorPair>{p}, false);
  t.Commit();
  // The sizes come first because a mismatch prints two readable numbers. The full comparison below
  // uses EXPECT_TRUE, so a failure does not print both maps.
  EXPECT_EQ(singles.committed.size(), db.committed.size());
  EXPECT_TRUE(singles.committed == db.committed) << "the trees differ";
}

TEST_F(VectorIndexTest, SplitWithRemovedChildrenKeepsEveryLiveLeaf) {
  // 150 identical children under the root (every split attempt fails), 60 of them removed,
  // then one different vector forces a split while the root still lists the removed ids.
  std::vector<VectorPair> pairs;
  for (int i = 0; i < 150; ++i) pairs.push_back({ExtId(i), Axis(3, 0)});
  Insert(pairs, 50);
  ASSERT_EQ(Decoded().header.EntryNodeId, 0);
  std::mt19937_64 rng(9);
  std::vector<int> order(150);
  for (int i = 0; i < 150; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<Bytes> removed;
  std::set<Bytes> live{Text("other")};
  // Takes the first 60 of the shuffled numbers for removal and records the other 90 as live.
  for (size_t i = 0; i < 150; ++i)
    (i < 60 ? removed.push_back(ExtId(order[i])) : (void)live.insert(ExtId(order[i])));
  Remove(removed);
  // Confirms the starting point of the test: the root still lists the 60 removed leaves.
  ASSERT_EQ(Decoded().Entry()->ChildNodes.size(), 150u);

  Insert({{Text("other"), Axis(3, 1)}}, 50);
  DecodedIndex d = Decoded();
  ASSERT_TRUE(d.problems.empty()) << d.Problems();
  ASSERT_NE(d.header.EntryNodeId, 0);  // split
  EXPECT_EQ(d.depth, 2u);
  size_t listed = 0;
  for (int64_t c : d.Entry()->ChildNodes) listed += d.nodes.at(c)->ChildNodes.size();
  // 150 - 60 + 1 = 91. DecodeIndex would accept removed ids, so the listed children are counted
  // here.
  EXPECT_EQ(listed, 91u);  // the rewritten nodes list live children only
  std::vector<Bytes> found = Search(Axis(3, 0), 1000);
  EXPECT_EQ(std::set<Bytes>(found.begin(), found.end()), live);
  EXPECT_EQ(found.size(), 91u);
}

// ---- transactions ----

TEST_F(VectorIndexTest, RolledBackInsertLeavesNoRecordAndCommittedOneIsSeenByOthers) {
  {
    // The scope destroys the rolled-back transaction before the writer below opens.
    MemoryVectorTransaction t(db);
    VectorsInsert(t, 100, random, std::vector<VectorPair>{{Text("a"), {1, 0}}}, false);
    EXPECT_FALSE(t.Records().empty());
    t.Rollback();
    EXPECT_TRUE(t.Records().empty());
  }
  EXPECT_TRUE(db.committed.empty());
  MemoryVectorTransaction writer(db);
  VectorsInsert(writer, 100, random, std::vector<VectorPair>{{Text("b"), {1, 0}}}, false);
  // The writer reads its own insert; another transaction does not see it yet.
  auto own = std::shared_ptr<MemoryVectorTransaction>(&writer, [](auto*) {});
  EXPECT_EQ(*VectorsSearchSimilar(own, {1, 0}, 5, std::nullopt).begin(), Text("b"));
  // The helper opens its own transaction and finds nothing before the commit.
  EXPECT_TRUE(Search({1, 0}, 5).empty());
  writer.Commit();
  EXPECT_EQ(Search({1, 0}, 5), std::vector<Bytes>{Text("b")});
}

TEST_F(VectorIndexTest, DeferredFlagsIndexAtOnceAndDoIndexingDoesNothing) {
  MemoryVectorTransaction t(db);
  VectorsInsert(t, 100, random, std::vector<VectorPair>{{Text("a"), {1, 0}}}, true);
  // Taken after the insert with the deferred flag set; the leaf must already be in these records
  // for the later search to find it.
  const VectorRecordMap before = t.Records();
  VectorsDoIndexing(t, std::vector<int32_t>{1, 2, 3});
  EXPECT_EQ(t.Records(), before);
  t.Commit();
  EXPECT_EQ(Search({1, 0}, 5), std::vector<Bytes>{Text("a")});
}

TEST_F(VectorIndexTest, SearchIsLazy) {
  Insert({{Text("a"), {1, 0}}});
  auto t = std::make_shared<MemoryVectorTransaction>(db);
  auto seq = VectorsSearchSimilar(t, {1, 0}, 5, std::nullopt);
  auto gets = VectorsGetByExternalDocumentIDs(t, {Text("a")});
  // Building both sequences reads no record; the reads begin when begin() is called on them.
  EXPECT_EQ(t->selects, 0u);
  EXPECT_EQ(gets.begin()->first, 1);
  EXPECT_EQ(*seq.begin(), Text("a"));
  EXPECT_GT(t->selects, 0u);
}

// ---- bad input and damaged records ----

TEST_F(VectorIndexTest, BadVectorsRaiseBeforeAnythingIsWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<VectorPair> pairs;
  };
  // These run against an empty index. In two of them a good pair comes before the bad one, so the
  // whole batch has to be checked before the first write.
  const Case onEmpty[] = {
      {"not a number", {{Text("a"), {nan, 0}}}},
      {"infinite", {{Text("a"), {1, 0}}, {Text("b"), {inf, 0}}}},
      {"empty", {{Text("a"), {}}}},
      {"lengths differ in one call", {{Text("a"), {1, 0}}, {Text("b"), {1, 0, 0}}}},
  };
  for (const Case& c : onEmpty) {
    MemoryVectorTransaction t(db);
    EXPECT_THROW(VectorsInsert(t, 100, random, c.pairs, false), std::invalid_argument) << c.name;
    // Counts writes on the transaction itself, which shows a partial write even though nothing is
    // committed.
    EXPECT_EQ(t.inserts + t.removes, 0u) << c.name;
  }
  Insert({{Text("a"), {1, 0}}});
  // The stored vector has length 2, and new ones must match it. The last case must fail before the
  // old leaf of the same id is removed.
  const Case onStored[] = {
      {"shorter than stored", {{Text("b"), {1}}}},
      {"longer than stored", {{Text("b"), {1, 0, 0}}}},
      {"replacing with a bad vector", {{Text("a"), {nan, 1}}}},
  };
  for (const Case& c : onStored) {
    MemoryVectorTransaction t(db);
    EXPECT_THROW(VectorsInsert(t, 100, random, c.pairs, false), std::invalid_argument) << c.name;
    EXPECT_EQ(t.inserts + t.removes, 0u) << c.name;
  }
  // A query follows the same rules as a stored vector: finite numbers and the stored length.
  EXPECT_THROW(Search({nan, 0}, 5), std::invalid_argument);
  EXPECT_THROW(Search({1}, 5), std::invalid_argument);
  EXPECT_THROW(Search({1, 0, 0}, 5), std::invalid_argument);
  // The first leaf is still found, so the refused replacement did not cost it its place.
  EXPECT_EQ(Search({1, 0}, 5), std::vector<Bytes>{Text("a")});
}

TEST_F(VectorIndexTest, DamagedRecordsRaise) {
  std::mt19937_64 rng(10);
  std::vector<VectorPair> pairs;
  for (int i = 0; i < 60; ++i) pairs.push_back({ExtId(i), RandomUnit(rng, 4)});
  Insert(pairs, 50);  // split: root 61 over centroids 0 and 62
  // Kept as the undamaged state, so each case starts from it and shows one kind of damage alone.
  const VectorRecordMap good = db.committed;
  // Taken from the header, as the root's id depends on when the split happened.
  const int64_t rootId = Decoded().header.EntryNodeId;
  const Bytes root = VectorRecords::NodeKey(rootId);
  // Node 1 is the first leaf inserted, the one of ExtId(0), which the last check looks up.
  const Bytes leaf = VectorRecords::NodeKey(1);
  const Bytes plainRoot = *Compression::GZip_Decompress(good.at(root));

  struct Case {
    const char* name;
    std::function<void(VectorRecordMap&)> damage;
  };
  const Case cases[] = {
      {"node record not gzip",
       [&](VectorRecordMap& r) {
         r[root] = Key({1, 2, 3});
       }},
      {"node record cut short",
       [&](VectorRecordMap& r) {
         // Cut before compressing, so the gzip data itself is valid and the node decoder has to
         // notice the missing byte.
         r[root] = Compression::GZip_Compress(Bytes(plainRoot.begin(), plainRoot.end() - 1));
       }},
      {"stored vector missing",
       [&](VectorRecordMap& r) { r.erase(VectorRecords::StoredVectorKey(0)); }},
      {"stored vector not a multiple of 8",
       [&](VectorRecordMap& r) {
         // Three bytes do not make a whole double.
         r[VectorRecords::StoredVectorKey(0)] = Compression::GZip_Compress(Key({1, 2, 3}));
       }},
      {"entry node missing", [&](VectorRecordMap& r) { r.erase(root); }},
      {"child cycle",
       [&](VectorRecordMap& r) {
         // The loop below has put the good records back before this runs, so the nodes are read
         // undamaged from db.
         MemoryVectorTransaction t(db);
         Storage s(t);
         // Both children of the root list the root: every descent meets the cycle.
         for (int64_t id : s.GetNodeById(rootId)->ChildNodes) {
           auto n = s.GetNodeById(id);
           // Marks the centroid as a parent of centroids, so a descent follows its child list back
           // to the root.
           n->HoldsVectors = false;
           n->ChildNodes = {rootId};
           r[VectorRecords::NodeKey(id)] = Compression::GZip_Compress(n->EncodeWithoutVector());
         }
       }},
      {"header cut short", [&](VectorRecordMap& r) { r[Key({0x01})] = Key({0x02}); }},
  };
  for (const Case& c : cases) {
    db.committed = good;
    c.damage(db.committed);
    // Damaged records raise std::runtime_error, while bad arguments raise std::invalid_argument,
    // which is not derived from it; the two cases can be told apart.
    EXPECT_THROW(Search(pairs[0].second, 100), std::runtime_error) << c.name;
    MemoryVectorTransaction t(db);
    // The vector and its length are valid, so an error can only come from the records read on the
    // way down.
    EXPECT_THROW(
        VectorsInsert(t, 50, random, std::vector<VectorPair>{{Text("n"), pairs[0].second}}, false),
        std::runtime_error)
        << c.name;
  }
  db.committed = good;
  // Three bytes where the node id takes eight.
  db.committed[VectorRecords::ExternalIdKey(ExtId(3))] = Key({0x80, 0, 1});
  EXPECT_THROW(Get({ExtId(3)}), std::runtime_error);
  db.committed = good;
  // A lookup goes from the external-id record straight to the leaf, so it needs damage of its own;
  // the cases above damage the header, the root or a centroid.
  db.committed[leaf] = Compression::GZip_Compress(Key({0x00, 0x00}));
  EXPECT_THROW(Get({ExtId(0)}), std::runtime_error);
}

}  // namespace
}  // namespace quarnel::test
