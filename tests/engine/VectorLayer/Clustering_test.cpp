/*
 * Exercises k-means in its two forms: one picks its own seeds for a wanted number of clusters and
 * returns centroids with positions, the other starts from given prototypes and returns positions
 * alone. Small hand-made inputs fix the rules for ties, NaN, surplus clusters and unequal lengths.
 * Larger random data checks that a run can be replayed and that its result is a true partition
 * with matching means. Seeding and ArraysEqual are also called directly, since the clustering
 * results rest on them.
 */
#include "VectorLayer/Clustering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

namespace quarnel::VectorLayer {
namespace {

using Data = std::vector<std::vector<double>>;

// The seed fixes the whole data set. Components are drawn from -1 to 1 and then scaled to length
// 1, which the distance for unit vectors expects.
Data RandomUnitVectors(uint64_t seed, size_t n, size_t dim) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Data out;
  for (size_t i = 0; i < n; ++i) {
    std::vector<double> v(dim);
    double norm = 0;
    // norm gathers the sum of squares here; the root is taken only when dividing below.
    for (double& x : v) {
      x = u(rng);
      norm += x * x;
    }
    for (double& x : v) x /= std::sqrt(norm);
    out.push_back(v);
  }
  return out;
}

// Adds the members in list order and divides once at the end. Floating-point sums depend on that
// order, so another order could round differently from the centroid it is compared with.
std::vector<double> MeanOf(const Data& data, const std::vector<int32_t>& members, size_t dim) {
  std::vector<double> sum(dim, 0.0);
  for (int32_t p : members)
    for (size_t j = 0; j < dim; ++j) sum[j] += data[static_cast<size_t>(p)][j];
  // Without members the zero vector is returned, which also avoids 0/0.
  if (!members.empty())
    for (double& x : sum) x /= static_cast<double>(members.size());
  return sum;
}

TEST(Clustering, EmptyInputsGiveEmptyMaps) {
  VectorRandom random(1);
  const Data items{{1, 0}, {0, 1}};
  EXPECT_TRUE(Clustering::KMeansCluster(items, 0, random).empty());
  EXPECT_TRUE(Clustering::KMeansCluster(items, -3, random).empty());
  EXPECT_TRUE(Clustering::KMeansCluster(Data{}, 2, random).empty());
  EXPECT_TRUE(Clustering::KMeansCluster(Data{}, items).empty());  // prototypes, no items
  EXPECT_TRUE(Clustering::KMeansCluster(items, Data{}).empty());  // items, no prototypes
}

// Two items can fill at most two of the five clusters. The other three stay in the map with a zero
// centroid of the items' length, so callers can index every cluster.
TEST(Clustering, MoreClustersThanItemsLeavesSurplusEmptyWithZeroCentroids) {
  VectorRandom random(7);
  const Data items{{1, 0, 0}, {0, 1, 0}};
  auto result = Clustering::KMeansCluster(items, 5, random);
  ASSERT_EQ(result.size(), 5u);
  size_t nonEmpty = 0, members = 0;
  for (const auto& [index, cluster] : result) {
    EXPECT_EQ(cluster.centroid.size(), 3u);
    if (cluster.positions.empty()) {
      EXPECT_EQ(cluster.centroid, (std::vector<double>{0, 0, 0})) << index;
    } else {
      ++nonEmpty;
      members += cluster.positions.size();
    }
  }
  EXPECT_EQ(nonEmpty, 2u);
  EXPECT_EQ(members, 2u);
}

// After one item is the first seed its own weight is 0, so the second seed must be the other item.
// Which item gets index 0 depends on the random source, so the test asks only that the positions
// differ.
TEST(Clustering, TwoOrthogonalItemsFormOneClusterEach) {
  for (uint64_t seed = 0; seed < 8; ++seed) {
    VectorRandom random(seed);
    const Data items{{1, 0}, {0, 1}};
    auto result = Clustering::KMeansCluster(items, 2, random);
    ASSERT_EQ(result.size(), 2u);
    ASSERT_EQ(result[0].positions.size(), 1u) << seed;
    ASSERT_EQ(result[1].positions.size(), 1u) << seed;
    EXPECT_NE(result[0].positions[0], result[1].positions[0]);
    for (const auto& [index, cluster] : result)
      EXPECT_EQ(cluster.centroid, items[static_cast<size_t>(cluster.positions[0])]) << seed;
  }
}

TEST(Clustering, EqualDistancesGoToTheLowerIndex) {
  // Both prototypes are equally far from every item.
  const Data prototypes{{0, 1}, {0, 1}, {0, 1}};
  // The dot products are 0 for the first item and 0.5 for the second, the same with each
  // prototype, so the lowest index takes both.
  const Data items{{1, 0}, {0.5, 0.5}};
  auto result = Clustering::KMeansCluster(prototypes, items);
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0], (std::vector<int32_t>{0, 1}));
  EXPECT_TRUE(result[1].empty());
  EXPECT_TRUE(result[2].empty());
}

