/*
 * Keeps a map from each waiting unit to the units it waits for, and searches it for cycles.
 * SetWaits, ClearWaits and Remove maintain the edges and never leave an empty holder list behind;
 * CycleThrough and DescribeChains only read them.
 */
#include "Transactions/WaitForGraph.h"

#include <algorithm>

namespace quarnel {

void WaitForGraph::SetWaits(UnitId waiter, std::vector<UnitId> holders) {
  // A unit never waits for itself; such an edge would look like a cycle of one.
  holders.erase(std::remove(holders.begin(), holders.end(), waiter), holders.end());
  if (holders.empty()) {
    waits_.erase(waiter);
    return;
  }
  waits_[waiter] = std::move(holders);
}

void WaitForGraph::ClearWaits(UnitId waiter) { waits_.erase(waiter); }

void WaitForGraph::Remove(UnitId unit) {
  waits_.erase(unit);
  // Waiters left without any holder are dropped too, because DescribeChains takes front() of every
  // list it finds.
  for (auto it = waits_.begin(); it != waits_.end();) {
    auto& holders = it->second;
    holders.erase(std::remove(holders.begin(), holders.end(), unit), holders.end());
    it = holders.empty() ? waits_.erase(it) : std::next(it);
  }
}

// Depth-first along the waits; `visited` keeps the search linear in the edges.
bool WaitForGraph::Reaches(UnitId from, UnitId target, std::vector<UnitId>& path,
                           std::map<UnitId, bool>& visited) const {
  auto it = waits_.find(from);
  if (it == waits_.end()) return false;
  for (UnitId next : it->second) {
    // Tested before `visited`, since CycleThrough marks the target as visited from the start.
    if (next == target) return true;
    if (visited[next]) continue;
    visited[next] = true;
    path.push_back(next);
    if (Reaches(next, target, path, visited)) return true;
    // A dead end leaves the path but stays visited, so it is not searched again.
    path.pop_back();
  }
  return false;
}

std::vector<WaitForGraph::UnitId> WaitForGraph::CycleThrough(UnitId waiter) const {
  // With waits 1 -> 2, 2 -> 3 and 3 -> 1, CycleThrough(1) returns {1, 2, 3}.
  std::vector<UnitId> path{waiter};
  std::map<UnitId, bool> visited{{waiter, true}};
  if (Reaches(waiter, waiter, path, visited)) return path;
  return {};
}

std::vector<std::string> WaitForGraph::DescribeChains() const {
  std::vector<std::string> chains;
  for (const auto& [waiter, holders] : waits_) {
    std::string text = std::to_string(waiter);
    std::map<UnitId, bool> seen{{waiter, true}};
    UnitId at = waiter;
    for (;;) {
      auto it = waits_.find(at);
      if (it == waits_.end()) break;
      // Only the first holder is followed; the count added below shows that there are more.
      at = it->second.front();
      text += " -> " + std::to_string(at);
      if (seen[at]) break;
      seen[at] = true;
    }
    if (holders.size() > 1) text += " (waits for " + std::to_string(holders.size()) + ")";
    chains.push_back(std::move(text));
  }
  return chains;
}

}  // namespace quarnel
