// One view of a trie: its root record (link to the zero node, record count) and a
// generation map, the path of nodes of the last key it handled.
//
// The live root (one per OTrie) serves the table's single writer in the writer's
// view: adds, partial writes, removals and key changes, and the root-level commit
// and rollback. A read root is made from the stored root record for committed-view
// reads and never writes; it holds its commit (a storage snapshot taken before the root
// record is read), so every read through it, walks and rows included, sees that
// commit's bytes however many commits follow, until the root and its rows are dropped.
// Neither is locked: a root belongs to one thread at a time; the write cache keeps
// readers and the writer apart. Every key operation walks the key byte by byte in a
// loop (no recursion), so keys of 65535 bytes need no deep stack.
#pragma once

#include <cstdint>
#include <memory>

#include "Tries/ITrieRootNode.h"
#include "VessaTrie/OTrieContext.h"
#include "VessaTrie/OTrieGenerationMap.h"
#include "VessaTrie/OTrieWriteCache.h"
#include "quarnel/Bytes.h"

namespace quarnel {

class OTrieRow;

class OTrieRootNode : public ITrieRootNode, public std::enable_shared_from_this<OTrieRootNode> {
 public:
  struct AddKeyResult {
    NBytes Pointer;  // the key's record pointer (P bytes); none for a null key
    bool WasUpdated = false;
    int64_t valueStartPtr = -1;  // partial writes: offset of the value's first byte
  };
  struct RemoveKeyResult {
    bool WasRemoved = false;
    NBytes deletedValue;
  };
  struct ChangeKeyResult {
    bool WasChanged = false;
    NBytes refToInsertedValue;  // the new record's pointer padded to 8 bytes
  };

  enum class eRole { Live, Read };

  // Reads the root record at once. `keepTreeAlive` is held by read roots so that
  // rows and roots kept by callers never outlive their trie object (the live root is
  // owned by the trie and holds none).
  OTrieRootNode(const OTrieContext& context, eRole role, std::shared_ptr<const void> keepTreeAlive);
  // A read root made from the given root record, not from the one at ROOT_START (a
  // nested table's slot as the committed view holds it), reading the commit `held`
  // holds (none: the committed view as of each read).
  OTrieRootNode(const OTrieContext& context, ByteSpan rootRecord,
                std::shared_ptr<const void> keepTreeAlive, StorageSnapshot held);

  const OTrieContext& Context() const { return context_; }
  bool IsLive() const { return role_ == eRole::Live; }
  // Before this root is read in the view `useCache` names: the writer's view of the
  // live root first saves the writer's pending nodes, which is where reads find them.
  void PrepareView(bool useCache) const;
  // Where this root's reads in the view `useCache` names go: the held commit, if any.
  OTrieWriteCache::ReadFrom Via(bool useCache) const {
    return useCache && held_ ? OTrieWriteCache::ReadFrom::Of(held_)
                             : OTrieWriteCache::ReadFrom(useCache);
  }
  // Whether committed reads through this root see one commit across later commits.
  bool HoldsCommit() const { return static_cast<bool>(held_); }
  // The commit this root holds; empty unless HoldsCommit.
  const StorageSnapshot& Held() const { return held_; }
  // Whether its committed reads take node lines from the trie's shared parsed lines.
  bool SharesLines() const { return sharesLines_; }
  // The parsed line of the node at `pointer` in the held commit, from the shared lines or
  // read and filed there; none for pointer 0. Only when SharesLines.
  std::shared_ptr<const OTrieNodeCache::Line> CommittedLine(uint64_t pointer);

  void ReadRootNode();
  void DeserializeRootNode();
  Bytes SerializeRootNode() const;

  AddKeyResult AddKey(const NBytes& key, const NBytes& value, bool dontUpdateIfExists);
  AddKeyResult AddKeyPartially(const NBytes& key, const NBytes& value, uint32_t startIndex);
  RemoveKeyResult RemoveKey(const NBytes& key, bool retrieveDeletedValue);
  OTrieRow GetKey(const NBytes& key, bool useCache, bool ValuesLazyLoadingIsOn);
  ChangeKeyResult ChangeKey(const NBytes& oldKey, const NBytes& newKey);
  void RemoveAll(bool withFileRecreation);
  // Writes the changed nodes of the path from the deepest up to `index`.
  void Save_GM_nodes_Starting_From(int32_t index);

  void Commit();
  void TransactionalCommit();
  void RollBack();
  void TransactionalRollBack();

  uint64_t LinkToZeroNode = 0;
  const uint16_t DefaultPointerLen;
  const uint16_t DefaultRootSize;
  const Bytes EmptyPointer;
  uint64_t RecordsCount = 0;

 private:
  // A record pushed below a collision while the new key follows it down.
  struct PushDown {
    Bytes key;
    uint64_t ptr = 0;
    size_t commonPrefix = 0;  // bytes the two keys share
  };
  enum class Placing { Whole, Partial, Remove };
  struct Operation;

  // The live root alone changes the trie (debug builds check it).
  void AssertLive() const;
  void EnsureZeroNode(bool useCache);
  OTrieGenerationNode& NodeAtDepth(int32_t i, ByteSpan key, bool& followingMap);
  void Descend(ByteSpan key, Operation& op);
  // GetKey of a root that shares lines: no node objects, no parsing on a hit.
  OTrieRow GetKeyInSharedLines(const NBytes& key, bool ValuesLazyLoadingIsOn);
  // The end of a lookup at the record kid `ptr`: the row gets the record when its key is `key`.
  void FinishAtRecord(OTrieRow& row, const NBytes& key, uint64_t ptr, bool useCache,
                      bool ValuesLazyLoadingIsOn);
  [[noreturn]] void Rethrow(int kind, std::exception_ptr error) const;

  const OTrieContext& context_;
  const eRole role_;
  std::shared_ptr<const void> treeKeepAlive_;
  // After treeKeepAlive_: dropped while the storage still lives.
  StorageSnapshot held_;
  bool sharesLines_ = false;
  // The lines of the top levels this root last went through, by depth (the zero node
  // first): the levels every lookup passes, taken from the shared lines once per root.
  static constexpr size_t kHeldLevels = 4;
  struct HeldLine {
    uint64_t pointer = 0;
    std::shared_ptr<const OTrieNodeCache::Line> line;
  };
  HeldLine top_[kHeldLevels];
  // The stored root record this root last read or wrote.
  Bytes me_;
  OTrieGenerationMap generationMap_;
};

}  // namespace quarnel
