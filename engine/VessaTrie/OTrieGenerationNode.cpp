/*
 * Decides where a key's record goes at one trie node, writes that record, and writes the node's
 * line back when its kids changed. A setup call either finishes the key here or reports that it
 * goes on one level down, handing over a stored record that stood in the way. Records go to the
 * write cache at once while the kid links change in memory; the line follows in WriteSelf, which
 * may move the node and then leaves its parent to be relinked. The record count is kept in the
 * shared root.
 */
#include "VessaTrie/OTrieGenerationNode.h"

#include <algorithm>
#include <cstring>

#include "VessaTrie/OTrieRootNode.h"
#include "VessaTrie/OTrieWriteCache.h"
#include "VessaTrie/TableFileFormat.h"
#include "quarnel/BytesProcessing.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace tf = TableFileFormat;

namespace {

// A key/value record: protocol 0, or protocol 1 with `capacity` bytes of room.
Bytes BuildRecord(uint8_t protocol, ByteSpan key, const Bytes* value, uint32_t capacity) {
  // Layout: protocol byte, key length in 2 bytes, value length in 4, for protocol 1 the capacity
  // in 4, then key and value. Spare capacity is not part of the bytes built.
  const size_t header = protocol == tf::PROTOCOL_1 ? tf::PROTOCOL_1_HEADER : tf::PROTOCOL_0_HEADER;
  const size_t n = value ? value->size() : 0;
  Bytes r(header + key.size() + n);
  r[0] = protocol;
  tf::WriteBigEndian(&r[1], key.size(), 2);
  tf::WriteBigEndian(&r[3], value ? static_cast<uint32_t>(n) : tf::NULL_FLAG, 4);
  if (protocol == tf::PROTOCOL_1) tf::WriteBigEndian(&r[7], capacity, 4);
  if (!key.empty()) std::memcpy(&r[header], key.data(), key.size());
  if (n > 0) std::memcpy(&r[header + key.size()], value->data(), n);
  return r;
}

bool SameBytes(const NBytes& a, ByteSpan b) {
  return a && a->size() == b.size() && std::equal(a->begin(), a->end(), b.begin());
}

void CheckFits(ByteSpan key, uint64_t valueLength) {
  if (!tf::RecordFits(key.size(), valueLength)) {
    throw QuarnelException::Throw(eQuarnelExceptions::DYNAMIC_DATA_BLOCK_VALUE_IS_BIG);
  }
}

}  // namespace

OTrieGenerationNode::OTrieGenerationNode(OTrieRootNode& root)
    : DefaultPointerLen(root.DefaultPointerLen),
      KidsInNode(root.DefaultPointerLen),
      MaximumKidLineLength(tf::MaximumKidLineLength(root.DefaultPointerLen)),
      root_(root) {}

std::unique_ptr<OTrieGenerationNode> OTrieGenerationNode::Read(OTrieRootNode& root,
                                                               uint64_t pointer, uint8_t byte,
                                                               bool useCache) {
  auto node = std::make_unique<OTrieGenerationNode>(root);
  node->Pointer = pointer;
  node->Value = byte;
  node->ReadSelf(useCache);
  return node;
}

const OTrieContext& OTrieGenerationNode::Context() const { return root_.Context(); }
OTrieWriteCache& OTrieGenerationNode::Cache() const { return Context().cache; }
bool OTrieGenerationNode::OverWriteIsAllowed() const { return Context().overWriteIsAllowed.load(); }

NBytes OTrieGenerationNode::ReadStoredKey(uint64_t ptr) const {
  NBytes k = Cache().ReadKey(false, ptr);
  if (!k) tf::ThrowDamaged("record kid leads to no record at offset " + std::to_string(ptr));
  return k;
}

// ---- reading and writing the node line -------------------------------------------

