/*
 * Runs the key operations, commits and rollbacks of one trie by walking down from the zero node,
 * one key byte per depth. The nodes of the last path stay in generationMap_, and the next key
 * reuses them up to the first byte that differs; the rest are saved and dropped. Saving runs from
 * the deepest node upwards, because a child's new offset must be in its parent before the parent
 * is written. A commit saves the path and then passes on a new root record, while a rollback
 * discards the path and reads the root again. Read roots that share lines look keys up in the node
 * cache instead.
 */
#include "VessaTrie/OTrieRootNode.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "Storage/TrieSettings.h"
#include "VessaTrie/OTrieRow.h"
#include "VessaTrie/OTrieWriteCache.h"
#include "VessaTrie/TableFileFormat.h"
#include "quarnel/BytesProcessing.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace tf = TableFileFormat;

// Carries the input and the results of one Descend. Whole and Partial need `value` set, and it
// points at the caller's bytes, which must outlive the descent; Remove leaves it null.
struct OTrieRootNode::Operation {
  Placing kind = Placing::Whole;
  const NBytes* value = nullptr;
  bool dontUpdateIfExists = false;
  uint32_t startIndex = 0;
  bool retrieveDeletedValue = false;
  // results
  uint64_t valueLink = 0;
  bool WasUpdated = false;
  int64_t valueStartPtr = -1;
  bool WasRemoved = false;
  NBytes deletedValue;
};

