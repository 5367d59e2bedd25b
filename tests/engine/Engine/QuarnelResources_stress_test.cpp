// The resource store under threads: readers of cached names beside writers, removers and
// walks that select inside their loops; and calls racing Dispose, each of which either works
// or fails with the store's clear error.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/engine/ResourceStoreFixture.h"

namespace quarnel::test {
namespace {

constexpr int kNames = 16;
// Adding 10 keeps the names at three characters, n10 to n25, so that none is a prefix of another
// and a walk over "n" covers them.
std::string NameOf(int i) { return "n" + std::to_string(10 + i); }
// Every value written for a name starts with the name, so a reader can tell a torn or
// foreign value from an old one.
bool Belongs(const std::string& name, const std::string& value) {
  // An empty value passes because Select<std::string> gives "" for a name that a writer has just
  // removed. The "#" closes the name, so a longer name's value cannot match.
  return value.empty() || value.rfind(name + "#", 0) == 0;
}

TEST(QuarnelResourcesStress, ReadersWritersAndWalksTogether) {
  ResourceStoreFixture f;
  QuarnelResources& store = f.Store();
  for (int i = 0; i < kNames; ++i) store.Insert<std::string>(NameOf(i), NameOf(i) + "#0");
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r) {
    // r is copied because the loop changes it while the thread runs; the rest can be shared by
    // reference, since the joins come before it goes out of scope.
    threads.emplace_back([&, r] {
      for (int k = 0; k < 3000; ++k) {
        const std::string name = NameOf((k + r) % kNames);
        if (!Belongs(name, store.Select<std::string>(name))) bad++;
      }
    });
  }
  threads.emplace_back([&] {
    for (int k = 1; k < 150; ++k) {
      const std::string name = NameOf(k % kNames);
      // The order of these tests decides the mix: k = 35 divides by both 7 and 5, and is a Remove.
      if (k % 7 == 0) {
        store.Remove(name);
      } else if (k % 5 == 0) {
        store.Insert(std::map<std::string, std::string>{
            {name, name + "#" + std::to_string(k)},
            {NameOf((k + 1) % kNames), NameOf((k + 1) % kNames) + "#b"}});
      } else {
        QuarnelResources::Settings s;
        // k = 12 turns both settings off: nothing is stored, and a cached value is dropped.
        s.HoldInMemory = k % 3 != 0;
        s.HoldOnDisk = k % 4 != 0;
        store.Insert<std::string>(name, name + "#" + std::to_string(k), s);
      }
    }
  });
  threads.emplace_back([&] {
    for (int k = 0; k < 20; ++k) {
      for (auto& [name, value] : store.SelectStartsWith<std::string>("n")) {
        if (!Belongs(name, value)) bad++;
        if (!Belongs(name, store.Select<std::string>(name))) bad++;
      }
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(QuarnelResourcesStress, CallsRacingDisposeWorkOrFailClearly) {
  for (int round = 0; round < 5; ++round) {
    ResourceStoreFixture f;
    QuarnelResources& store = f.Store();
    for (int i = 0; i < kNames; ++i) store.Insert<std::string>(NameOf(i), NameOf(i) + "#0");
    std::atomic<int> unclear{0};
    auto clear = [&](const std::exception_ptr& e) {
      // The innermost message comes last in the chain. The place texts before it differ from call
      // to call, so the check looks at the last one alone.
      const auto chain = MessageChain(e);
      if (chain.empty() || chain.back() != kResourcesDisposed) unclear++;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        for (int k = 0; k < 60; ++k) {
          // 3 and 16 share no factor, so a thread passes through the 16 names in 16 steps.
          const std::string name = NameOf((k * 3 + t) % kNames);
          try {
            switch ((k + t) % 4) {
              case 0:
                store.Insert<std::string>(name, name + "#" + std::to_string(k));
                break;
              case 1:
                store.Select<std::string>(name, QuarnelResources::Settings{false});
                break;
              case 2:
                for (auto& row : store.SelectStartsWith<std::string>("n")) (void)row;
                break;
              default:
                store.Remove("x" + name);
            }
          } catch (...) {
            clear(std::current_exception());
          }
        }
      });
    }
    // Gives the workers a chance to start, without a guarantee: a call may fall before, during or
    // after Dispose, and the check allows for each case.
    std::this_thread::yield();
    store.Dispose();
    for (auto& t : threads) t.join();
    EXPECT_EQ(unclear.load(), 0) << "round " << round;
    EXPECT_TRUE(store.Disposed());
  }
}

}  // namespace
}  // namespace quarnel::test
