// One node of a trie in memory: read from its node line, edited by the key
// operations of its root, and written back in place or at the end of the file.
// It also holds the rules by which a key's record is written: a new record, the
// rewrite of a stored one (in place or appended) and the partial write of a value.
//
// A node belongs to one root (live or read root) and is used by one thread at a
// time; all byte I/O goes through the trie's write cache and may throw. A node
// keeps whatever it changed in memory when a call fails; the trie rolls back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "VessaTrie/OTrieKid.h"
#include "VessaTrie/OTrieKidsInNode.h"
#include "VessaTrie/OTrieSetupKidResult.h"
#include "quarnel/Bytes.h"

namespace quarnel {

class OTrieRootNode;
class OTrieWriteCache;
struct OTrieContext;

class OTrieGenerationNode {
 public:
  explicit OTrieGenerationNode(OTrieRootNode& root);
  // The node whose kids line is stored at `pointer` (reached by key byte `byte`),
  // read in the view `useCache` names: the one way every walk and lookup reads a node.
  static std::unique_ptr<OTrieGenerationNode> Read(OTrieRootNode& root, uint64_t pointer,
                                                   uint8_t byte, bool useCache);

  void ReadSelf(bool useCache);
  void WriteSelf();
  int32_t GetQuantityOfReservationSlots() const;

  // Places the key at this node (kid = its byte here, or 256 where it ends).
  OTrieSetupKidResult SetupKidWithValue(int32_t kid, bool lastElementOfTheKey, ByteSpan fullKey,
                                        const NBytes& value, bool& WasUpdated,
                                        bool dontUpdateIfExists);
  // Places an already stored record by its offset alone (a record pushed one level
  // down by a collision); nothing is read or written, the record count stays.
  void SetupKidWithExistingRecord(int32_t kid, bool lastElementOfTheKey, uint64_t recordPtr);
  OTrieSetupKidResult SetupKidWithValuePartially(int32_t kid, bool lastElementOfTheKey,
                                                 ByteSpan fullKey, ByteSpan value,
                                                 uint32_t startIndex, int64_t& valueStartPtr,
                                                 bool& WasUpdated);
  uint64_t WriteKidValue(ByteSpan fullKey, const NBytes& value, bool tryToOverwrite,
                         uint64_t overWritePointer);
  uint64_t TryOverWriteValue(uint64_t ptr, const NBytes& value, ByteSpan fullKey);
  uint64_t WriteKidValuePartially(ByteSpan fullKey, ByteSpan value, bool tryToOverwrite,
                                  uint64_t overWritePointer, uint32_t startIndex,
                                  int64_t& valueStartPtr);
  uint64_t TryOverWriteValuePartially(uint64_t ptr, ByteSpan value, ByteSpan fullKey,
                                      uint32_t startIndex, int64_t& valueStartPtr);
  // Returns true when the key goes on below this node (a node kid).
  bool RemoveKid(int32_t kid, bool lastElementOfTheKey, ByteSpan key, bool& WasRemoved,
                 bool retrieveDeletedValue, NBytes& deletedValue);
  void RemoveAllKids();
  void SetupKidPointer(int32_t kid, uint64_t ptr);
  void RemoveKidPointer(int32_t kid);
  OTrieKid GetKidAsValue(bool searchForAValue, int32_t kid) const;

  // Offset of the node's line; 0 while it has none yet.
  uint64_t Pointer = 0;
  const uint16_t DefaultPointerLen;
  OTrieKidsInNode KidsInNode;
  // The key byte leading here from the parent; 0 for the zero node.
  uint8_t Value = 0;
  bool ToWrite = false;
  // Slot count of the stored line (filled plus reserved); 0 for a node never stored.
  int32_t QuantityReservationSlots = 0;
  bool ToChangeParentNode = true;
  bool ToRemoveFromParentNode = false;
  // The kids line as last read in the writer's view or last written.
  NBytes KidsBeforeModification;
  const int32_t MaximumKidLineLength;

 private:
  const OTrieContext& Context() const;
  OTrieWriteCache& Cache() const;
  bool OverWriteIsAllowed() const;
  NBytes ReadStoredKey(uint64_t ptr) const;

  OTrieRootNode& root_;
};

}  // namespace quarnel