namespace {

void CheckKeyLength(ByteSpan key) {
  if (key.size() > tf::MAX_KEY_LENGTH) {
    throw QuarnelException::Throw(eQuarnelExceptions::KEY_IS_TOO_LONG);
  }
}

// The second range needs no end of its own, as n is already the shorter length. "abc" and "abd"
// give 2.
size_t CommonPrefix(ByteSpan a, ByteSpan b) {
  const size_t n = std::min(a.size(), b.size());
  return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

}  // namespace

OTrieRootNode::OTrieRootNode(const OTrieContext& context, eRole role,
                             std::shared_ptr<const void> keepTreeAlive)
    : DefaultPointerLen(context.settings.POINTER_LENGTH),
      DefaultRootSize(context.settings.ROOT_SIZE),
      EmptyPointer(context.settings.POINTER_LENGTH, 0),
      context_(context),
      role_(role),
      treeKeepAlive_(std::move(keepTreeAlive)) {
  if (DefaultRootSize < tf::MinimalRootSize(DefaultPointerLen)) {
    throw std::invalid_argument("ROOT_SIZE too small for the root record");
  }
  // A nested table's own root record is read in the writer's view; its read roots come
  // from its slot (the constructor below) and hold the master's commit.
  if (role_ == eRole::Read && !context.settings.IsNestedTable) {
    // Taken before ReadRootNode, which reads through the snapshot when there is one; the root
    // record and the nodes below it then belong to the same commit.
    held_ = context.storage.TakeSnapshot();
    // Shared lines are filed under the snapshot's generation and file set, so a root without a
    // snapshot cannot use them.
    sharesLines_ = held_ && context.cache.NodeLines().Enabled();
  }
  ReadRootNode();
}

OTrieRootNode::OTrieRootNode(const OTrieContext& context, ByteSpan rootRecord,
                             std::shared_ptr<const void> keepTreeAlive, StorageSnapshot held)
    : DefaultPointerLen(context.settings.POINTER_LENGTH),
      DefaultRootSize(context.settings.ROOT_SIZE),
      EmptyPointer(context.settings.POINTER_LENGTH, 0),
      context_(context),
      role_(eRole::Read),
      treeKeepAlive_(std::move(keepTreeAlive)),
      held_(std::move(held)),
      me_(rootRecord.begin(), rootRecord.end()) {
  DeserializeRootNode();
}

void OTrieRootNode::PrepareView(bool useCache) const {
  if (!useCache && IsLive()) context_.saveWriterNodes();
}

void OTrieRootNode::AssertLive() const { assert(IsLive() && "a read root never writes"); }

// ---- root record ----------------------------------------------------------------------

void OTrieRootNode::ReadRootNode() {
  if (held_) {
    // The held commit's own root record: a commit in progress, one or two phases, has
    // its new record only in bytes the snapshot does not see.
    const TrieSettings& s = context_.settings;
    me_ = held_.Read(s.ROOT_START, s.ROOT_SIZE);
    DeserializeRootNode();
    return;
  }
  me_ = context_.cache.RootNodeRead();
  DeserializeRootNode();
}

// The record must reach at least to the end of the counter, or the two reads below would run past
// it.
void OTrieRootNode::DeserializeRootNode() {
  const size_t p = DefaultPointerLen;
  if (me_.size() < tf::ROOT_LINK_OFFSET + p + tf::ROOT_COUNT_SIZE) {
    tf::ThrowDamaged("root record of " + std::to_string(me_.size()) + " bytes");
  }
  LinkToZeroNode = tf::ReadBigEndian(me_.data() + tf::ROOT_LINK_OFFSET, p);
  RecordsCount = tf::ReadBigEndian(me_.data() + tf::ROOT_LINK_OFFSET + p, tf::ROOT_COUNT_SIZE);
}

// Bytes after the marker stay zero up to ROOT_SIZE. LinkToZeroNode must be current by now, so
// callers save the nodes first.
Bytes OTrieRootNode::SerializeRootNode() const {
  const size_t p = DefaultPointerLen;
  Bytes r(DefaultRootSize, 0);
  r[0] = tf::ROOT_LEAD_BYTE;
  r[1] = tf::ROOT_LEAD_BYTE;
  tf::WriteBigEndian(&r[tf::ROOT_LINK_OFFSET], LinkToZeroNode, p);
  tf::WriteBigEndian(&r[tf::ROOT_LINK_OFFSET + p], RecordsCount, tf::ROOT_COUNT_SIZE);
  std::memcpy(&r[tf::ROOT_LINK_OFFSET + p + tf::ROOT_COUNT_SIZE], tf::ROOT_MARKER.data(),
              tf::ROOT_MARKER_SIZE);
  return r;
}

// ---- descent ----------------------------------------------------------------------------

void OTrieRootNode::EnsureZeroNode(bool useCache) {
  if (generationMap_.Count() > 0) return;
  generationMap_.Add(0, OTrieGenerationNode::Read(*this, LinkToZeroNode, 0, useCache));
}

// The node at depth i of `key` in the writer's view: the cached one while the map
// still follows the key, else made from its parent's kid (in memory only when the
// parent's node kid has no line yet).
OTrieGenerationNode& OTrieRootNode::NodeAtDepth(int32_t i, ByteSpan key, bool& followingMap) {
  // Depth i hangs on key byte i - 1, and the zero node has no such byte. With the path of "abc" in
  // the map and the key "abd", depth 3 differs, so depths 0 to 2 stay.
  if (followingMap && i >= 1 && i < generationMap_.Count() &&
      generationMap_[i].Value != key[i - 1]) {
    // Saved before being dropped, or the edits held in those nodes would be lost. The save also
    // hands the link of node i to its parent, which stays in the map.
    Save_GM_nodes_Starting_From(i);
    generationMap_.RemoveBiggerOrEqualThenKey(i);
    followingMap = false;
  }
  if (i >= generationMap_.Count()) {
    // Callers go down one depth at a time, so the parent at i - 1 is in the map.
    const std::optional<uint64_t> ptr =
        generationMap_[i - 1].KidsInNode.GetPointerToTheKid(key[i - 1]);
    std::unique_ptr<OTrieGenerationNode> node;
    if (ptr && *ptr != 0) {
      node = OTrieGenerationNode::Read(*this, *ptr, key[i - 1], false);
    } else {
      node = std::make_unique<OTrieGenerationNode>(*this);
      node->Value = key[i - 1];
    }
    generationMap_.Add(i, std::move(node));
  }
  return generationMap_[i];
}

// Takes one step per key byte and a last one for the value kid, where the key ends. Each step gets
// the node at that depth and lets it place or remove the value, until the node reports that the
// work is done. Nodes on the way are created in memory and get their offsets when saved.
void OTrieRootNode::Descend(ByteSpan key, Operation& op) {
  AssertLive();
  EnsureZeroNode(false);
  const size_t n = key.size();
  bool following = true;
  // A record met on the way whose key differs from the new one. Adding "abd" where "abc" sits
  // under 'a' gives a common prefix of 2: depth 1 gets a node kid for 'b', and depth 2 takes the
  // old record at 'c' and the new one at 'd'.
  std::optional<PushDown> pushed;
  for (size_t i = 0; i <= n; ++i) {
    OTrieGenerationNode& node = NodeAtDepth(static_cast<int32_t>(i), key, following);
    const bool last = i == n;
    const int32_t kid = last ? tf::VALUE_KID : key[i];
    if (pushed) {
      if (i < pushed->commonPrefix) {
        // Both keys go on through this byte: a node kid whose node exists only in memory.
        node.SetupKidPointer(kid, 0);
        continue;
      }
      // Here the keys part: the old record takes its place by its offset alone.
      const bool oldLast = pushed->key.size() == i;
      // An old key that ends here becomes the value kid: with "ab" stored and "abc" added, that
      // happens at depth 2. The test also keeps key[i] from being read past the end of the old
      // key.
      node.SetupKidWithExistingRecord(oldLast ? tf::VALUE_KID : pushed->key[i], oldLast,
                                      pushed->ptr);
      pushed.reset();
    }
    OTrieSetupKidResult r;
    switch (op.kind) {
      case Placing::Whole:
        r = node.SetupKidWithValue(kid, last, key, *op.value, op.WasUpdated, op.dontUpdateIfExists);
        break;
      case Placing::Partial:
        r = node.SetupKidWithValuePartially(kid, last, key, **op.value, op.startIndex,
                                            op.valueStartPtr, op.WasUpdated);
        break;
      case Placing::Remove:
        // False ends the removal at this depth; true means the key goes on into a child node.
        if (!node.RemoveKid(kid, last, key, op.WasRemoved, op.retrieveDeletedValue,
                            op.deletedValue)) {
          return;
        }
        continue;
    }
    if (r.KeyOldKid) {
      PushDown pd;
      pd.commonPrefix = CommonPrefix(*r.KeyOldKid, key);
      // The record sits in the slot of key[i] at depth i, so its key must follow the
      // path through that byte; anything else is a damaged file.
      if (pd.commonPrefix < i + 1) tf::ThrowDamaged("record key does not follow its path");
      pd.key = std::move(*r.KeyOldKid);
      pd.ptr = r.ValPtrOldKid;
      // The new value is not placed yet. The common prefix cannot be longer than the key, so the
      // parting depth is still within the loop.
      pushed = std::move(pd);
      continue;
    }
    if (!r.IterateFurther) {
      op.valueLink = r.ValueLink;
      return;
    }
  }
}

// ---- save walk ------------------------------------------------------------------------

void OTrieRootNode::Save_GM_nodes_Starting_From(int32_t index) {
  // Goes from the deepest node to the top and writes those at `index` or deeper. With four nodes
  // and index 2 it writes 3 and 2, gives node 1 its new link to node 2, and stops without writing
  // node 1.
  for (int32_t j = generationMap_.Count() - 1; j >= 0; --j) {
    OTrieGenerationNode& n = generationMap_[j];
    if (j + 1 < generationMap_.Count()) {
      OTrieGenerationNode& d = generationMap_[j + 1];
      if (d.ToChangeParentNode) {
        if (d.ToRemoveFromParentNode) {
          n.RemoveKidPointer(d.Value);
        } else {
          n.SetupKidPointer(d.Value, d.Pointer);
        }
        // Cleared once the parent has taken over the change, so that a later save does not apply
        // it again.
        d.ToChangeParentNode = false;
        d.ToRemoveFromParentNode = false;
      }
    }
    if (j < index) break;
    n.WriteSelf();
    // The zero node has no parent, so its offset goes to the root record, which is written at
    // commit.
    if (j == 0) LinkToZeroNode = n.Pointer;
  }
}

// ---- key operations --------------------------------------------------------------------

OTrieRootNode::AddKeyResult OTrieRootNode::AddKey(const NBytes& key, const NBytes& value,
                                                  bool dontUpdateIfExists) {
  AddKeyResult res;
  if (!key) return res;
  CheckKeyLength(*key);
  // All checks come before the descent, so a refused key or value leaves the trie as it was. A
  // null value is allowed and counts as length 0.
  if (!tf::RecordFits(key->size(), value ? value->size() : 0)) {
    throw QuarnelException::Throw(eQuarnelExceptions::DYNAMIC_DATA_BLOCK_VALUE_IS_BIG);
  }
  Operation op;
  op.kind = Placing::Whole;
  op.value = &value;
  op.dontUpdateIfExists = dontUpdateIfExists;
  Descend(*key, op);
  res.Pointer = context_.cache.OffsetToPointer(op.valueLink);
  res.WasUpdated = op.WasUpdated;
  return res;
}

OTrieRootNode::AddKeyResult OTrieRootNode::AddKeyPartially(const NBytes& key, const NBytes& value,
                                                           uint32_t startIndex) {
  AddKeyResult res;
  if (!key) return res;
  CheckKeyLength(*key);
  if (!value) throw QuarnelException::Throw(eQuarnelExceptions::PARTIAL_VALUE_CANT_BE_NULL);
  // Added in 64 bits: a start of 4294967295 plus 10 bytes would wrap to 9 in 32 bits and pass the
  // check.
  if (!tf::RecordFits(key->size(), uint64_t{startIndex} + value->size())) {
    throw QuarnelException::Throw(eQuarnelExceptions::DYNAMIC_DATA_BLOCK_VALUE_IS_BIG);
  }
  Operation op;
  op.kind = Placing::Partial;
  op.value = &value;
  op.startIndex = startIndex;
  Descend(*key, op);
  res.Pointer = context_.cache.OffsetToPointer(op.valueLink);
  res.WasUpdated = op.WasUpdated;
  res.valueStartPtr = op.valueStartPtr;
  return res;
}

OTrieRootNode::RemoveKeyResult OTrieRootNode::RemoveKey(const NBytes& key,
                                                        bool retrieveDeletedValue) {
  RemoveKeyResult res;
  if (!key) return res;
  CheckKeyLength(*key);
  Operation op;
  op.kind = Placing::Remove;
  op.retrieveDeletedValue = retrieveDeletedValue;
  Descend(*key, op);
  res.WasRemoved = op.WasRemoved;
  res.deletedValue = std::move(op.deletedValue);
  return res;
}

// Serves the line from the shared cache, or reads, parses and files it. Two readers may both miss
// and parse the same line, which costs time but does no harm. The line is returned whether or not
// the cache keeps it.
std::shared_ptr<const OTrieNodeCache::Line> OTrieRootNode::CommittedLine(uint64_t pointer) {
  if (pointer == 0) return nullptr;
  OTrieNodeCache& lines = context_.cache.NodeLines();
  const uint64_t generation = held_.Generation(), fileSet = held_.FileSet();
  if (auto line = lines.Find(pointer, generation, fileSet)) return line;
  const NBytes raw = context_.cache.GenerationNodeRead(
      OTrieWriteCache::ReadFrom::Of(held_), pointer, tf::MaximumKidLineLength(DefaultPointerLen));
  auto line = std::make_shared<OTrieNodeCache::Line>(DefaultPointerLen);
  if (raw && !raw->empty()) {
    line->slots = line->kids.ParseKids(*raw);
    line->none = false;
    // Has to follow the parse, which fills the kids it indexes, and come before filing, since
    // other threads may read the line from then on.
    line->Index();
  }
  lines.File(pointer, generation, fileSet, line);
  return line;
}

// A record can hang at a depth where only part of its key has been matched, so the whole stored
// key is compared: a search for "abd" may end at the record of "abc". On a mismatch the row is
// left without a link. With lazy loading the value is not read here.
void OTrieRootNode::FinishAtRecord(OTrieRow& row, const NBytes& key, uint64_t ptr, bool useCache,
                                   bool ValuesLazyLoadingIsOn) {
  if (ValuesLazyLoadingIsOn) {
    if (!context_.cache.HoldsKey(Via(useCache), ptr, *key)) return;
  } else {
    std::optional<OTrieWriteCache::KeyValueRead> kv =
        context_.cache.ReadValueOfKey(Via(useCache), ptr, *key);
    if (!kv) return;
    row.ValueStartPointer = kv->valueStartPtr;
    row.ValueFullLength = kv->valueLength;
    row.Value = std::move(kv->val);
    row.ValueIsReadOut = true;
  }
  row.LinkToValue(ptr);
}

OTrieRow OTrieRootNode::GetKeyInSharedLines(const NBytes& key, bool ValuesLazyLoadingIsOn) {
  OTrieRow row(shared_from_this());
  row.Key = key;
  if (!key) return row;
  // `line` is held by top_ or by `below`.
  auto lineAt = [&](size_t depth, uint64_t pointer,
                    std::shared_ptr<const OTrieNodeCache::Line>& below) {
    if (depth >= kHeldLevels) {
      below = CommittedLine(pointer);
      return below.get();
    }
    HeldLine& held = top_[depth];
    // The offset alone identifies a held line, because this root reads one snapshot throughout. A
    // hit avoids the cache and its shard lock.
    if (!held.line || held.pointer != pointer) {
      held.line = CommittedLine(pointer);
      held.pointer = pointer;
    }
    return held.line.get();
  };
  std::shared_ptr<const OTrieNodeCache::Line> below;
  const OTrieNodeCache::Line* line =
      LinkToZeroNode == 0 ? nullptr : lineAt(0, LinkToZeroNode, below);
  const size_t n = key->size();
  for (size_t i = 0; i <= n; ++i) {
    if (!line || line->none) return row;
    const OTrieKid kid = i == n ? line->kids.GetKidValue() : line->Kid((*key)[i]);
    if (!kid.Exists) return row;
    if (kid.ValueKid) {
      row.LinkToValue(kid.Ptr);
      return row;
    }
    if (kid.LinkToNode) {
      // The kid is a copy, so it stays usable when the line it came from is released by the next
      // assignment to `below`. A zero offset leads to no line, and the next step returns the row
      // as not found.
      line = kid.Ptr == 0 ? nullptr : lineAt(i + 1, kid.Ptr, below);
      continue;
    }
    FinishAtRecord(row, key, kid.Ptr, true, ValuesLazyLoadingIsOn);
    return row;
  }
  return row;
}

// Unlike Descend, this creates no nodes: a missing kid or a zero offset ends the search with a row
// that has no link. Nodes read on the way stay in the map for the next key.
OTrieRow OTrieRootNode::GetKey(const NBytes& key, bool useCache, bool ValuesLazyLoadingIsOn) {
  if (useCache && sharesLines_) return GetKeyInSharedLines(key, ValuesLazyLoadingIsOn);
  OTrieRow row(shared_from_this());
  row.Key = key;
  if (!key) return row;
  EnsureZeroNode(useCache);
  const size_t n = key->size();
  bool following = true;
  for (size_t i = 0; i <= n; ++i) {
    const int32_t depth = static_cast<int32_t>(i);
    if (following && depth >= 1 && depth < generationMap_.Count() &&
        generationMap_[depth].Value != (*key)[i - 1]) {
      // A lookup can also push edited nodes off the path, so they are saved first here as well.
      Save_GM_nodes_Starting_From(depth);
      generationMap_.RemoveBiggerOrEqualThenKey(depth);
      following = false;
    }
    if (depth >= generationMap_.Count()) {
      const std::optional<uint64_t> ptr =
          generationMap_[depth - 1].KidsInNode.GetPointerToTheKid((*key)[i - 1]);
      if (!ptr || *ptr == 0) return row;
      generationMap_.Add(depth, OTrieGenerationNode::Read(*this, *ptr, (*key)[i - 1], useCache));
    }
    OTrieGenerationNode& node = generationMap_[depth];
    const OTrieKid kid = i == n ? node.KidsInNode.GetKidValue() : node.KidsInNode.GetKid((*key)[i]);
    if (!kid.Exists) return row;
    if (kid.ValueKid) {
      row.LinkToValue(kid.Ptr);
      return row;
    }
    if (kid.LinkToNode) continue;
    FinishAtRecord(row, key, kid.Ptr, useCache, ValuesLazyLoadingIsOn);
    return row;
  }
  return row;
}

OTrieRootNode::ChangeKeyResult OTrieRootNode::ChangeKey(const NBytes& oldKey,
                                                        const NBytes& newKey) {
  ChangeKeyResult res;
  // Checked first: the old key must not be removed for a new key that cannot be added.
  if (!newKey) return res;
  CheckKeyLength(*newKey);
  OTrieRow row = GetKey(oldKey, false, false);
  if (!row.Exists()) return res;
  // The value is copied out before the removal, since the old record can no longer be found
  // through the trie afterwards.
  const NBytes value = row.GetFullValue(false);
  RemoveKey(oldKey, false);
  const AddKeyResult added = AddKey(newKey, value, false);
  res.WasChanged = true;
  res.refToInsertedValue = BytesProcessing::EnlargeByteArray_BigEndian(added.Pointer, 8);
  return res;
}

void OTrieRootNode::RemoveAll(bool withFileRecreation) {
  AssertLive();
  if (withFileRecreation) {
    try {
      context_.cache.RecreateDB();
      // The cached nodes belong to the file contents before recreation, so they go before the root
      // record is read again.
      generationMap_.Clear();
      ReadRootNode();
    } catch (...) {
      Rethrow(static_cast<int>(eQuarnelExceptions::RECREATE_TABLE_FAILED),
              std::current_exception());
    }
    return;
  }
  // Dropped without saving, because the kids they describe are about to be removed. The emptied
  // zero node stays in the map until a later save writes it.
  generationMap_.Clear();
  EnsureZeroNode(false);
  generationMap_[0].RemoveAllKids();
}

// ---- commit and rollback -------------------------------------------------------------------

void OTrieRootNode::Rethrow(int kind, std::exception_ptr error) const {
  throw QuarnelException::Throw(static_cast<eQuarnelExceptions>(kind), context_.tableName(), error);
}

void OTrieRootNode::Commit() {
  AssertLive();
  try {
    // Saving may move the zero node and so change LinkToZeroNode, which the root record built next
    // must contain.
    Save_GM_nodes_Starting_From(0);
    me_ = SerializeRootNode();
    context_.cache.Commit(me_);
  } catch (...) {
    Rethrow(static_cast<int>(eQuarnelExceptions::COMMIT_FAILED), std::current_exception());
  }
}

void OTrieRootNode::TransactionalCommit() {
  AssertLive();
  try {
    Save_GM_nodes_Starting_From(0);
    // Copied before me_ is overwritten, because the call below takes both the new and the previous
    // root record.
    Bytes old = me_;
    me_ = SerializeRootNode();
    context_.cache.TransactionalCommit(me_, old);
  } catch (...) {
    Rethrow(static_cast<int>(eQuarnelExceptions::TRANSACTIONAL_COMMIT_FAILED),
            std::current_exception());
  }
}

void OTrieRootNode::RollBack() {
  AssertLive();
  try {
    // The cache rolls back first, so that the root record read afterwards is the restored one.
    // Clearing the map discards uncommitted edits; nodes left there would be written by the next
    // save.
    context_.cache.RollBack();
    generationMap_.Clear();
    ReadRootNode();
  } catch (...) {
    Rethrow(static_cast<int>(eQuarnelExceptions::ROLLBACK_FAILED), std::current_exception());
  }
}

// Keeps the order of RollBack: cache, then map, then root record.
void OTrieRootNode::TransactionalRollBack() {
  AssertLive();
  try {
    context_.cache.TransactionalRollBack();
    generationMap_.Clear();
    ReadRootNode();
  } catch (...) {
    Rethrow(static_cast<int>(eQuarnelExceptions::TRANSACTIONAL_ROLLBACK_FAILED),
            std::current_exception());
  }
}

}  // namespace quarnel