void OTrieGenerationNode::ReadSelf(bool useCache) {
  // A node just read lies where its parent points, so the parent needs no change until WriteSelf
  // moves the line.
  ToChangeParentNode = false;
  if (useCache && root_.SharesLines()) {
    const std::shared_ptr<const OTrieNodeCache::Line> line = root_.CommittedLine(Pointer);
    if (!line || line->none) return;
    KidsInNode.CopyFrom(line->kids);
    QuantityReservationSlots = line->slots;
    return;
  }
  NBytes line = Cache().GenerationNodeRead(root_.Via(useCache), Pointer, MaximumKidLineLength);
  if (!line || line->empty()) return;
  QuantityReservationSlots = KidsInNode.ParseKids(*line);
  // Only nodes of the writer's view are written back, so only they keep the line that WriteSelf
  // compares sizes with.
  if (!useCache) KidsBeforeModification = std::move(line);
}

int32_t OTrieGenerationNode::GetQuantityOfReservationSlots() const {
  return tf::SlotClass(KidsInNode.Count());
}

void OTrieGenerationNode::WriteSelf() {
  if (!ToWrite) return;
  const int32_t a = GetQuantityOfReservationSlots();
  const bool overwrite = OverWriteIsAllowed();
  // Decided before the slot count is raised below; afterwards the test would always pass. With 2
  // stored slots and 4 needed it is false, the count becomes 4 and the line is appended.
  const bool inPlaceAllowed = overwrite && QuantityReservationSlots >= a;
  if (overwrite && QuantityReservationSlots < a) QuantityReservationSlots = a;

  NBytes line = KidsInNode.GetKidsForSave(QuantityReservationSlots);
  if (!line) {  // unchanged since it was read
    ToChangeParentNode = false;
    ToWrite = false;
    return;
  }
  Bytes data(tf::NODE_LENGTH_FIELD + line->size());
  tf::WriteBigEndian(data.data(), line->size(), tf::NODE_LENGTH_FIELD);
  std::memcpy(data.data() + tf::NODE_LENGTH_FIELD, line->data(), line->size());

  // Enough slots do not settle it: the new line must also be no longer than the stored one, or it
  // would run over the bytes behind it.
  if (inPlaceAllowed &&
      (!KidsBeforeModification || KidsBeforeModification->size() >= line->size())) {
    ToChangeParentNode = false;
    Cache().GenerationNodeWritingOver(Pointer, data, KidsBeforeModification);
  } else {
    // The line now has a new offset, so the parent must take this Pointer (SetupKidPointer) before
    // it is written itself, or it would still lead to the old line.
    Pointer = Cache().GenerationNodeWritingEnd(data);
    ToChangeParentNode = true;
  }
  ToWrite = false;
  KidsBeforeModification = std::move(line);
}

// ---- placing keys ------------------------------------------------------------------

OTrieSetupKidResult OTrieGenerationNode::SetupKidWithValue(int32_t kid, bool lastElementOfTheKey,
                                                           ByteSpan fullKey, const NBytes& value,
                                                           bool& WasUpdated,
                                                           bool dontUpdateIfExists) {
  ToWrite = true;
  WasUpdated = false;
  OTrieSetupKidResult r;
  if (lastElementOfTheKey) {
    uint64_t ptr;
    if (!KidsInNode.ValueIsEmpty()) {
      WasUpdated = true;
      ptr = KidsInNode.PtrToValue;
      // With dontUpdateIfExists the stored record is left alone and its offset returned;
      // WasUpdated then only says that the key was there.
      if (!dontUpdateIfExists) ptr = WriteKidValue(fullKey, value, true, ptr);
    } else {
      ++root_.RecordsCount;
      ptr = WriteKidValue(fullKey, value, false, 0);
    }
    if (!(dontUpdateIfExists && WasUpdated)) KidsInNode.AddKid(tf::VALUE_KID, ptr);
    r.ValueLink = ptr;
    r.IterateFurther = false;
    return r;
  }
  const OTrieKid k = KidsInNode.GetKid(kid);
  if (k.Exists && k.LinkToNode) return r;  // go deeper
  if (k.Exists) {
    // A record kid can stand well above the last byte of its key, so the whole stored key is
    // compared. With "abc" under 'a', adding "abd" differs here: 'a' turns into a node link and
    // "abc" moves down by its offset, then again under 'b', until 'c' and 'd' part.
    NBytes stored = ReadStoredKey(k.Ptr);
    if (!SameBytes(stored, fullKey)) {  // a collision: the stored record moves down
      r.KeyOldKid = std::move(stored);
      r.ValPtrOldKid = *KidsInNode.ReplaceValueLinkOnKidLink(kid);
      return r;
    }
    WasUpdated = true;
    uint64_t ptr = k.Ptr;
    if (!dontUpdateIfExists) {
      ptr = WriteKidValue(fullKey, value, true, k.Ptr);
      KidsInNode.AddKid(kid, ptr);
    }
    r.ValueLink = ptr;
    r.IterateFurther = false;
    return r;
  }
  ++root_.RecordsCount;
  const uint64_t ptr = WriteKidValue(fullKey, value, false, 0);
  KidsInNode.AddKid(kid, ptr);
  r.ValueLink = ptr;
  r.IterateFurther = false;
  return r;
}

