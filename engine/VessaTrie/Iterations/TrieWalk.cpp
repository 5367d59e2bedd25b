#include "VessaTrie/Iterations/TrieWalk.h"

#include <cassert>
#include <string>

#include "VessaTrie/OTrieGenerationNode.h"
#include "VessaTrie/OTrieKidsInNode.h"
#include "VessaTrie/OTrieRootNode.h"
#include "VessaTrie/OTrieWriteCache.h"
#include "VessaTrie/TableFileFormat.h"
#include "quarnel/BytesProcessing.h"

namespace quarnel {

namespace tf = TableFileFormat;

namespace {
// Start byte of a frame that takes every kid (no bound left to respect).
constexpr int32_t ALL_KIDS = -1;
}  // namespace

struct TrieWalk::Frame {
  std::unique_ptr<OTrieGenerationNode> node;
  // The kids still to visit; none for a frame that follows one kid only (prefix walks).
  std::optional<OTrieKidsInNode::KidsSequence> kids;
  // Length of the node's path.
  int32_t depth = 0;
  // A key byte the kids start from, ALL_KIDS, or VALUE_KID when the start key ends
  // exactly at this node's path.
  int32_t startByte = ALL_KIDS;
  bool singleTaken = false;
};

TrieWalk::TrieWalk(std::shared_ptr<OTrieRootNode> root, bool useCache,
                   std::shared_ptr<const ScanPlan> plan)
    : root_(std::move(root)),
      treeKeepAlive_(root_->Context().keepAlive()),
      useCache_(useCache),
      plan_(std::move(plan)) {
  // OTrie::Scan measures the closest prefix and hands over a prefix walk.
  assert(plan_->kind != eScanKind::StartsWithClosestToPrefix);
}

TrieWalk::~TrieWalk() = default;

OTrieRowSequence TrieWalk::Sequence(std::shared_ptr<OTrieRootNode> root, bool useCache,
                                    ScanPlan plan) {
  auto shared = std::make_shared<const ScanPlan>(std::move(plan));
  std::shared_ptr<const void> tree = root->Context().keepAlive();
  return OTrieRowSequence([root = std::move(root), tree = std::move(tree), useCache,
                           shared]() -> std::unique_ptr<IOTrieRowCursor> {
    return std::make_unique<TrieWalk>(root, useCache, shared);
  });
}

bool TrieWalk::Bounded() const {
  const eScanKind k = plan_->kind;
  return k == eScanKind::StartFrom || k == eScanKind::FromTo || k == eScanKind::SkipFrom;
}

// ---- driver ---------------------------------------------------------------------------

std::optional<OTrieRow> TrieWalk::Next() {
  try {
    if (!opened_) Open();
    while (!finished_ && !stack_.empty()) {
      OTrieKid kid;
      if (!NextKid(stack_.back(), kid)) {
        stack_.pop_back();
        continue;
      }
      if (kid.IsRecordKid()) {
        std::optional<OTrieRow> row = OnRecord(stack_.back(), kid);
        if (row) return row;
        continue;
      }
      const int32_t depth = stack_.back().depth;
      OnNodeKid(stack_.back(), kid);
      Push(kid.Ptr, static_cast<uint8_t>(kid.Val), depth + 1);
    }
    Finish();
    return std::nullopt;
  } catch (...) {
    Finish();
    throw;
  }
}

void TrieWalk::Open() {
  opened_ = true;
  root_->PrepareView(useCache_);
  if (plan_->kind == eScanKind::StartsWith && plan_->initialKey.empty()) return;
  Push(root_->LinkToZeroNode, 0, 0);
}

void TrieWalk::Finish() {
  finished_ = true;
  stack_.clear();
}

void TrieWalk::Push(uint64_t nodePointer, uint8_t byte, int32_t depth) {
  // A node kid whose line was never stored holds nothing.
  if (depth > 0 && nodePointer == 0) return;
  // No key is longer than this: a deeper path is a loop of damaged pointers.
  if (depth > static_cast<int32_t>(tf::MAX_KEY_LENGTH)) {
    tf::ThrowDamaged("node path deeper than the longest key at offset " +
                     std::to_string(nodePointer));
  }
  Frame f;
  f.node = OTrieGenerationNode::Read(*root_, nodePointer, byte, useCache_);
  f.depth = depth;
  ChooseKids(f);
  stack_.push_back(std::move(f));
}

// ---- kid selection --------------------------------------------------------------------

void TrieWalk::ChooseKids(Frame& f) const {
  const OTrieKidsInNode& k = f.node->KidsInNode;
  const Bytes& key = plan_->initialKey;
  const size_t depth = static_cast<size_t>(f.depth);
  const auto all = [&] { return Ascending() ? k.GetKidsForward() : k.GetKidsBackward(); };
  const auto from = [&](int32_t b) {
    return Ascending() ? k.GetKidsForward(b) : k.GetKidsBackward(b);
  };
  f.startByte = ALL_KIDS;
  switch (plan_->kind) {
    case eScanKind::All:
    case eScanKind::Skip:
      f.kids.emplace(all());
      return;
    case eScanKind::StartFrom:
    case eScanKind::FromTo:
    case eScanKind::SkipFrom:
      if (keyIsFound_) {
        f.kids.emplace(all());
      } else {
        // Ascending: the value kid and every byte; descending: the value kid alone.
        f.startByte = key.size() <= depth ? tf::VALUE_KID : key[depth];
        f.kids.emplace(from(f.startByte));
      }
      return;
    case eScanKind::StartsWith:
    case eScanKind::StartsWithClosestToPrefix:  // narrowed to StartsWith before any walk
      if (depth >= key.size()) {
        f.kids.emplace(all());
      } else {
        f.startByte = key[depth];  // only this kid: the value kid is shorter than the prefix
      }
      return;
  }
}

bool TrieWalk::NextKid(Frame& f, OTrieKid& kid) const {
  if (f.kids) return f.kids->Next(kid);
  if (f.singleTaken) return false;
  f.singleTaken = true;
  kid = f.node->KidsInNode.GetKid(f.startByte);
  return kid.Exists;
}

void TrieWalk::OnNodeKid(const Frame& f, const OTrieKid& kid) {
  if (!Bounded() || keyIsFound_ || f.startByte == ALL_KIDS || f.startByte == tf::VALUE_KID) return;
  // Everything below a kid beyond the start key's byte lies beyond the start key.
  if (Ascending() ? kid.Val > f.startByte : kid.Val < f.startByte) keyIsFound_ = true;
}

// ---- records ----------------------------------------------------------------------------

bool TrieWalk::Skipped() { return ++skippedCnt_ <= plan_->skippingTotal; }

std::optional<OTrieRow> TrieWalk::OnRecord(const Frame& f, const OTrieKid& kid) {
  switch (plan_->kind) {
    case eScanKind::All:
      return FullRow(kid);

    case eScanKind::Skip:
      if (Skipped()) return std::nullopt;  // passed over unread
      return FullRow(kid);

    case eScanKind::StartFrom: {
      if (keyIsFound_) return FullRow(kid);
      // Ascending compares the key alone; descending the row as it will be yielded.
      OTrieRow row = Ascending() ? KeyRow(kid) : FullRow(kid);
      if (!PassesStart(*row.Key)) return std::nullopt;
      keyIsFound_ = true;
      return row;
    }

    case eScanKind::FromTo: {
      OTrieRow row = FullRow(kid);
      if (!keyIsFound_) {
        if (!PassesStart(*row.Key)) return std::nullopt;
        keyIsFound_ = true;
      }
      if (!PassesStop(*row.Key)) {
        Finish();  // the first key past the stop bound ends the walk at every level
        return std::nullopt;
      }
      return row;
    }

    case eScanKind::SkipFrom: {
      if (keyIsFound_) {
        if (Skipped()) return std::nullopt;
        return FullRow(kid);
      }
      OTrieRow row = KeyRow(kid);
      const int p = Position(*row.Key, plan_->initialKey);
      if (p < 0) return std::nullopt;
      keyIsFound_ = true;
      if (p == 0) return std::nullopt;  // the start key itself is neither counted nor yielded
      if (Skipped()) return std::nullopt;
      return row;
    }

    case eScanKind::StartsWith:
    case eScanKind::StartsWithClosestToPrefix: {
      const size_t L = plan_->initialKey.size();
      const size_t depth = static_cast<size_t>(f.depth);
      if (depth >= L) return FullRow(kid);                   // the path covers the prefix
      if (depth > 0 && depth == L - 1) return FullRow(kid);  // this kid takes the last byte
      // A record hanging above the prefix's end: its own bytes decide.
      OTrieRow row = KeyRow(kid);
      if (!BytesProcessing::IfStringArrayStartsWith(*row.Key, plan_->initialKey)) {
        return std::nullopt;
      }
      return row;
    }
  }
  return std::nullopt;
}

OTrieRow TrieWalk::KeyRow(const OTrieKid& kid) const {
  OTrieRow row(root_);
  row.Key = root_->Context().cache.ReadKey(root_->Via(useCache_), kid.Ptr);
  if (!row.Key)
    tf::ThrowDamaged("record kid leads to no record at offset " + std::to_string(kid.Ptr));
  row.LinkToValue(kid.Ptr);
  return row;
}

OTrieRow TrieWalk::FullRow(const OTrieKid& kid) const {
  if (!plan_->ReturnKeyValuePair()) return KeyRow(kid);
  OTrieWriteCache::KeyValueRead kv =
      root_->Context().cache.ReadKeyValue(root_->Via(useCache_), kid.Ptr);
  if (!kv.key)
    tf::ThrowDamaged("record kid leads to no record at offset " + std::to_string(kid.Ptr));
  OTrieRow row(root_);
  row.Key = std::move(kv.key);
  row.Value = std::move(kv.val);
  row.ValueStartPointer = kv.valueStartPtr;
  row.ValueFullLength = kv.valueLength;
  row.ValueIsReadOut = true;
  row.LinkToValue(kid.Ptr);
  return row;
}

// ---- bounds ---------------------------------------------------------------------------------

int TrieWalk::Position(ByteSpan key, ByteSpan bound) const {
  const int c = ByteListComparer::Compare(key, bound);
  const int sign = c < 0 ? -1 : (c > 0 ? 1 : 0);
  return Ascending() ? sign : -sign;
}

bool TrieWalk::PassesStart(ByteSpan key) const {
  const int p = Position(key, plan_->initialKey);
  return p > 0 || (p == 0 && plan_->includeStartKey);
}

bool TrieWalk::PassesStop(ByteSpan key) const {
  const int p = Position(key, plan_->endKey);
  return p < 0 || (p == 0 && plan_->includeStopKey);
}

}  // namespace quarnel
