/*
 * Drives a wait-for graph through recorded waits and checks what it then reports: the cycle a
 * given unit takes part in, whether a unit still waits, and a text form of the chains. SetWaits
 * feeds in the edges and CycleThrough walks them from the asking unit, while Remove, ClearWaits
 * and an empty SetWaits take edges away again. Every test builds a new graph, so no waits carry
 * over.
 */
#include "Transactions/WaitForGraph.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quarnel {
namespace {

using Id = WaitForGraph::UnitId;

struct CycleCase {
  std::string name;
  std::vector<std::pair<Id, std::vector<Id>>> waits;  // in the order they were recorded
  Id asking;
  // Starts at `asking` and follows the waits without repeating the first unit: 3 waits for 1, 1
  // for 2 and 2 for 3, so asking for 3 gives {3, 1, 2}.
  std::vector<Id> cycle;  // empty: no deadlock for `asking`
};

TEST(WaitForGraph, FindsCyclesOfAnyLengthThroughTheAskingWaiter) {
  const std::vector<CycleCase> cases = {
      {"nobody waits", {}, 1, {}},
      {"a plain wait", {{1, {2}}}, 1, {}},
      {"two wait for each other", {{2, {1}}, {1, {2}}}, 1, {1, 2}},
      {"three in a ring", {{1, {2}}, {2, {3}}, {3, {1}}}, 3, {3, 1, 2}},
      {"five in a ring", {{1, {2}}, {2, {3}}, {3, {4}}, {4, {5}}, {5, {1}}}, 5, {5, 1, 2, 3, 4}},
      {"a chain that ends", {{1, {2}}, {2, {3}}, {3, {4}}}, 1, {}},
      {"a cycle elsewhere is not ours", {{2, {3}}, {3, {2}}, {1, {2}}}, 1, {}},
      {"the second holder closes it", {{2, {1}}, {1, {3, 2}}}, 1, {1, 2}},
      {"through a branch", {{1, {2, 3}}, {2, {4}}, {3, {5}}, {5, {1}}}, 1, {1, 3, 5}},
      {"waiting for oneself is ignored", {{1, {1}}}, 1, {}},
  };
  for (const auto& c : cases) {
    WaitForGraph g;
    for (const auto& [waiter, holders] : c.waits) g.SetWaits(waiter, holders);
    EXPECT_EQ(g.CycleThrough(c.asking), c.cycle) << c.name;
  }
}

TEST(WaitForGraph, RemovingAUnitBreaksTheWaitsForIt) {
  WaitForGraph g;
  g.SetWaits(1, {2});
  g.SetWaits(2, {3});
  g.SetWaits(3, {1});
  ASSERT_FALSE(g.CycleThrough(1).empty());
  g.Remove(3);  // the victim goes
  EXPECT_TRUE(g.CycleThrough(1).empty());
  EXPECT_FALSE(g.Waits(2));  // it waited only for the victim
  EXPECT_TRUE(g.Waits(1));
  // After the removal only 1 -> 2 is left, so clearing unit 1 must leave no edge at all.
  g.ClearWaits(1);
  EXPECT_TRUE(g.Edges().empty());
}

TEST(WaitForGraph, SetWaitsReplacesEarlierWaits) {
  WaitForGraph g;
  g.SetWaits(1, {2});
  g.SetWaits(2, {1});
  // If this were added to the earlier wait, 1 -> 2 -> 1 would still stand and the next check would
  // find it.
  g.SetWaits(1, {3});  // woken, now waits for another holder
  EXPECT_TRUE(g.CycleThrough(2).empty());
  g.SetWaits(1, {});
  EXPECT_FALSE(g.Waits(1));
}

TEST(WaitForGraph, DescribesEveryChain) {
  WaitForGraph g;
  g.SetWaits(1, {2});
  g.SetWaits(2, {3, 4});
  g.SetWaits(3, {1});
  const std::vector<std::string> chains = g.DescribeChains();
  // Unit 4 waits for nobody, so it starts no chain of its own.
  ASSERT_EQ(chains.size(), 3u);
  EXPECT_EQ(chains[0], "1 -> 2 -> 3 -> 1");
  EXPECT_EQ(chains[1], "2 -> 3 -> 1 -> 2 (waits for 2)");
}

}  // namespace
}  // namespace quarnel
