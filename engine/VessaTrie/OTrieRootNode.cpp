#include "VessaTrie/OTrieRootNode.h"

#include <algorithm>
#include <cstring>

#include "quarnel/QuarnelException.h"
#include "Storage/TrieSettings.h"
#include "quarnel/BytesProcessing.h"
#include "VessaTrie/OTrie.h"
#include "VessaTrie/OTrieRow.h"
#include "VessaTrie/TableFileFormat.h"

namespace quarnel {

namespace tf = TableFileFormat;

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

size_t CommonPrefix(ByteSpan a, ByteSpan b) {
  const size_t n = std::min(a.size(), b.size());
  return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

}  // namespace

OTrieRootNode::OTrieRootNode(OTrie& tree, std::shared_ptr<OTrie> keepTreeAlive)
    : Tree(tree),
      DefaultPointerLen(tree.Storage.GetTrieSettings().POINTER_LENGTH),
      DefaultRootSize(tree.Storage.GetTrieSettings().ROOT_SIZE),
      EmptyPointer(tree.Storage.GetTrieSettings().POINTER_LENGTH, 0),
      treeKeepAlive_(std::move(keepTreeAlive)) {
  if (DefaultRootSize < tf::MinimalRootSize(DefaultPointerLen)) {
    throw std::invalid_argument("ROOT_SIZE too small for the root record");
  }
  ReadRootNode();
}

// ---- root record ----------------------------------------------------------------------

void OTrieRootNode::ReadRootNode() {
  me = Tree.Cache.RootNodeRead();
  DeserializeRootNode();
}

void OTrieRootNode::DeserializeRootNode() {
  const size_t p = DefaultPointerLen;
  if (me.size() < tf::ROOT_LINK_OFFSET + p + tf::ROOT_COUNT_SIZE) {
    tf::ThrowDamaged("root record of " + std::to_string(me.size()) + " bytes");
  }
  LinkToZeroNode = tf::ReadBigEndian(me.data() + tf::ROOT_LINK_OFFSET, p);
  RecordsCount = tf::ReadBigEndian(me.data() + tf::ROOT_LINK_OFFSET + p, tf::ROOT_COUNT_SIZE);
}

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
  if (_generationMap.Count() > 0) return;
  auto zero = std::make_unique<OTrieGenerationNode>(*this);
  zero->Pointer = LinkToZeroNode;
  zero->ReadSelf(useCache);
  _generationMap.Add(0, std::move(zero));
}

// The node at depth i of `key` in the writer's view: the cached one while the map
// still follows the key, else made from its parent's kid (in memory only when the
// parent's node kid has no line yet).
OTrieGenerationNode& OTrieRootNode::NodeAtDepth(int32_t i, ByteSpan key, bool& followingMap) {
  if (followingMap && i >= 1 && i < _generationMap.Count() &&
      _generationMap[i].Value != key[i - 1]) {
    Save_GM_nodes_Starting_From(i);
    _generationMap.RemoveBiggerOrEqualThenKey(i);
    followingMap = false;
  }
  if (i >= _generationMap.Count()) {
    auto node = std::make_unique<OTrieGenerationNode>(*this);
    node->Value = key[i - 1];
    const std::optional<uint64_t> ptr =
        _generationMap[i - 1].KidsInNode.GetPointerToTheKid(key[i - 1]);
    if (ptr && *ptr != 0) {
      node->Pointer = *ptr;
      node->ReadSelf(false);
    }
    _generationMap.Add(i, std::move(node));
  }
  return _generationMap[i];
}

void OTrieRootNode::Descend(ByteSpan key, Operation& op) {
  EnsureZeroNode(false);
  const size_t n = key.size();
  bool following = true;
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
      node.SetupKidWithExistingRecord(oldLast ? tf::VALUE_KID : pushed->key[i], oldLast,
                                      pushed->ptr);
      pushed.reset();
    }
    OTrieSetupKidResult r;
    switch (op.kind) {
      case Placing::Whole:
        r = node.SetupKidWithValue(kid, last, key, *op.value, op.WasUpdated,
                                   op.dontUpdateIfExists);
        break;
      case Placing::Partial:
        r = node.SetupKidWithValuePartially(kid, last, key, **op.value, op.startIndex,
                                            op.valueStartPtr, op.WasUpdated);
        break;
      case Placing::Remove:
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
  for (int32_t j = _generationMap.Count() - 1; j >= 0; --j) {
    OTrieGenerationNode& n = _generationMap[j];
    if (j + 1 < _generationMap.Count()) {
      OTrieGenerationNode& d = _generationMap[j + 1];
      if (d.ToChangeParentNode) {
        if (d.ToRemoveFromParentNode) {
          n.RemoveKidPointer(d.Value);
        } else {
          n.SetupKidPointer(d.Value, d.Pointer);
        }
        d.ToChangeParentNode = false;
        d.ToRemoveFromParentNode = false;
      }
    }
    if (j < index) break;
    n.WriteSelf();
    if (j == 0) LinkToZeroNode = n.Pointer;
  }
}

// ---- key operations --------------------------------------------------------------------

OTrieRootNode::AddKeyResult OTrieRootNode::AddKey(const NBytes& key, const NBytes& value,
                                                  bool dontUpdateIfExists) {
  AddKeyResult res;
  if (!key) return res;
  CheckKeyLength(*key);
  if (!tf::RecordFits(key->size(), value ? value->size() : 0)) {
    throw QuarnelException::Throw(eQuarnelExceptions::DYNAMIC_DATA_BLOCK_VALUE_IS_BIG);
  }
  Operation op;
  op.kind = Placing::Whole;
  op.value = &value;
  op.dontUpdateIfExists = dontUpdateIfExists;
  Descend(*key, op);
  res.Pointer = Tree.Cache.OffsetToPointer(op.valueLink);
  res.WasUpdated = op.WasUpdated;
  return res;
}

