// The walker behind every ordered scan of a trie, ascending or descending.
//
// A depth-first walk over the nodes of one root, kid by kid in key-byte order
// (ascending: the key that ends at a node before its extensions; descending: after
// them). It keeps one frame per open level on an explicit stack (keys of 65535
// bytes make paths that deep), reads a node when it reaches it and one record per
// row, and produces rows only when asked (Next). The scan kind decides where each
// node's kids start, which kids are followed and what a record gives: a row with
// its value (when values are read with the keys), a row with its key only, a skip
// or the end of the walk. All bounds follow the engine's key order (unsigned
// bytes, a proper prefix first).
//
// A walk belongs to one thread. It takes no lock of its own (the write cache locks
// each node read) and holds nothing between rows but its frames. Read failures
// end the walk and propagate unchanged. The walk keeps its trie object alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "VessaTrie/Iterations/OTrieRowSequence.h"
#include "VessaTrie/Iterations/ScanPlan.h"
#include "VessaTrie/OTrieKid.h"
#include "quarnel/Bytes.h"

namespace quarnel {

class OTrieRootNode;

class TrieWalk final : public IOTrieRowCursor {
 public:
  // `useCache` is the view `root` is read in: true committed, false the writer's.
  TrieWalk(std::shared_ptr<OTrieRootNode> root, bool useCache,
           std::shared_ptr<const ScanPlan> plan);
  ~TrieWalk() override;
  TrieWalk(const TrieWalk&) = delete;
  TrieWalk& operator=(const TrieWalk&) = delete;

  std::optional<OTrieRow> Next() override;

  // A lazy sequence whose every enumeration is a new walk of `plan` from `root`.
  static OTrieRowSequence Sequence(std::shared_ptr<OTrieRootNode> root, bool useCache,
                                   ScanPlan plan);

 private:
  struct Frame;

  void Open();
  void Finish();
  void Push(uint64_t nodePointer, uint8_t byte, int32_t depth);
  void ChooseKids(Frame& f) const;
  bool NextKid(Frame& f, OTrieKid& kid) const;
  void OnNodeKid(const Frame& f, const OTrieKid& kid);
  std::optional<OTrieRow> OnRecord(const Frame& f, const OTrieKid& kid);
  bool Skipped();

  OTrieRow KeyRow(const OTrieKid& kid) const;
  OTrieRow FullRow(const OTrieKid& kid) const;
  // Where `key` lies against `bound` in the walk's order: < 0 before, 0 equal, > 0 after.
  int Position(ByteSpan key, ByteSpan bound) const;
  bool PassesStart(ByteSpan key) const;
  bool PassesStop(ByteSpan key) const;
  bool Ascending() const { return plan_->Ascending(); }
  bool Bounded() const;

  std::shared_ptr<OTrieRootNode> root_;
  std::shared_ptr<const void> treeKeepAlive_;
  const bool useCache_;
  std::shared_ptr<const ScanPlan> plan_;
  std::vector<Frame> stack_;
  // The walk has passed the start bound: later records are not compared with it.
  bool keyIsFound_ = false;
  // Records counted so far by a skipping walk.
  uint64_t skippedCnt_ = 0;
  bool opened_ = false;
  bool finished_ = false;
};

}  // namespace quarnel