void OTrieGenerationNode::SetupKidWithExistingRecord(int32_t kid, bool lastElementOfTheKey,
                                                     uint64_t recordPtr) {
  ToWrite = true;
  // A key that ends here takes the value kid: pushed down by "abc", the record of "ab" lands there
  // in the node reached by "ab".
  KidsInNode.AddKid(lastElementOfTheKey ? tf::VALUE_KID : kid, recordPtr);
}

uint64_t OTrieGenerationNode::WriteKidValue(ByteSpan fullKey, const NBytes& value,
                                            bool tryToOverwrite, uint64_t overWritePointer) {
  CheckFits(fullKey, value ? value->size() : 0);
  // With overwriting off a rewrite becomes a fresh protocol 0 record at the end, and the caller
  // links the kid to it.
  if (OverWriteIsAllowed() && tryToOverwrite) {
    return TryOverWriteValue(overWritePointer, value, fullKey);
  }
  const Bytes* v = value ? &*value : nullptr;
  return Cache().ValueWritingEnd(BuildRecord(tf::PROTOCOL_0, fullKey, v, 0));
}

// Chooses between rewriting in place and appending from the new length N, the stored length S and,
// in protocol 1, the capacity. A null value counts as N = 0. The returned offset equals ptr when
// the record stayed in place.
uint64_t OTrieGenerationNode::TryOverWriteValue(uint64_t ptr, const NBytes& value,
                                                ByteSpan fullKey) {
  const OTrieWriteCache::RecordHeader h = Cache().ReadRecordHeader(false, ptr);
  // The rewrite puts the key bytes down again, so another key length would shift the value and
  // break the sizes compared below.
  if (h.K != fullKey.size()) tf::ThrowDamaged("record key length at " + std::to_string(ptr));
  const Bytes* v = value ? &*value : nullptr;
  const uint64_t N = v ? v->size() : 0;
  const uint64_t S = h.V;
  // Capacity 0, which S = 4 and N = 0 produce below, falls through to the length rules, where a
  // longer value is appended.
  if (h.protocol == tf::PROTOCOL_1 && h.capacity >= 1) {
    if (N <= h.capacity) {
      // The old capacity is kept, not N, so with capacity 9 a value cut to 3 bytes can grow back
      // to 9 in place.
      Cache().ValueWritingOver(ptr, BuildRecord(tf::PROTOCOL_1, fullKey, v, h.capacity));
      return ptr;
    }
    return Cache().ValueWritingEnd(BuildRecord(tf::PROTOCOL_1, fullKey, v, uint32_t(N)));
  }
  if (N == S) {
    Cache().ValueWritingOver(ptr, BuildRecord(tf::PROTOCOL_0, fullKey, v, 0));
    return ptr;
  }
  // With S = 10 and N = 3 the capacity is 6: 4 bytes of field and 6 of room fill the old 10
  // exactly.
  if (N + 4 <= S) {  // the capacity field comes out of the old value's room
    Cache().ValueWritingOver(ptr, BuildRecord(tf::PROTOCOL_1, fullKey, v, uint32_t(S - 4)));
    return ptr;
  }
  // Also reached when the value shrinks by 1 to 3 bytes: with S = 10 and N = 8 the capacity field
  // would not fit.
  return Cache().ValueWritingEnd(BuildRecord(tf::PROTOCOL_1, fullKey, v, uint32_t(N)));
}

