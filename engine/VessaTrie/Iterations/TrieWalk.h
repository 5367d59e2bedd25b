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

#include "quarnel/Bytes.h"
#include "VessaTrie/Iterations/OTrieRowSequence.h"
#include "VessaTrie/OTrieKid.h"

namespace quarnel {

class OTrie;
class OTrieRootNode;

enum class eScanDirection { Ascending, Descending };
enum class eScanKind { All, StartFrom, FromTo, Skip, SkipFrom, StartsWith };

// The arguments of one scan, shared by every enumeration of its sequence.
struct ScanPlan {
  eScanDirection direction = eScanDirection::Ascending;
  eScanKind kind = eScanKind::All;
  // Rows carry their value read together with the key.
  bool ReturnKeyValuePair = false;
  // The view: true committed, false the writer's.
  bool useCache = false;
  // Start key (StartFrom, FromTo, SkipFrom) or prefix (StartsWith).
  Bytes initialKey;
  // Stop key (FromTo).
  Bytes endKey;
  bool includeStartKey = false;
  bool includeStopKey = false;
  // Records to pass over (Skip, SkipFrom).
  uint64_t skippingTotal = 0;
};

class TrieWalk final : public IOTrieRowCursor {
 public:
  TrieWalk(std::shared_ptr<OTrieRootNode> root, std::shared_ptr<const ScanPlan> spec);
  ~TrieWalk() override;
  TrieWalk(const TrieWalk&) = delete;
  TrieWalk& operator=(const TrieWalk&) = delete;

  std::optional<OTrieRow> Next() override;

  // A lazy sequence whose every enumeration is a new walk of `spec` from `root`.
  static OTrieRowSequence Sequence(std::shared_ptr<OTrieRootNode> root, ScanPlan spec);
  // Before reading `root` in the writer's view: the writer's unsaved nodes are written
  // to the storage, which is where the walk reads them.
  static void PrepareView(OTrieRootNode& root, bool useCache);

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
  bool Ascending() const { return spec_->direction == eScanDirection::Ascending; }
  bool Bounded() const;

  std::shared_ptr<OTrieRootNode> root_;
  std::shared_ptr<OTrie> tree_;
  std::shared_ptr<const ScanPlan> spec_;
  std::vector<Frame> stack_;
  // The walk has passed the start bound: later records are not compared with it.
  bool keyIsFound = false;
  // Records counted so far by a skipping walk.
  uint64_t skippedCnt = 0;
  bool opened_ = false;
  bool finished_ = false;
};

}  // namespace quarnel
