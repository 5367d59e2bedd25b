// k-means over lists of vectors, in two forms.
//
// The self-seeded form picks its k starting centroids by k-means++ from a random source
// the caller owns (VectorRandom), so a fixed seed replays; the vector index splits an
// over-full centroid with it. The prototype-seeded form starts from centroids the caller
// gives. Both run at most 100 passes: assign every item, in order, to the centroid at the
// least distance 1 - item.centroid (strictly less, so ties go to the lower index and a
// distance that is not a number never wins), then move every centroid to the mean of its
// members (all zeros without members); a pass that moves no centroid ends the run.
//
// Stateless, any thread (the random source excepted). Items of different lengths, or a
// centroid shorter than an item, throw std::invalid_argument; nothing is returned then.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "VectorLayer/VectorMath.h"
#include "VectorLayer/VectorRandom.h"

namespace quarnel::VectorLayer {

class Clustering {
 public:
  static constexpr int MaxPasses = 100;

  struct Cluster {
    std::vector<double> centroid;    // the mean of its members
    std::vector<int32_t> positions;  // ascending item positions
  };
  using DistanceFunction = double (*)(VectorView, VectorView);

  // Cluster index (0 .. k - 1) -> centroid and members. Empty for k <= 0 or no items.
  static std::map<int32_t, Cluster> KMeansCluster(std::span<const VectorView> data, int32_t k,
                                                  VectorRandom& random);
  static std::map<int32_t, Cluster> KMeansCluster(const std::vector<std::vector<double>>& data,
                                                  int32_t k, VectorRandom& random);

  // Prototype index -> ascending member positions of the last pass; every index present.
  // Empty when either list is empty.
  static std::map<int32_t, std::vector<int32_t>> KMeansCluster(
      std::span<const VectorView> centroids, std::span<const VectorView> data);
  static std::map<int32_t, std::vector<int32_t>> KMeansCluster(
      const std::vector<std::vector<double>>& centroids,
      const std::vector<std::vector<double>>& data);

  // k seeds taken from `data` (views of its items), in the order chosen: the first uniform,
  // each next one with probability proportional to the squared least distance to the seeds
  // so far; when all those are 0 the item at position 0. Seeds may repeat; k may exceed n.
  static std::vector<VectorView> InitializeCentroidsKMeansPlusPlus(std::span<const VectorView> data,
                                                                   int32_t k,
                                                                   DistanceFunction distance,
                                                                   VectorRandom& random);

  // Same length and every element compares equal (so NaN never does).
  static bool ArraysEqual(VectorView arr1, VectorView arr2);

 private:
  static std::vector<VectorView> Views(const std::vector<std::vector<double>>& vectors);
  // The passes shared by both forms; centroids move in place, members of the last pass
  // are returned per cluster.
  static std::vector<std::vector<int32_t>> RunPasses(std::span<const VectorView> data,
                                                     std::vector<std::vector<double>>& centroids);
};

}  // namespace quarnel::VectorLayer
