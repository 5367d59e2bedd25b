/*
 * These tests check a bitmap that stores document ids as bit positions, the merges of several
 * bitmaps, and the scans that hand out matching ids one by one. Fixed cases pin down growth,
 * bounds and stopping, and a seeded random test compares the merges and the AND scan with the same
 * operations on std::set.
 */
#include "TextSearch/WABI.h"

#include <gtest/gtest.h>

#include <random>

#include "support/engine/Seeds.h"

using quarnel::AndIdScan;
using quarnel::Bitmap;
using quarnel::Bytes;
using quarnel::OrIdScan;
using quarnel::WABI;

namespace {

// The bitmap is only as long as its ids made it, so bitmaps built here can differ in length, which
// the scans have to cope with.
Bitmap Of(std::initializer_list<int> ids) {
  WABI w;
  for (int id : ids) w.Add(id, true);
  return std::make_shared<const Bytes>(w.GetUncompressedByteArray());
}

// The scan is taken by value because Next moves it forward. The loop ends when no id is returned.
template <class Scan>
std::vector<uint32_t> Drain(Scan s) {
  std::vector<uint32_t> out;
  while (auto id = s.Next()) out.push_back(*id);
  return out;
}

TEST(WABI, AddGrowsContainsAndBounds) {
  WABI w;
  EXPECT_FALSE(w.Contains(5));
  w.Add(17, true);
  // Bit 17 lies in byte 17 / 8 = 2, so three bytes are needed.
  EXPECT_EQ(w.GetUncompressedByteArray().size(), 3u);
  EXPECT_TRUE(w.Contains(17));
  EXPECT_FALSE(w.Contains(16));
  // An id beyond the last byte is simply absent; asking for it does not grow the bitmap.
  EXPECT_FALSE(w.Contains(1000));
  EXPECT_THROW(w.Add(-1, true), std::out_of_range);
  // 2^31 is one more than the largest signed 32-bit value and is refused, as negative ids are.
  EXPECT_THROW(w.Add(int64_t{1} << 31, true), std::out_of_range);
  w.Resize(10);
  EXPECT_TRUE(w.Contains(17));
  EXPECT_EQ(w.GetUncompressedByteArray().size(), 10u);
}

TEST(WABI, IdScans) {
  // The common ids are 3, 9 and 17. The second bitmap has only three bytes, so 30 and 40 lie past
  // its end.
  const std::vector<Bitmap> all{Of({3, 9, 17, 30}), Of({3, 9, 17}), Of({1, 3, 9, 17, 40})};
  EXPECT_EQ(Drain(AndIdScan(all)), (std::vector<uint32_t>{17, 9, 3}));
  // The arguments are start, stop and descending. Both bounds are included, so 17 is still given,
  // and 3 falls below the start of 4.
  EXPECT_EQ(Drain(AndIdScan(all, 4, 17, false)), (std::vector<uint32_t>{9, 17}));
  EXPECT_EQ(Drain(AndIdScan(all, 17, 4, true)), (std::vector<uint32_t>{17, 9}));
  // A bound of 0 means no bound on that side.
  EXPECT_EQ(Drain(AndIdScan(all, 0, 0, false)), (std::vector<uint32_t>{3, 9, 17}));
  EXPECT_EQ(Drain(AndIdScan(all, 0, 5, true)), (std::vector<uint32_t>{17, 9}));
  // A bound past the shortest bitmap is clamped to it, not read beyond it.
  EXPECT_EQ(Drain(AndIdScan(all, 1000, 0, true)), (std::vector<uint32_t>{17, 9, 3}));
  EXPECT_EQ(Drain(AndIdScan(all, 1000, 2000, false)), (std::vector<uint32_t>{}));
  EXPECT_EQ(Drain(AndIdScan({})), (std::vector<uint32_t>{}));
  // An empty bitmap holds no ids, so AND with it gives nothing.
  EXPECT_EQ(Drain(AndIdScan({Of({3}), std::make_shared<const Bytes>()})),
            (std::vector<uint32_t>{}));
  EXPECT_EQ(Drain(OrIdScan({Of({3}), Of({9, 17})}, 100)), (std::vector<uint32_t>{17, 9, 3}));
  // Stops after the byte in which more than the quantity was given.
  EXPECT_EQ(Drain(OrIdScan({Of({1, 2, 17, 18, 19})}, 1)), (std::vector<uint32_t>{19, 18, 17}));
}

TEST(WABI, MergesMatchSetAlgebra) {
  for (uint64_t seed : quarnel::test::Seeds(3)) {
    quarnel::test::PrintSeed("WABI merges", seed);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 200; ++round) {
      std::vector<std::set<int>> sets(1 + rng() % 4);
      std::vector<Bitmap> maps;
      for (auto& s : sets) {
        WABI w;
        const int n = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
          const int id = 1 + static_cast<int>(rng() % 60);
          s.insert(id);
          w.Add(id, true);
        }
        // Trailing zero bytes change the length but not the content, so merges must not depend on
        // equal lengths.
        if (rng() % 3 == 0) w.Resize(w.GetUncompressedByteArray().size() + rng() % 4);
        // A bitmap without bytes is passed as null, which the merges must treat as an empty set.
        maps.push_back(w.GetUncompressedByteArray().empty()
                           ? nullptr
                           : std::make_shared<const Bytes>(w.GetUncompressedByteArray()));
      }
      auto ids = [](const Bitmap& b) {
        std::set<int> out;
        if (!b) return out;
        // Id i is bit i % 8 of byte i / 8, counted from the lowest bit: id 17 is bit 1 of byte 2.
        for (size_t i = 0; i < b->size() * 8; ++i)
          if (((*b)[i / 8] >> (i % 8)) & 1) out.insert(static_cast<int>(i));
        return out;
      };
      std::set<int> inter = sets[0], uni, sym;
      for (const auto& s : sets) {
        std::set<int> t;
        std::set_intersection(inter.begin(), inter.end(), s.begin(), s.end(),
                              std::inserter(t, t.end()));
        inter = t;
        uni.insert(s.begin(), s.end());
        for (int id : s) {
          // Each further occurrence toggles the id, so it remains when an odd number of sets hold
          // it.
          if (!sym.erase(id)) sym.insert(id);
        }
      }
      EXPECT_EQ(ids(WABI::MergeByAndLogic(maps)), inter);
      EXPECT_EQ(ids(WABI::MergeByOrLogic(maps)), uni);
      EXPECT_EQ(ids(WABI::MergeByXorLogic(maps)), sym);
      std::set<int> ex;
      std::set_difference(sets[0].begin(), sets[0].end(), sets.back().begin(), sets.back().end(),
                          std::inserter(ex, ex.end()));
      // With a single set, the first and the last bitmap are the same, so there is no pair to
      // subtract.
      if (sets.size() > 1) {
        EXPECT_EQ(ids(WABI::MergeByExcludeLogic(maps[0], maps.back())), ex);
      }
      std::vector<uint32_t> scanned = Drain(AndIdScan(maps));
      std::vector<uint32_t> expected;
      bool anyNull = std::any_of(maps.begin(), maps.end(), [](const Bitmap& b) { return !b; });
      if (!anyNull)
        for (auto it = inter.rbegin(); it != inter.rend(); ++it)
          expected.push_back(static_cast<uint32_t>(*it));
      EXPECT_EQ(scanned, expected);
    }
  }
}

}  // namespace
