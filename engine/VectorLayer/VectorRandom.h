// The pseudo-random source of the k-means++ seeding.
//
// The caller owns it and hands it to every operation that may split a centroid, so a
// fixed seed replays the same splits (tests, benchmarks) while the engine seeds one from
// the system's entropy. The draws are computed here from the raw 64-bit generator, not by
// the standard library's distributions, whose results differ between library vendors.
//
// Not thread-safe: one owner at a time (the engine keeps one per transaction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace quarnel::VectorLayer {

class VectorRandom {
 public:
  explicit VectorRandom(uint64_t seed) : engine_(seed) {}
  // Seeded from std::random_device: not reproducible.
  static VectorRandom FromEntropy();

  // Uniform in 0 .. n - 1; n must be above 0.
  size_t UniformIndex(size_t n);
  // Uniform in [0, 1), in steps of 2^-53.
  double UniformUnit();

 private:
  std::mt19937_64 engine_;
};

}  // namespace quarnel::VectorLayer
