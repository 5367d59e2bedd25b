// An in-memory Bloom filter over items of any type.
//
// Sized from an expected item count and an acceptable false-positive rate. An item sets or
// tests k bits: bit i is |(primary + i * secondary) rem m|, where the primary hash is
// std::hash<T> of the item and the secondary hash is the filter's HashFunction (built in for
// std::string, hashed over its UTF-16 code units, and for int32_t). Contains never gives a
// false negative. Nothing is kept on disk.
//
// No lock: concurrent Add calls, or Add beside Contains, need outside synchronisation;
// Contains alone may run from many threads. Construction throws the argument errors below;
// Add and Contains never block or throw (beyond what the hash functions do).
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Exceptions/ArgumentExceptions.h"

namespace quarnel {

class BloomFilter {
 public:
  BloomFilter() = default;

  // Sizing and the built-in secondary hashes, shared by every Filter<T>.
  static int32_t bestM(int32_t capacity, float errorRate);
  static int32_t bestK(int32_t capacity, float errorRate);
  static float bestErrorRate(int32_t capacity);
  static int32_t hashInt32(int32_t input);
  static int32_t hashString(const std::string& input);
  // The errors of construction, checked in this order.
  static void CheckArguments(int32_t capacity, float errorRate, int32_t m);
  [[noreturn]] static void ThrowMissingHashFunction();

  template <typename T>
  class Filter {
   public:
    using HashFunction = std::function<int32_t(const T&)>;

    explicit Filter(int32_t capacity) : Filter(capacity, HashFunction{}) {}
    Filter(int32_t capacity, float errorRate) : Filter(capacity, errorRate, HashFunction{}) {}
    Filter(int32_t capacity, HashFunction hashFunction)
        : Filter(capacity, bestErrorRate(capacity), std::move(hashFunction)) {}
    Filter(int32_t capacity, float errorRate, HashFunction hashFunction)
        : Filter(capacity, errorRate, std::move(hashFunction), bestM(capacity, errorRate),
                 bestK(capacity, errorRate)) {}
    Filter(int32_t capacity, float errorRate, HashFunction hashFunction, int32_t m, int32_t k) {
      CheckArguments(capacity, errorRate, m);
      if (hashFunction) {
        getHashSecondary = std::move(hashFunction);
      } else if constexpr (std::is_same_v<T, std::string>) {
        getHashSecondary = [](const std::string& s) { return hashString(s); };
      } else if constexpr (std::is_same_v<T, int32_t>) {
        getHashSecondary = [](const int32_t& v) { return hashInt32(v); };
      } else {
        ThrowMissingHashFunction();
      }
      hashFunctionCount = k;
      bitCount_ = m;
      hashBits.assign((static_cast<size_t>(m) + 63) / 64, 0);
    }

    void Add(const T& item) {
      const int32_t primary = PrimaryHash(item);
      const int32_t secondary = getHashSecondary(item);
      for (int32_t i = 0; i < hashFunctionCount; ++i) {
        const int32_t bit = computeHash(primary, secondary, i);
        hashBits[bit >> 6] |= uint64_t{1} << (bit & 63);
      }
    }

    // True when every bit of the item is set (maybe a false positive); false: never added.
    bool Contains(const T& item) const {
      const int32_t primary = PrimaryHash(item);
      const int32_t secondary = getHashSecondary(item);
      for (int32_t i = 0; i < hashFunctionCount; ++i) {
        const int32_t bit = computeHash(primary, secondary, i);
        if ((hashBits[bit >> 6] & (uint64_t{1} << (bit & 63))) == 0) return false;
      }
      return true;
    }

    // The share of set bits.
    double Truthiness() const { return static_cast<double>(trueBits()) / bitCount_; }

    int32_t trueBits() const {
      int64_t n = 0;
      for (uint64_t w : hashBits) n += std::popcount(w);
      return static_cast<int32_t>(n);
    }

    // Bit index of the i-th hash, in 32-bit signed arithmetic with wrap-around.
    int32_t computeHash(int32_t primaryHash, int32_t secondaryHash, int32_t i) const {
      const auto sum =
          static_cast<int32_t>(static_cast<uint32_t>(primaryHash) +
                               static_cast<uint32_t>(i) * static_cast<uint32_t>(secondaryHash));
      const int32_t rem = sum % bitCount_;  // |rem| < m, so negating cannot overflow
      return rem < 0 ? -rem : rem;
    }

    int32_t HashFunctionCount() const { return hashFunctionCount; }
    int32_t BitCount() const { return bitCount_; }

   private:
    static int32_t PrimaryHash(const T& item) {
      return static_cast<int32_t>(static_cast<uint32_t>(std::hash<T>{}(item)));
    }

    int32_t hashFunctionCount = 0;
    int32_t bitCount_ = 0;
    std::vector<uint64_t> hashBits;  // m bits, 64 to a word
    HashFunction getHashSecondary;
  };
};

}  // namespace quarnel
