// What the transaction layer sees of a table trie to keep read roots.
//
// A kept read root is current while the table's CommitGeneration still equals the
// value returned with it: the counter changes whenever a commit or rollback with
// changes begins and when it ends, so equal values mean no such step ran in between.
// DtTableFixed holds the local time of the last such step, for display only.
#pragma once

#include <cstdint>
#include <memory>

#include "Tries/ITrieRootNode.h"

namespace quarnel {

struct TrieReadNode {
  // None when the table is no longer operable.
  std::shared_ptr<ITrieRootNode> root;
  int64_t dtTableFixed = 0;
  uint64_t commitGeneration = 0;
};

class ITrie {
 public:
  virtual ~ITrie() = default;

  // A new read root on the table as last committed. Never throws for a table that
  // is not operable: it answers with no root.
  virtual TrieReadNode GetTrieReadNode() = 0;
  virtual int64_t DtTableFixed() const = 0;
  virtual void DtTableFixed(int64_t ticks) = 0;
  virtual uint64_t CommitGeneration() const = 0;
};

}  // namespace quarnel
