// MurmurHash3 (x86, 32-bit) digests of byte arrays and fingerprints of four seeded digests.
// Pure functions: any thread, never block, never throw.
#pragma once

#include <cstdint>

#include "quarnel/Bytes.h"

namespace quarnel {

class MurMurHash {
 public:
  MurMurHash() = delete;

  // The published MurmurHash3 x86 32-bit digest of `data` with `seed`.
  static uint32_t MurmurHash3(ByteSpan data, uint32_t seed);
  // Digest with seed 42 in the upper 32 bits, digest with seed 37 in the lower.
  static uint64_t MixedMurMurHash3_64(ByteSpan data);
  // 16 bytes: MixedMurMurHash3_64 big-endian, then seeds 26 (upper) and 7 (lower) the same way.
  static Bytes MixedMurMurHash3_128(ByteSpan data);

  static constexpr uint32_t rotl32(uint32_t x, uint8_t r) {
    r &= 31;
    return r == 0 ? x : (x << r) | (x >> (32 - r));
  }
  // The finalisation mix: spreads every input bit over the whole digest.
  static constexpr uint32_t fmix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
  }
};

}  // namespace quarnel
