/*
 * Checks the growing byte buffer behind in-memory storage: how its capacity grows, where reads are
 * cut, and which writes are ignored or refused. Two sizes matter throughout: the end of the
 * written data, where appends go, and the capacity, which is never below it and which bounds
 * reads. The fixed cases pin down single rules, and a random run then compares the buffer with a
 * plain vector.
 */
#include "Storage/MemoryStorage.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace quarnel {
namespace {

using Strategy = MemoryStorage::eMemoryExpandStartegy;

TEST(MemoryStorage, GrowthFollowsTheStrategy) {
  // Capacity grows in whole steps until the write fits: 1024 + 2 * 102400 = 205824 holds 200000
  // bytes, and doubling goes 16, 32, 64, 128 for 100 bytes. In the last case the write ends at 31,
  // so 8 needs three steps of 10.
  struct Case {
    int64_t initial, step;
    Strategy strategy;
    int64_t offset, length, capacity;
  } cases[] = {
      {1024, 102'400, Strategy::FIXED_LENGTH_INCREASE, 0, 200'000, 205'824},
      {1024, 102'400, Strategy::FIXED_LENGTH_INCREASE, 0, 103'424, 103'424},  // exactly one step
      {16, 0, Strategy::MULTIPLY_CAPACITY_BY_2, 0, 100, 128},
      {16, 0, Strategy::MULTIPLY_CAPACITY_BY_2, 0, 32, 32},
      {16, 0, Strategy::MULTIPLY_CAPACITY_BY_2, 0, 16, 16},  // fits: no growth
      {0, 0, Strategy::FIXED_LENGTH_INCREASE, 0, 5, 5},       // capacity raised to 5
      {0, 0, Strategy::FIXED_LENGTH_INCREASE, 0, 6, 10},      // step raised to 5
      {8, 10, Strategy::FIXED_LENGTH_INCREASE, 30, 1, 38},    // write past the end
  };
  for (const auto& c : cases) {
    MemoryStorage m(c.initial, c.step, c.strategy);
    m.Write_ByOffset(c.offset, Bytes(static_cast<size_t>(c.length), 7));
    EXPECT_EQ(m.MemorySize(), c.capacity) << c.initial << " " << c.length;
    EXPECT_EQ(m.Eof(), c.offset + c.length);
  }
}

TEST(MemoryStorage, ReadIsCutAtCapacityNotAtEof) {
  MemoryStorage m(16, 16, Strategy::FIXED_LENGTH_INCREASE);
  m.Write_ToTheEnd(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(*m.Read(4, 10), (Bytes{5, 6, 7, 8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(*m.Read(10, 100), Bytes(6, 0));
  EXPECT_EQ(*m.Read(3, 0), Bytes{});
  // A start at the capacity or a negative argument gives no value at all, unlike the zero-length
  // read above, which gives an empty one.
  EXPECT_FALSE(m.Read(16, 1).has_value());
  EXPECT_FALSE(m.Read(-1, 1).has_value());
  EXPECT_FALSE(m.Read(0, -1).has_value());
}

TEST(MemoryStorage, EmptyAndNegativeWritesChangeNothing) {
  MemoryStorage m(8, 8, Strategy::FIXED_LENGTH_INCREASE);
  m.Write_ToTheEnd(Bytes{9, 9});
  EXPECT_EQ(m.Write_ToTheEnd(Bytes{}), 2);
  m.Write_ByOffset(0, Bytes{});
  // A negative offset is ignored without an error.
  m.Write_ByOffset(-1, Bytes{1});
  m.Writes_ByOffsets({});
  EXPECT_EQ(m.GetFullData(), (Bytes{9, 9}));
  EXPECT_EQ(m.Write_ToTheEnd(Bytes{1}), 2);
}

TEST(MemoryStorage, ClearKeepsOrDropsTheBuffer) {
  MemoryStorage m(8, 8, Strategy::FIXED_LENGTH_INCREASE);
  m.Write_ToTheEnd(Bytes(20, 3));
  m.Clear(false);
  EXPECT_EQ(m.Eof(), 0);
  // The 20 bytes had raised the capacity from 8 to 24 in two steps, and clearing without dropping
  // the buffer keeps it there.
  EXPECT_EQ(m.MemorySize(), 24);
  EXPECT_EQ((*m.Read(0, 2)), (Bytes{3, 3}));  // older bytes stay past EOF
  m.Clear(true);
  EXPECT_EQ(m.MemorySize(), 8);
  EXPECT_EQ((*m.Read(0, 8)), Bytes(8, 0));
  // Bytes 0 and 2 are not written and read as zero because the buffer was renewed just before.
  m.Writes_ByOffsets({{1, Bytes{4}}, {3, Bytes{5, 6}}});
  EXPECT_EQ(m.GetFullData(), (Bytes{0, 4, 0, 5, 6}));
}

TEST(MemoryStorage, HugeOffsetsAreRefusedWithoutChange) {
  MemoryStorage m(8, 8, Strategy::FIXED_LENGTH_INCREASE);
  m.Write_ToTheEnd(Bytes{1});
  // This end would overflow int64_t, while the next one fits the type but is far too large to
  // allocate. Both must throw before the end or the capacity changes.
  EXPECT_THROW(m.Write_ByOffset(INT64_MAX - 1, Bytes{1, 2, 3}), std::length_error);
  EXPECT_THROW(m.Write_ByOffset(int64_t{1} << 50, Bytes{1}), std::length_error);
  EXPECT_EQ(m.Eof(), 1);
  EXPECT_EQ(m.MemorySize(), 8);
}

// Random writes against a plain vector; both strategies.
TEST(MemoryStorage, MatchesAVectorModel) {
  for (auto strategy : {Strategy::FIXED_LENGTH_INCREASE, Strategy::MULTIPLY_CAPACITY_BY_2}) {
    uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // The small start and step make the buffer grow often during the run.
    MemoryStorage m(3, 7, strategy);
    Bytes model;
    for (int i = 0; i < 2000; ++i) {
      Bytes data(rng() % 40, static_cast<uint8_t>(rng()));
      int64_t at;
      if (rng() % 2) {
        at = m.Write_ToTheEnd(data);
        ASSERT_EQ(at, static_cast<int64_t>(model.size()));
      } else {
        // The offset may lie up to 9 bytes past the end, so some writes leave a gap that must read
        // as zeros.
        at = static_cast<int64_t>(rng() % (model.size() + 10));
        m.Write_ByOffset(at, data);
      }
      // Empty data must not extend the model, even at an offset past the end, because the storage
      // ignores such writes.
      if (!data.empty()) {
        if (model.size() < at + data.size()) model.resize(at + data.size(), 0);
        std::copy(data.begin(), data.end(), model.begin() + at);
      }
      ASSERT_EQ(m.Eof(), static_cast<int64_t>(model.size()));
      ASSERT_GE(m.MemorySize(), m.Eof());
    }
    EXPECT_EQ(m.GetFullData(), model);
    m.Dispose();
  }
}

}  // namespace
}  // namespace quarnel
