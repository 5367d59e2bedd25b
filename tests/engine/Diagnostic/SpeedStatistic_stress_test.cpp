/*
 * Eight threads leave a barrier together and run through the same fifty names, so creating a
 * counter races with starting, stopping, reading and printing it. Once the threads are joined, the
 * main thread reads the counters back alone. The registry is static and shared with other tests,
 * so it is cleared before and after.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "Diagnostic/SpeedStatistic.h"

namespace quarnel {
namespace {

// Many threads start the same new names at once: each name gets one counter with every run.
TEST(SpeedStatistic, ConcurrentStartsOfNewNamesCreateOneCounterEach) {
  SpeedStatistic::ClearAll();
  constexpr int kThreads = 8;
  constexpr int kNames = 50;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int n = 0; n < kNames; ++n) {
        const std::string name = "c" + std::to_string(n);
        SpeedStatistic::StartCounter(name);
        SpeedStatistic::StopCounter(name);
        SpeedStatistic::GetCounter(name);
        SpeedStatistic::PrintOut(name);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int n = 0; n < kNames; ++n) {
    auto counter = SpeedStatistic::GetCounter("c" + std::to_string(n));
    ASSERT_NE(counter, nullptr);
    // A thread starts a name once, so 8 threads must leave 8 runs. A lost increment or a second
    // counter made for the same name would leave fewer.
    EXPECT_EQ(counter->QuantityRuns(), static_cast<uint64_t>(kThreads));
  }
  SpeedStatistic::ClearAll();
}

}  // namespace
}  // namespace quarnel