TEST(Clustering, PrototypesThatAreNotMeansStillReturnTheLastAssignment) {
  const Data prototypes{{1, 0}, {0, 1}, {-1, 0}};
  // Item 3 has dot products -0.2, 0.95 and 0.2 with the prototypes, so it goes to cluster 1. No
  // item is nearest to the third prototype, yet its empty entry stays in the result.
  const Data items{{0.9, 0.1}, {0.8, -0.2}, {0.1, 0.9}, {-0.2, 0.95}};
  auto result = Clustering::KMeansCluster(prototypes, items);
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0], (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(result[1], (std::vector<int32_t>{2, 3}));
  EXPECT_TRUE(result[2].empty());
}

TEST(Clustering, DistancesThatAreNotNumbersNeverWin) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Item 0 measures NaN to every prototype and goes to cluster 0.
  const Data prototypes{{1, 0}, {0, 1}};
  const Data items{{nan, 0}, {0.1, 0.9}};
  auto result = Clustering::KMeansCluster(prototypes, items);
  EXPECT_EQ(result[0], (std::vector<int32_t>{0}));
  EXPECT_EQ(result[1], (std::vector<int32_t>{1}));
  // A NaN prototype never wins against a number.
  const Data nanPrototype{{nan, nan}, {0, 1}};
  // Item 0 is at distance 1 from the second prototype and still goes there. A loop that started
  // from the first distance and asked for a smaller one would stay at cluster 0, because 1 < NaN
  // is false.
  auto second = Clustering::KMeansCluster(nanPrototype, Data{{1, 0}, {0, 1}});
  EXPECT_TRUE(second[0].empty());
  EXPECT_EQ(second[1], (std::vector<int32_t>{0, 1}));
}

TEST(Clustering, DifferentLengthsThrow) {
  VectorRandom random(3);
  EXPECT_THROW(Clustering::KMeansCluster(Data{{1, 0}, {1, 0, 0}}, 2, random),
               std::invalid_argument);
  // Here the prototype is the shorter one, so the dot product over the item's length would run
  // past its end.
  EXPECT_THROW(Clustering::KMeansCluster(Data{{1}}, Data{{1, 0}}), std::invalid_argument);
  // A longer prototype is fine: the dot product runs over the item's length.
  auto result = Clustering::KMeansCluster(Data{{1, 0, 5}}, Data{{1, 0}});
  EXPECT_EQ(result[0], (std::vector<int32_t>{0}));
}

TEST(Clustering, FixedSourceReplaysAndCentroidsAreMeans) {
  const Data items = RandomUnitVectors(42, 300, 16);
  // Two sources with one seed give the same draws, so the runs must agree in positions and
  // centroids.
  VectorRandom a(99), b(99);
  auto first = Clustering::KMeansCluster(items, 4, a);
  auto second = Clustering::KMeansCluster(items, 4, b);
  ASSERT_EQ(first.size(), 4u);
  std::vector<int> seen(items.size(), 0);
  for (const auto& [index, cluster] : first) {
    EXPECT_EQ(cluster.positions, second[index].positions);
    EXPECT_TRUE(Clustering::ArraysEqual(cluster.centroid, second[index].centroid));
    EXPECT_TRUE(std::is_sorted(cluster.positions.begin(), cluster.positions.end()));
    // The centroid must be the mean of the positions returned with it, not of those from an
    // earlier pass.
    EXPECT_TRUE(Clustering::ArraysEqual(cluster.centroid, MeanOf(items, cluster.positions, 16)));
    for (int32_t p : cluster.positions) ++seen[static_cast<size_t>(p)];
  }
  // A count of 0 would be a lost item and a count of 2 an item placed in two clusters.
  for (int count : seen) EXPECT_EQ(count, 1);
}

