// Committed-view scans on four threads while one writer commits: every walk, paused after
// its first row until the writer committed again, equals the rows of one commit (the one
// its read root holds); none stops and none mixes two commits.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/Quarnel.h"
#include "support/engine/TransactionKit.h"
#include "support/engine/WaitFor.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

// Commit c holds keys 0 .. Size(c) - 1, every value c.
constexpr int kBase = 150;
int Size(int c) { return kBase + c % 7; }

TEST(ScanReaders, EveryWalkSeesOneCommitAcrossLaterCommits) {
  TestDb db;
  {
    Transaction t = db.Engine().GetTransaction();
    for (int k = 0; k < Size(0); ++k) t.Insert("t", k, 0);
    t.Commit();
  }
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::atomic<int> paused{0};  // walks waiting for a commit after their first row
  std::atomic<int> whole{0}, spanning{0}, mixed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      Transaction t = db.Engine().GetTransaction();
      t.ValuesLazyLoadingIsOn(ValuesLoading::Eager);
      int walks = 0;
      while (!stop.load() || walks < 3) {
        ++walks;
        auto seq = (r % 2) ? t.SelectBackward<int, int>("t")
                           : t.SelectForwardFromTo<int, int>("t", 0, true, 1000, true);
        std::vector<std::pair<int, int>> rows;
        const int before = commits.load();
        for (auto& row : seq) {
          rows.emplace_back(row.Key(), row.Value());
          if (rows.size() == 1) {
            ++paused;
            while (!stop.load() && commits.load() == before) std::this_thread::yield();
          }
        }
        if (commits.load() != before) ++spanning;
        const int c = rows.empty() ? -1 : rows.front().second;
        bool ok = c >= 0 && static_cast<int>(rows.size()) == Size(c);
        for (size_t i = 0; ok && i < rows.size(); ++i) {
          const int key = (r % 2) ? Size(c) - 1 - static_cast<int>(i) : static_cast<int>(i);
          ok = rows[i].first == key && rows[i].second == c;
        }
        if (ok) {
          ++whole;
        } else {
          ++mixed;
        }
      }
    });
  }
  {
    Transaction w = db.Engine().GetTransaction();
    for (int c = 1; c <= 25; ++c) {
      // The first commits wait for a walk in flight: some walk surely spans one.
      if (c <= 3) {
        EXPECT_TRUE(qvtest::WaitFor([&] { return paused.load() > 0; }));
      }
      for (int k = 0; k < Size(c); ++k) w.Insert("t", k, c);
      for (int k = Size(c); k < kBase + 7; ++k) w.RemoveKey("t", k);
      w.Commit();
      ++commits;
    }
  }
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(whole.load(), 0);
  EXPECT_GT(spanning.load(), 0);
  std::cout << "whole walks " << whole << ", across a commit " << spanning << "\n";
}

}  // namespace
}  // namespace quarnel