OTrieRootNode::AddKeyResult OTrieRootNode::AddKeyPartially(const NBytes& key, const NBytes& value,
                                                           uint32_t startIndex) {
  AddKeyResult res;
  if (!key) return res;
  CheckKeyLength(*key);
  if (!value) throw QuarnelException::Throw(eQuarnelExceptions::PARTIAL_VALUE_CANT_BE_NULL);
  if (!tf::RecordFits(key->size(), uint64_t{startIndex} + value->size())) {
    throw QuarnelException::Throw(eQuarnelExceptions::DYNAMIC_DATA_BLOCK_VALUE_IS_BIG);
  }
  Operation op;
  op.kind = Placing::Partial;
  op.value = &value;
  op.startIndex = startIndex;
  Descend(*key, op);
  res.Pointer = Tree.Cache.OffsetToPointer(op.valueLink);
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

OTrieRow OTrieRootNode::GetKey(const NBytes& key, bool useCache, bool ValuesLazyLoadingIsOn) {
  OTrieRow row(shared_from_this());
  row.Key = key;
  if (!key) return row;
  EnsureZeroNode(useCache);
  const size_t n = key->size();
  bool following = true;
  for (size_t i = 0; i <= n; ++i) {
    const int32_t depth = static_cast<int32_t>(i);
    if (following && depth >= 1 && depth < _generationMap.Count() &&
        _generationMap[depth].Value != (*key)[i - 1]) {
      Save_GM_nodes_Starting_From(depth);
      _generationMap.RemoveBiggerOrEqualThenKey(depth);
      following = false;
    }
    if (depth >= _generationMap.Count()) {
      const std::optional<uint64_t> ptr =
          _generationMap[depth - 1].KidsInNode.GetPointerToTheKid((*key)[i - 1]);
      if (!ptr || *ptr == 0) return row;
      auto node = std::make_unique<OTrieGenerationNode>(*this);
      node->Value = (*key)[i - 1];
      node->Pointer = *ptr;
      node->ReadSelf(useCache);
      _generationMap.Add(depth, std::move(node));
    }
    OTrieGenerationNode& node = _generationMap[depth];
    const OTrieKid kid = i == n ? node.KidsInNode.GetKidValue() : node.KidsInNode.GetKid((*key)[i]);
    if (!kid.Exists) return row;
    if (kid.ValueKid) {
      row.LinkToValue(kid.Ptr);
      return row;
    }
    if (kid.LinkToNode) continue;
    if (ValuesLazyLoadingIsOn) {
      const NBytes stored = Tree.Cache.ReadKey(useCache, kid.Ptr);
      if (stored != key) return row;
    } else {
      OTrieWriteCache::KeyValueRead kv = Tree.Cache.ReadKeyValue(useCache, kid.Ptr);
      if (kv.key != key) return row;
      row.ValueStartPointer = kv.valueStartPtr;
      row.ValueFullLength = kv.valueLength;
      row.Value = std::move(kv.val);
      row.ValueIsReadOut = true;
    }
    row.LinkToValue(kid.Ptr);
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
  const NBytes value = row.GetFullValue(false);
  RemoveKey(oldKey, false);
  const AddKeyResult added = AddKey(newKey, value, false);
  res.WasChanged = true;
  res.refToInsertedValue = BytesProcessing::EnlargeByteArray_BigEndian(added.Pointer, 8);
  return res;
}

void OTrieRootNode::RemoveAll(bool withFileRecreation) {
  if (withFileRecreation) {
    try {
      Tree.Cache.RecreateDB();
      _generationMap.Clear();
      ReadRootNode();
    } catch (...) {
      Rethrow(static_cast<int>(eQuarnelExceptions::RECREATE_TABLE_FAILED),
              std::current_exception());
    }
    return;
  }
  _generationMap.Clear();
  EnsureZeroNode(false);
  _generationMap[0].RemoveAllKids();
}

// ---- commit and rollback -------------------------------------------------------------------

void OTrieRootNode::Rethrow(int kind, std::exception_ptr error) const {
  throw QuarnelException::Throw(static_cast<eQuarnelExceptions>(kind), Tree.TableName(), error);
}

void OTrieRootNode::Commit() {
  try {
    Save_GM_nodes_Starting_From(0);
    me = SerializeRootNode();
    Tree.Cache.Commit(me);
  } catch (...) {
    Rethrow(static_cast<int>(eQuarnelExceptions::COMMIT_FAILED), std::current_exception());
  }
}

void OTrieRootNode::TransactionalCommit() {
  try {
    Save_GM_nodes_Starting_From(0);
    Bytes old = me;
    me = SerializeRootNode();
    Tree.Cache.TransactionalCommit(me, old);
  } catch (...) {
    Rethrow(static_cast<int>(eQuarnelExceptions::TRANSACTIONAL_COMMIT_FAILED),
            std::current_exception());
  }
}

void OTrieRootNode::RollBack() {
  try {
    Tree.Cache.RollBack();
    _generationMap.Clear();
    ReadRootNode();
  } catch (...) {
    Rethrow(static_cast<int>(eQuarnelExceptions::ROLLBACK_FAILED), std::current_exception());
  }
}

void OTrieRootNode::TransactionalRollBack() {
  try {
    Tree.Cache.TransactionalRollBack();
    _generationMap.Clear();
    ReadRootNode();
  } catch (...) {
    Rethrow(static_cast<int>(eQuarnelExceptions::TRANSACTIONAL_ROLLBACK_FAILED),
            std::current_exception());
  }
}

}  // namespace quarnel
