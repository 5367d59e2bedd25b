#include "Utils/Containers/BloomFilter.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "unicode/Utf.h"

namespace quarnel {

namespace {

std::string FloatText(float value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// A double that fits int32 as it is; anything else (too large, NaN) as -1, which the
// construction checks reject.
int32_t ToInt32OrInvalid(double value) {
  if (!(value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max())) {
    return -1;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t BloomFilter::bestM(int32_t capacity, float errorRate) {
  const double base = 1.0 / std::pow(2.0, std::log(2.0));
  const double bits =
      std::ceil(capacity * (std::log(static_cast<double>(errorRate)) / std::log(base)));
  return ToInt32OrInvalid(bits);
}

int32_t BloomFilter::bestK(int32_t capacity, float errorRate) {
  if (capacity <= 0) return 0;  // rejected by the construction checks before use
  // nearbyint rounds a tie to the even neighbour in the default rounding mode.
  return ToInt32OrInvalid(std::nearbyint(std::log(2.0) * bestM(capacity, errorRate) / capacity));
}

float BloomFilter::bestErrorRate(int32_t capacity) { return 1.0f / static_cast<float>(capacity); }

int32_t BloomFilter::hashInt32(int32_t input) {
  auto x = static_cast<uint32_t>(input);
  x = ~x + (x << 15);
  x ^= x >> 12;
  x += x << 2;
  x ^= x >> 4;
  x *= 2057;
  x ^= x >> 16;
  return static_cast<int32_t>(x);
}

int32_t BloomFilter::hashString(const std::string& input) {
  // Sums wrap as unsigned; the right shifts propagate the sign, as in signed 32-bit arithmetic.
  auto sar = [](uint32_t h, int n) { return static_cast<uint32_t>(static_cast<int32_t>(h) >> n); };
  uint32_t h = 0;
  for (char16_t c : utf::Utf8ToUtf16(input)) {
    h += c;
    h += h << 10;
    h ^= sar(h, 6);
  }
  h += h << 3;
  h ^= sar(h, 11);
  h += h << 15;
  return static_cast<int32_t>(h);
}

void BloomFilter::CheckArguments(int32_t capacity, float errorRate, int32_t m) {
  if (capacity <= 0) throw ArgumentOutOfRangeException("capacity", "capacity must be > 0");
  if (errorRate >= 1 || errorRate <= 0) {
    throw ArgumentOutOfRangeException(
        "errorRate", "errorRate must be between 0 and 1, exclusive. Was " + FloatText(errorRate));
  }
  if (m < 1) {
    throw ArgumentOutOfRangeException(
        "m",
        "The provided capacity and errorRate values would result in an array of length > "
        "int.MaxValue. Please reduce either of these values. Capacity: " +
            std::to_string(capacity) + ", Error rate: " + FloatText(errorRate));
  }
}

void BloomFilter::ThrowMissingHashFunction() {
  throw ArgumentNullException(
      "hashFunction",
      "Please provide a hash function for your type T, when T is not a string or int.");
}

}  // namespace quarnel