// ---- partial writes ------------------------------------------------------------------

OTrieSetupKidResult OTrieGenerationNode::SetupKidWithValuePartially(
    int32_t kid, bool lastElementOfTheKey, ByteSpan fullKey, ByteSpan value, uint32_t startIndex,
    int64_t& valueStartPtr, bool& WasUpdated) {
  ToWrite = true;
  WasUpdated = false;
  // Stays -1 when the key goes on below, since no value is written at this node then.
  valueStartPtr = -1;
  OTrieSetupKidResult r;
  if (lastElementOfTheKey) {
    uint64_t ptr;
    if (!KidsInNode.ValueIsEmpty()) {
      WasUpdated = true;
      ptr = WriteKidValuePartially(fullKey, value, true, KidsInNode.PtrToValue, startIndex,
                                   valueStartPtr);
    } else {
      ++root_.RecordsCount;
      ptr = WriteKidValuePartially(fullKey, value, false, 0, startIndex, valueStartPtr);
    }
    KidsInNode.AddKid(tf::VALUE_KID, ptr);
    r.ValueLink = ptr;
    r.IterateFurther = false;
    return r;
  }
  const OTrieKid k = KidsInNode.GetKid(kid);
  if (k.Exists && k.LinkToNode) return r;
  uint64_t ptr;
  if (k.Exists) {
    NBytes stored = ReadStoredKey(k.Ptr);
    if (!SameBytes(stored, fullKey)) {
      r.KeyOldKid = std::move(stored);
      r.ValPtrOldKid = *KidsInNode.ReplaceValueLinkOnKidLink(kid);
      return r;
    }
    WasUpdated = true;
    ptr = WriteKidValuePartially(fullKey, value, true, k.Ptr, startIndex, valueStartPtr);
  } else {
    ++root_.RecordsCount;
    ptr = WriteKidValuePartially(fullKey, value, false, 0, startIndex, valueStartPtr);
  }
  KidsInNode.AddKid(kid, ptr);
  r.ValueLink = ptr;
  r.IterateFurther = false;
  return r;
}

uint64_t OTrieGenerationNode::WriteKidValuePartially(ByteSpan fullKey, ByteSpan value,
                                                     bool tryToOverwrite, uint64_t overWritePointer,
                                                     uint32_t startIndex, int64_t& valueStartPtr) {
  CheckFits(fullKey, uint64_t{startIndex} + value.size());
  // OverWriteIsAllowed is not asked here: a part may be written in place even when full rewrites
  // are appended.
  if (tryToOverwrite) {
    return TryOverWriteValuePartially(overWritePointer, value, fullKey, startIndex, valueStartPtr);
  }
  // A new value starts with zero bytes up to startIndex: start 3 with a 2-byte part gives 5 bytes,
  // the first 3 zero.
  Bytes v(size_t{startIndex} + value.size(), 0);
  if (!value.empty()) std::memcpy(v.data() + startIndex, value.data(), value.size());
  const uint64_t ptr = Cache().ValueWritingEnd(BuildRecord(tf::PROTOCOL_0, fullKey, &v, 0));
  valueStartPtr = static_cast<int64_t>(ptr + fullKey.size() + tf::PROTOCOL_0_HEADER);
  return ptr;
}