TEST(Clustering, SeedsAreItemsAndPreferFarOnes) {
  // Three groups of identical items: k-means++ gives a zero weight to items equal to a seed,
  // so three seeds come from three groups.
  Data items;
  for (int i = 0; i < 10; ++i) items.push_back({1, 0, 0});
  for (int i = 0; i < 10; ++i) items.push_back({0, 1, 0});
  for (int i = 0; i < 10; ++i) items.push_back({0, 0, 1});
  // The views point into items, so items must not grow or be freed while the views or the seeds
  // are in use.
  const std::vector<VectorView> views(items.begin(), items.end());
  for (uint64_t seed = 0; seed < 20; ++seed) {
    VectorRandom random(seed);
    auto seeds = Clustering::InitializeCentroidsKMeansPlusPlus(
        views, 3, &VectorMath::Distance_SIMDForUnits, random);
    ASSERT_EQ(seeds.size(), 3u);
    // Compares by value: two seeds from one group would collapse into one entry and leave fewer
    // than three.
    std::set<std::vector<double>> distinct;
    for (VectorView s : seeds) {
      // A seed is the item itself, not a copy.
      EXPECT_TRUE(std::any_of(views.begin(), views.end(),
                              [&](VectorView v) { return v.data() == s.data(); }));
      distinct.insert(std::vector<double>(s.begin(), s.end()));
    }
    EXPECT_EQ(distinct.size(), 3u) << seed;
  }
  // Once every item is a seed the weights are all 0: position 0 repeats.
  VectorRandom random(5);
  const Data two{{1, 0}, {0, 1}};
  const std::vector<VectorView> twoViews(two.begin(), two.end());
  // The first two seeds use up both items, so seeds 2 and 3 are the ones drawn with no weight
  // left.
  auto seeds = Clustering::InitializeCentroidsKMeansPlusPlus(
      twoViews, 4, &VectorMath::Distance_SIMDForUnits, random);
  ASSERT_EQ(seeds.size(), 4u);
  EXPECT_EQ(seeds[2].data(), two[0].data());
  EXPECT_EQ(seeds[3].data(), two[0].data());
}

// Any two seeds are equal here, so each item ties and the lower index takes all 150.
TEST(Clustering, IdenticalItemsMakeOneNonEmptyCluster) {
  const Data items(150, std::vector<double>{0.6, 0.8});
  VectorRandom random(11);
  auto result = Clustering::KMeansCluster(items, 2, random);
  EXPECT_EQ(result[0].positions.size(), 150u);
  EXPECT_TRUE(result[1].positions.empty());
}

// Follows the == of doubles: 0.0 equals -0.0 and NaN differs from itself. That second rule is what
// keeps a NaN centroid from counting as settled.
TEST(Clustering, ArraysEqualCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(Clustering::ArraysEqual(std::vector<double>{}, std::vector<double>{}));
  EXPECT_TRUE(Clustering::ArraysEqual(std::vector<double>{1, 2}, std::vector<double>{1, 2}));
  EXPECT_TRUE(Clustering::ArraysEqual(std::vector<double>{0.0}, std::vector<double>{-0.0}));
  EXPECT_FALSE(Clustering::ArraysEqual(std::vector<double>{1, 2}, std::vector<double>{1}));
  EXPECT_FALSE(Clustering::ArraysEqual(std::vector<double>{nan}, std::vector<double>{nan}));
}

TEST(Clustering, PassesStopAtTheLimitWhenCentroidsNeverSettle) {
  // A NaN item keeps its cluster's mean NaN, which never equals itself: every pass changes,
  // so the run ends at the 100th pass and still returns.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto result = Clustering::KMeansCluster(Data{{1, 0}}, Data{{nan, 0}, {1, 0}});
  EXPECT_EQ(result[0], (std::vector<int32_t>{0, 1}));
}

}  // namespace
}  // namespace quarnel::VectorLayer
