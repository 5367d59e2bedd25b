/*
 * Groups vectors by repeated assignment to the nearest centroid and moving of centroids to the
 * mean of their members. Both public forms check their input, copy the starting centroids into
 * vectors of their own and hand them to RunPasses; they differ in where the start comes from and
 * in whether the final centroids are returned. Items are referred to by position and are never
 * copied or changed. The overloads taking nested vectors only build views and forward.
 */
#include "VectorLayer/Clustering.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quarnel::VectorLayer {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

void RequireOneLength(std::span<const VectorView> data) {
  for (const VectorView& item : data)
    if (item.size() != data.front().size())
      throw std::invalid_argument("Clustering: the items differ in length");
}

// The cluster with the least distance, strictly less from the largest double: equal
// distances go to the lower index, and with only NaN distances the item goes to 0.
size_t Nearest(VectorView item, const std::vector<std::vector<double>>& centroids) {
  size_t best = 0;
  double bestDistance = kLargest;
  for (size_t c = 0; c < centroids.size(); ++c) {
    const double d = VectorMath::Distance_SIMDForUnits(item, centroids[c]);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

std::vector<double> Mean(std::span<const VectorView> data, const std::vector<int32_t>& members,
                         size_t length) {
  std::vector<double> sum(length, 0.0);
  // Avoids dividing by zero. A centroid of zeros has distance 1 from every finite item, so the
  // cluster can win members again when all other distances are above 1.
  if (members.empty()) return sum;
  for (int32_t position : members) {
    const VectorView item = data[static_cast<size_t>(position)];
    for (size_t j = 0; j < length; ++j) sum[j] += item[j];
  }
  const double count = static_cast<double>(members.size());
  for (double& v : sum) v = v / count;
  return sum;
}

}  // namespace

// The views refer to the vectors passed in, which must stay alive and unchanged in size while the
// views are used.
std::vector<VectorView> Clustering::Views(const std::vector<std::vector<double>>& vectors) {
  return std::vector<VectorView>(vectors.begin(), vectors.end());
}

// Draws one index and then one unit number for each further seed, even when all weights are 0, so
// the number of draws depends only on k. Each round measures every item against all seeds so far:
// 100 items and k = 4 take 100 * (1 + 2 + 3) = 600 distance calls.
std::vector<VectorView> Clustering::InitializeCentroidsKMeansPlusPlus(
    std::span<const VectorView> data, int32_t k, DistanceFunction distance, VectorRandom& random) {
  std::vector<VectorView> seeds;
  if (k <= 0 || data.empty()) return seeds;
  seeds.reserve(static_cast<size_t>(k));
  seeds.push_back(data[random.UniformIndex(data.size())]);
  std::vector<double> squared(data.size());
  while (seeds.size() < static_cast<size_t>(k)) {
    double sum = 0;
    for (size_t i = 0; i < data.size(); ++i) {
      double least = kLargest;
      for (const VectorView& seed : seeds) {
        const double d = distance(data[i], seed);
        if (d < least) least = d;
      }
      squared[i] = least * least;
      sum += least * least;
    }
    // Picks an item by its share of the sum. With squares 0, 1, 3 and a draw of 0.5 the target is
    // 2; the running total goes 0, 1, 4, so item 2 is chosen.
    const double target = sum * random.UniformUnit();
    // The running total ends at exactly `sum`, so some item reaches any target below it;
    // a target that is not a number (an infinite sum times 0) falls back to item 0.
    size_t chosen = 0;
    double running = 0;
    for (size_t i = 0; i < data.size(); ++i) {
      running += squared[i];
      if (running >= target) {
        chosen = i;
        break;
      }
    }
    seeds.push_back(data[chosen]);
  }
  return seeds;
}

// Needs at least one item, which both callers ensure. Take items (1,0), (0.8,0.6), (0,1) and
// centroids (1,0), (0,1). The second item has distances 0.2 and 0.4 and joins cluster 0, whose
// centroid moves to (0.9,0.3). The next pass assigns the same members, no mean changes, and the
// run ends.
std::vector<std::vector<int32_t>> Clustering::RunPasses(
    std::span<const VectorView> data, std::vector<std::vector<double>>& centroids) {
  const size_t length = data.front().size();
  std::vector<std::vector<int32_t>> members(centroids.size());
  for (int pass = 0; pass < MaxPasses; ++pass) {
    for (auto& m : members) m.clear();
    // All items are assigned before any centroid moves, so the order of the moves below does not
    // matter. Going through the items in order keeps each member list ascending.
    for (size_t i = 0; i < data.size(); ++i)
      members[Nearest(data[i], centroids)].push_back(static_cast<int32_t>(i));
    bool changed = false;
    for (size_t c = 0; c < centroids.size(); ++c) {
      std::vector<double> mean = Mean(data, members[c], length);
      // The comparison is exact, without a tolerance. A mean containing NaN never equals its old
      // value, so such a run goes on to the pass limit.
      if (!ArraysEqual(mean, centroids[c])) {
        centroids[c] = std::move(mean);
        changed = true;
      }
    }
    if (!changed) break;
  }
  // If the pass limit ended the run, the centroids have moved once more since these members were
  // assigned; they are still the means of these members.
  return members;
}

std::map<int32_t, Clustering::Cluster> Clustering::KMeansCluster(std::span<const VectorView> data,
                                                                 int32_t k, VectorRandom& random) {
  std::map<int32_t, Cluster> result;
  if (k <= 0 || data.empty()) return result;
  RequireOneLength(data);
  // Seeds are views of the items, so they are copied before the passes move them. When two seeds
  // are equal, ties leave the higher one without items in the first pass and its centroid becomes
  // zeros; its index still appears in the result.
  std::vector<std::vector<double>> centroids;
  for (const VectorView& seed :
       InitializeCentroidsKMeansPlusPlus(data, k, &VectorMath::Distance_SIMDForUnits, random))
    centroids.emplace_back(seed.begin(), seed.end());
  std::vector<std::vector<int32_t>> members = RunPasses(data, centroids);
  for (size_t c = 0; c < centroids.size(); ++c)
    result.emplace(static_cast<int32_t>(c),
                   Cluster{std::move(centroids[c]), std::move(members[c])});
  return result;
}

std::map<int32_t, Clustering::Cluster> Clustering::KMeansCluster(
    const std::vector<std::vector<double>>& data, int32_t k, VectorRandom& random) {
  const std::vector<VectorView> views = Views(data);
  return KMeansCluster(std::span<const VectorView>(views), k, random);
}

std::map<int32_t, std::vector<int32_t>> Clustering::KMeansCluster(
    std::span<const VectorView> centroids, std::span<const VectorView> data) {
  std::map<int32_t, std::vector<int32_t>> result;
  if (centroids.empty() || data.empty()) return result;
  RequireOneLength(data);
  // The passes work on copies, so the caller's prototypes keep their values; the moved centroids
  // are dropped and only the member lists are returned.
  std::vector<std::vector<double>> moving;
  for (const VectorView& c : centroids) moving.emplace_back(c.begin(), c.end());
  std::vector<std::vector<int32_t>> members = RunPasses(data, moving);
  for (size_t c = 0; c < members.size(); ++c)
    result.emplace(static_cast<int32_t>(c), std::move(members[c]));
  return result;
}

std::map<int32_t, std::vector<int32_t>> Clustering::KMeansCluster(
    const std::vector<std::vector<double>>& centroids,
    const std::vector<std::vector<double>>& data) {
  const std::vector<VectorView> c = Views(centroids);
  const std::vector<VectorView> d = Views(data);
  return KMeansCluster(std::span<const VectorView>(c), std::span<const VectorView>(d));
}

bool Clustering::ArraysEqual(VectorView arr1, VectorView arr2) {
  if (arr1.size() != arr2.size()) return false;
  for (size_t i = 0; i < arr1.size(); ++i)
    if (!(arr1[i] == arr2[i])) return false;
  return true;
}

}  // namespace quarnel::VectorLayer