uint64_t OTrieGenerationNode::TryOverWriteValuePartially(uint64_t ptr, ByteSpan value,
                                                         ByteSpan fullKey, uint32_t startIndex,
                                                         int64_t& valueStartPtr) {
  const OTrieWriteCache::RecordHeader h = Cache().ReadRecordHeader(false, ptr);
  if (h.K != fullKey.size()) tf::ThrowDamaged("record key length at " + std::to_string(ptr));
  const uint64_t S = h.V;
  // Length of the result, never below S: with S = 10, 3 bytes at 4 give 10, the same 3 at 9 give
  // 12.
  const uint64_t B = std::max<uint64_t>(S, uint64_t{startIndex} + value.size());
  CheckFits(fullKey, B);

  // The stored value with the part copied in, grown with zero bytes where it reaches past.
  NBytes stored;
  if (S > 0) {
    stored = Cache().ReadValue(ptr, false).value;
    if (!stored || stored->size() != S) tf::ThrowDamaged("value at " + std::to_string(ptr));
  }
  const Bytes v = BytesProcessing::CopyInsideArrayCanGrow(stored, startIndex, value);

  const auto startOf = [&](uint64_t at, size_t header) {
    return static_cast<int64_t>(at + fullKey.size() + header);
  };
  if (h.protocol == tf::PROTOCOL_1 && h.capacity >= 1) {
    if (B <= h.capacity) {
      Cache().ValueWritingOver(ptr, BuildRecord(tf::PROTOCOL_1, fullKey, &v, h.capacity));
      valueStartPtr = startOf(ptr, tf::PROTOCOL_1_HEADER);
      return ptr;
    }
  } else if (B == S) {
    Cache().ValueWritingOver(ptr, BuildRecord(tf::PROTOCOL_0, fullKey, &v, 0));
    valueStartPtr = startOf(ptr, tf::PROTOCOL_0_HEADER);
    return ptr;
  }
  // Capacity equals the new length, so later parts that stay within B bytes are written in place.
  const uint64_t at =
      Cache().ValueWritingEnd(BuildRecord(tf::PROTOCOL_1, fullKey, &v, static_cast<uint32_t>(B)));
  valueStartPtr = startOf(at, tf::PROTOCOL_1_HEADER);
  return at;
}

// ---- removing and relinking -------------------------------------------------------------

bool OTrieGenerationNode::RemoveKid(int32_t kid, bool lastElementOfTheKey, ByteSpan key,
                                    bool& WasRemoved, bool retrieveDeletedValue,
                                    NBytes& deletedValue) {
  WasRemoved = false;
  deletedValue.reset();
  if (lastElementOfTheKey) {
    if (KidsInNode.ValueIsEmpty()) return false;
    // Read before the kid goes, as its link holds the record's offset.
    if (retrieveDeletedValue) deletedValue = Cache().ReadValue(KidsInNode.PtrToValue, false).value;
    KidsInNode.RemoveValueKid();
  } else {
    const OTrieKid k = KidsInNode.GetKid(kid);
    if (!k.Exists) return false;
    if (k.LinkToNode) return true;
    // Another key may sit under the same byte: removing "abd" where 'a' holds only the record of
    // "abc" must change nothing.
    if (!SameBytes(ReadStoredKey(k.Ptr), key)) return false;
    if (retrieveDeletedValue) deletedValue = Cache().ReadValue(k.Ptr, false).value;
    KidsInNode.RemoveKid(kid);
  }
  WasRemoved = true;
  --root_.RecordsCount;
  ToWrite = true;
  return false;
}

void OTrieGenerationNode::RemoveAllKids() {
  ToWrite = true;
  // The count belongs to the whole root, so this is right only on a node whose kids lead to all
  // the keys of the trie.
  root_.RecordsCount = 0;
  KidsInNode.RemoveAllKids();
}

void OTrieGenerationNode::SetupKidPointer(int32_t kid, uint64_t ptr) {
  ToWrite = true;
  KidsInNode.AddKidPointer(kid, ptr);
}

// Drops the link to a child node; unlike RemoveKid it leaves the record count alone.
void OTrieGenerationNode::RemoveKidPointer(int32_t kid) {
  ToWrite = true;
  KidsInNode.RemoveKid(kid);
}

OTrieKid OTrieGenerationNode::GetKidAsValue(bool searchForAValue, int32_t kid) const {
  return searchForAValue ? KidsInNode.GetKidValue() : KidsInNode.GetKid(kid);
}

}  // namespace quarnel
