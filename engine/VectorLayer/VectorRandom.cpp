/*
 * Draws bounded indexes and unit fractions from a seeded 64-bit Mersenne Twister.
 */
#include "VectorLayer/VectorRandom.h"

#include <cassert>

namespace quarnel::VectorLayer {

namespace {
__extension__ typedef unsigned __int128 uint128;
}

VectorRandom VectorRandom::FromEntropy() {
  std::random_device rd;
  return VectorRandom((uint64_t{rd()} << 32) ^ rd());
}

size_t VectorRandom::UniformIndex(size_t n) {
  assert(n > 0);
  // Multiply-shift with rejection of the biased low range (Lemire).
  const uint64_t range = n;
  uint128 m = static_cast<uint128>(engine_()) * range;
  uint64_t low = static_cast<uint64_t>(m);
  if (low < range) {
    // This is 2^64 mod range, which is below range, so the test above avoids the division when low
    // is at least range. For n = 3 it is 1: only low = 0 is redrawn.
    const uint64_t threshold = (0 - range) % range;
    while (low < threshold) {
      m = static_cast<uint128>(engine_()) * range;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<size_t>(m >> 64);
}

// The top 53 bits fit a double exactly, so 1 is never reached.
double VectorRandom::UniformUnit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

}  // namespace quarnel::VectorLayer
