/*
 * Tests the Bloom filter from its sizing arithmetic up to its behaviour with random data. The
 * first tests pin the static helpers: bit count, hash function count and the secondary hashes. The
 * next ones pin construction errors and the mapping from two hashes to a bit index. The last ones
 * run Add and Contains together, checking that added items are found and that false positives stay
 * rare.
 */
#include "Utils/Containers/BloomFilter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>

namespace quarnel {
namespace {

TEST(BloomFilter, SizingFollowsCapacityAndErrorRate) {
  struct Case {
    int32_t capacity;
    float errorRate;
    int32_t m;
    int32_t k;
  };
  // The expected values agree with the usual formulas m = ceil(n * -ln p / (ln 2)^2) and k =
  // round(ln 2 * m / n). For 1000 at 0.01, m is 9585.06 rounded up to 9586, and k is 0.693 * 9.586
  // = 6.64, rounded to 7.
  const Case cases[] = {
      {1000, 0.01f, 9586, 7},
      {1000, 1.0f / 1000, 14378, 10},
      {1, 0.5f, 2, 1},
      {100, 0.1f, 480, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + " at " + std::to_string(c.errorRate));
    EXPECT_EQ(BloomFilter::bestM(c.capacity, c.errorRate), c.m);
    EXPECT_EQ(BloomFilter::bestK(c.capacity, c.errorRate), c.k);
  }
  EXPECT_FLOAT_EQ(BloomFilter::bestErrorRate(1000), 0.001f);

  BloomFilter::Filter<std::string> fractional(1000, 0.01f);
  EXPECT_EQ(fractional.BitCount(), 9586);
  EXPECT_EQ(fractional.HashFunctionCount(), 7);
  // With no rate given, the filter takes 1/capacity, so 1000 items must give the same sizes as the
  // 1/1000 row above.
  BloomFilter::Filter<int32_t> byDefault(1000);
  EXPECT_EQ(byDefault.BitCount(), 14378);
  EXPECT_EQ(byDefault.HashFunctionCount(), 10);
}

TEST(BloomFilter, BuiltInSecondaryHashesMatchTheirVectors) {
  EXPECT_EQ(BloomFilter::hashString("abc"), -317513893);
  EXPECT_EQ(BloomFilter::hashString(""), 0);
  EXPECT_EQ(BloomFilter::hashInt32(1), 316017654);
  EXPECT_EQ(BloomFilter::hashInt32(0), -895235421);
  // Texts hash by UTF-16 code units: a character outside the BMP counts as its two halves.
  EXPECT_NE(BloomFilter::hashString("\xF0\x9F\x98\x80"), BloomFilter::hashString("\xEF\xBF\xBD"));
}

TEST(BloomFilter, ConstructionRejectsBadArgumentsInOrder) {
  using Filter = BloomFilter::Filter<std::string>;
  struct Case {
    const char* name;
    std::function<void()> build;
    std::string param;
    std::string message;
  };
  const std::string tooLarge =
      "The provided capacity and errorRate values would result in an array of length > "
      "int.MaxValue. Please reduce either of these values. ";
  // The row with two bad arguments fixes the order of the checks: capacity is reported before the
  // rate. An explicit m of 0 gets the same message as an overflowing one.
  const Case cases[] = {
      {"capacity 0", [] { Filter f(0); }, "capacity", "capacity must be > 0"},
      {"capacity negative, bad rate too", [] { Filter f(-5, 2.0f); }, "capacity",
       "capacity must be > 0"},
      {"rate 1", [] { Filter f(10, 1.0f); }, "errorRate",
       "errorRate must be between 0 and 1, exclusive. Was 1"},
      {"rate 0", [] { Filter f(10, 0.0f); }, "errorRate",
       "errorRate must be between 0 and 1, exclusive. Was 0"},
      {"rate negative", [] { Filter f(10, -0.5f); }, "errorRate",
       "errorRate must be between 0 and 1, exclusive. Was -0.5"},
      {"too many bits", [] { Filter f(std::numeric_limits<int32_t>::max(), 1e-30f); }, "m",
       tooLarge + "Capacity: 2147483647, Error rate: 1e-30"},
      {"explicit m of 0", [] { Filter f(10, 0.5f, nullptr, 0, 1); }, "m",
       tooLarge + "Capacity: 10, Error rate: 0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.build();
      ADD_FAILURE() << "no error";
    } catch (const ArgumentOutOfRangeException& e) {
      EXPECT_EQ(e.ParamName(), c.param);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

struct Point {
  int x;
  int y;
  bool operator==(const Point&) const = default;
};

}  // namespace
}  // namespace quarnel

// A specialization of std::hash can't be declared inside quarnel, so both namespaces are closed
// here and reopened below. Having it doesn't spare the caller from passing a hash function, as the
// next test shows.
template <>
struct std::hash<quarnel::Point> {
  size_t operator()(const quarnel::Point& p) const noexcept {
    return std::hash<int>{}(p.x * 31 + p.y);
  }
};

namespace quarnel {
namespace {

TEST(BloomFilter, OtherItemTypesNeedAHashFunction) {
  try {
    BloomFilter::Filter<Point> f(100);
    ADD_FAILURE() << "no error";
  } catch (const ArgumentNullException& e) {
    EXPECT_EQ(e.ParamName(), "hashFunction");
    EXPECT_EQ(std::string(e.what()),
              "Please provide a hash function for your type T, when T is not a string or int.");
  }
  BloomFilter::Filter<Point> f(100, [](const Point& p) { return p.y * 7919 + p.x; });
  // This can't fail by chance: a new filter has no bits set, so no false positive is possible.
  EXPECT_FALSE(f.Contains({1, 2}));
  f.Add({1, 2});
  EXPECT_TRUE(f.Contains({1, 2}));
}

TEST(BloomFilter, BitIndexWrapsAndStaysInsideTheArray) {
  BloomFilter::Filter<int32_t> f(10, 0.5f, nullptr, 100, 3);
  struct Case {
    int32_t primary, secondary, i, bit;
  };
  const Case cases[] = {
      {5, 7, 0, 5},
      {5, 7, 2, 19},
      {-5, 7, 0, 5},  // the remainder keeps the dividend's sign; the index is its magnitude
      {-250, 1, 0, 50},
      {std::numeric_limits<int32_t>::max(), 1, 1, 48},   // wraps to INT32_MIN: -2147483648 rem 100
      {std::numeric_limits<int32_t>::min(), -1, 1, 47},  // wraps to INT32_MAX
      {0, std::numeric_limits<int32_t>::min(), 3, 48},
  };
  // The index is the magnitude of (primary + i * secondary) rem 100, with 32-bit wraparound before
  // the remainder. In the last row 3 * INT32_MIN wraps back to INT32_MIN, whose remainder is -48,
  // giving bit 48.
  for (const auto& c : cases) {
    EXPECT_EQ(f.computeHash(c.primary, c.secondary, c.i), c.bit)
        << c.primary << " + " << c.i << " * " << c.secondary;
  }
}

TEST(BloomFilter, NewFilterIsEmptyAndZeroHashesContainEverything) {
  BloomFilter::Filter<std::string> f(50);
  EXPECT_EQ(f.Truthiness(), 0.0);
  EXPECT_EQ(f.trueBits(), 0);
  for (const char* s : {"", "a", "abc", "long text"}) EXPECT_FALSE(f.Contains(s));

  // With no hash functions there is no bit to find unset, so Contains is true for an item that was
  // not added, and Add leaves the array untouched.
  BloomFilter::Filter<std::string> noHashes(50, 0.1f, nullptr, 64, 0);
  EXPECT_TRUE(noHashes.Contains("never added"));
  noHashes.Add("x");
  EXPECT_EQ(noHashes.trueBits(), 0);
}

// Random items against the set of added ones: never a false negative, set bits only grow, and
// with the sized error rate the false positives stay near it.
TEST(BloomFilter, AddedItemsAreAlwaysFoundAndFalsePositivesStayRare) {
  // The seed differs on each run; it is printed and traced so that a failing run can be repeated.
  const unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  BloomFilter::Filter<int32_t> ints(2000, 0.01f);
  BloomFilter::Filter<std::string> texts(2000, 0.01f);
  std::set<int32_t> addedInts;
  std::set<std::string> addedTexts;
  int lastBits = 0;
  // The loop counts distinct ints, since a repeated draw doesn't grow the set.
  while (addedInts.size() < 2000) {
    const auto v = static_cast<int32_t>(rng());
    ints.Add(v);
    addedInts.insert(v);
    const std::string t = "item-" + std::to_string(rng());
    texts.Add(t);
    addedTexts.insert(t);
    EXPECT_GE(ints.trueBits(), lastBits);
    lastBits = ints.trueBits();
  }
  for (int32_t v : addedInts) ASSERT_TRUE(ints.Contains(v)) << v;
  for (const auto& t : addedTexts) ASSERT_TRUE(texts.Contains(t)) << t;
  // A filter filled to its capacity should be about half set: 2000 items with 7 hashes in 19171
  // bits give 1 - e^(-14000/19171), about 0.52.
  EXPECT_GT(ints.Truthiness(), 0.3);
  EXPECT_LT(ints.Truthiness(), 0.7);

  int falseInts = 0, falseTexts = 0, probes = 0;
  while (probes < 20000) {
    const auto v = static_cast<int32_t>(rng());
    const std::string t = "probe-" + std::to_string(rng());
    // A probe that was really added would be a true positive, so it is skipped and doesn't count.
    if (addedInts.count(v) || addedTexts.count(t)) continue;
    ++probes;
    falseInts += ints.Contains(v);
    falseTexts += texts.Contains(t);
  }
  // Expected about 200 of 20000; the bound only catches a filter that does not work.
  EXPECT_LT(falseInts, 1000);
  EXPECT_LT(falseTexts, 1000);
}

}  // namespace
}  // namespace quarnel
