// Who waits for whom among the transactions that wait to reserve write tables: each waiter
// points at every live transaction that holds a name it asked for. A waiter whose chain of
// holders leads back to itself closes a cycle: none of its members would ever proceed, so
// the one that closes it gives up (the others keep waiting and proceed once it is gone).
// Cycles of any length count, not only two transactions waiting for each other.
//
// Not thread-safe: the coordinator keeps it under its registration lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quarnel {

class WaitForGraph {
 public:
  using UnitId = uint64_t;

  // `waiter` now waits for exactly these holders (replacing what it waited for before).
  void SetWaits(UnitId waiter, std::vector<UnitId> holders);
  // `waiter` waits for nobody any more.
  void ClearWaits(UnitId waiter);
  // `unit` is gone: it waits for nobody, and nobody waits for it.
  void Remove(UnitId unit);

  // A cycle through `waiter`: the units from `waiter` along the waits back to a unit that
  // waits for `waiter` (so {waiter, ..., last}); empty when its waits reach no cycle through it.
  std::vector<UnitId> CycleThrough(UnitId waiter) const;

  bool Waits(UnitId waiter) const { return waits_.count(waiter) != 0; }
  const std::map<UnitId, std::vector<UnitId>>& Edges() const { return waits_; }
  // Every waiter's chain as text, "3 -> 5 -> 7" (a cycle ends on a repeated unit), for the
  // diagnostics of a hang.
  std::vector<std::string> DescribeChains() const;

 private:
  bool Reaches(UnitId from, UnitId target, std::vector<UnitId>& path,
               std::map<UnitId, bool>& visited) const;

  std::map<UnitId, std::vector<UnitId>> waits_;
};

}  // namespace quarnel
