/*
 * Checks that a thread gets the same positive id on repeated calls and that later threads get new,
 * larger ones, over rounds of eight threads that are joined before their ids are read.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "Utils/Concurrency/ThreadId.h"

namespace quarnel {
namespace {

TEST(ThreadId, StablePerThreadAndNeverReusedAfterAThreadEnds) {
  const int32_t mine = CurrentThreadId();
  EXPECT_GT(mine, 0);
  EXPECT_EQ(CurrentThreadId(), mine);

  std::set<int32_t> seen{mine};
  int32_t lastEnded = 0;
  for (int round = 0; round < 4; ++round) {
    std::vector<int32_t> ids(8);
    std::vector<std::thread> threads;
    for (auto& id : ids) {
      threads.emplace_back([&id] {
        id = CurrentThreadId();
        EXPECT_EQ(CurrentThreadId(), id);
      });
    }
    for (auto& t : threads) t.join();
    for (int32_t id : ids) {
      EXPECT_TRUE(seen.insert(id).second) << "id " << id << " handed out twice";
      EXPECT_GT(id, lastEnded) << "threads started after others ended get newer ids";
    }
    // The set is sorted, so this is the largest id so far; the next round must exceed it.
    lastEnded = *seen.rbegin();
  }
}

}  // namespace
}  // namespace quarnel
