/*
 * Parses a stored kids line into a list sorted by key byte, edits that list and writes it out as a
 * line again. The value kid lives outside the list, in PtrToValue, where 0 means none. Lookups,
 * inserts and removals rest on a binary search by key byte, so the list has to stay sorted with no
 * byte repeated. Parsing clears AllowSave, the edit methods set it, and GetKidsForSave gives a
 * line only while it is set. Walks remember a key byte rather than a position in the list and
 * search again at each step.
 */
#include "VessaTrie/OTrieKidsInNode.h"

#include <algorithm>

#include "VessaTrie/TableFileFormat.h"

namespace quarnel {

namespace tf = TableFileFormat;

namespace {
bool KeyLess(const OTrieKidsInNode::Entry& e, int32_t kid) { return e.key < kid; }
}  // namespace

OTrieKidsInNode::OTrieKidsInNode(uint16_t pointerLength) : DefaultPointerLength(pointerLength) {}

int32_t OTrieKidsInNode::ParseKids(ByteSpan bKids) {
  const size_t p = DefaultPointerLength;
  const size_t slot = tf::SlotSize(DefaultPointerLength);
  // The length test comes first because the subtraction is unsigned and would wrap on a shorter
  // line. With 5-byte pointers and 7-byte slots, 19 bytes make two slots and 20 are refused.
  if (bKids.size() < p || (bKids.size() - p) % slot != 0) {
    tf::ThrowDamaged("kids line of " + std::to_string(bKids.size()) + " bytes");
  }
  // Reached only once the length has been accepted, so a refused line leaves the earlier kids and
  // the flag as they were.
  AllowSave = false;
  entries_.clear();
  entries_.reserve((bKids.size() - p) / slot);  // one allocation, not one per doubling
  PtrToValue = tf::ReadBigEndian(bKids.data(), p);
  int32_t slots = 0;
  for (size_t off = p; off < bKids.size(); off += slot, ++slots) {
    const uint64_t ptr = tf::ReadBigEndian(bKids.data() + off + 2, p);
    if (ptr == 0) continue;  // reservation slot
    const uint8_t key = bKids[off];
    const uint8_t kind = bKids[off + 1] == tf::KIND_RECORD ? tf::KIND_RECORD : tf::KIND_NODE;
    if (entries_.empty() || entries_.back().key < key) {
      entries_.push_back(Entry{ptr, key, kind});
    } else {
      Put(key, kind, ptr);  // out of order, or a repeated byte that replaces its kid
    }
  }
  // Reservation slots count too, so this can exceed Count().
  return slots;
}

void OTrieKidsInNode::CopyFrom(const OTrieKidsInNode& other) {
  PtrToValue = other.PtrToValue;
  AllowSave = other.AllowSave;
  entries_ = other.entries_;
}

const OTrieKidsInNode::Entry* OTrieKidsInNode::Find(int32_t kid) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), kid, KeyLess);
  return (it != entries_.end() && it->key == kid) ? &*it : nullptr;
}

OTrieKidsInNode::Entry* OTrieKidsInNode::Find(int32_t kid) {
  return const_cast<Entry*>(static_cast<const OTrieKidsInNode*>(this)->Find(kid));
}

// The kid must be a byte: 256 would be cut to 0 and land at the end of the list, out of order.
void OTrieKidsInNode::Put(int32_t kid, uint8_t kind, uint64_t ptr) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), kid, KeyLess);
  if (it != entries_.end() && it->key == kid) {
    it->kind = kind;
    it->ptr = ptr;
  } else {
    entries_.insert(it, Entry{ptr, static_cast<uint8_t>(kid), kind});
  }
}

void OTrieKidsInNode::AddKid(int32_t kid, uint64_t ptr) {
  AllowSave = true;
  if (kid == tf::VALUE_KID) {
    PtrToValue = ptr;
    return;
  }
  Put(kid, tf::KIND_RECORD, ptr);
}

void OTrieKidsInNode::AddKidPointer(int32_t kid, uint64_t ptr) {
  AllowSave = true;
  Put(kid, tf::KIND_NODE, ptr);
}

// Kid 256 matches nothing here, since the list holds bytes; the value kid goes through
// RemoveValueKid.
void OTrieKidsInNode::RemoveKid(int32_t kid) {
  AllowSave = true;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), kid, KeyLess);
  if (it != entries_.end() && it->key == kid) entries_.erase(it);
}

void OTrieKidsInNode::RemoveValueKid() {
  AllowSave = true;
  PtrToValue = 0;
}

void OTrieKidsInNode::RemoveAllKids() {
  AllowSave = true;
  entries_.clear();
  entries_.shrink_to_fit();
  PtrToValue = 0;
}

// The kid stays in the list with offset 0, which marks a child not yet stored. The caller gets the
// old offset back so that the record can be placed elsewhere.
std::optional<uint64_t> OTrieKidsInNode::ReplaceValueLinkOnKidLink(int32_t kid) {
  AllowSave = true;
  Entry* e = Find(kid);
  if (e == nullptr || e->kind != tf::KIND_RECORD) return std::nullopt;
  const uint64_t old = e->ptr;
  e->kind = tf::KIND_NODE;
  e->ptr = 0;
  return old;
}

OTrieKid OTrieKidsInNode::MakeKid(const Entry& e) {
  OTrieKid k;
  k.Val = e.key;
  k.Ptr = e.ptr;
  k.Exists = true;
  k.LinkToNode = e.kind != tf::KIND_RECORD;
  return k;
}

OTrieKid OTrieKidsInNode::GetKid(int32_t kid) const {
  if (kid == tf::VALUE_KID) return GetKidValue();
  const Entry* e = Find(kid);
  if (e == nullptr) {
    OTrieKid k;
    k.Val = kid;
    return k;
  }
  return MakeKid(*e);
}

OTrieKid OTrieKidsInNode::GetKidValue() const {
  OTrieKid k;
  k.Val = tf::VALUE_KID;
  k.ValueKid = true;
  k.Exists = PtrToValue != 0;
  k.Ptr = PtrToValue;
  return k;
}

std::optional<uint64_t> OTrieKidsInNode::GetPointerToTheKid(int32_t kid) const {
  const Entry* e = Find(kid);
  if (e == nullptr || e->kind == tf::KIND_RECORD) return std::nullopt;
  return e->ptr;
}

NBytes OTrieKidsInNode::GetKidsForSave(int32_t reservation) const {
  if (!AllowSave) return std::nullopt;
  const size_t p = DefaultPointerLength;
  const size_t slot = tf::SlotSize(DefaultPointerLength);
  // Three kids with a reservation of 8 give eight slots, five of them zero. ParseKids takes a zero
  // pointer for a free slot, so a node kid needs its real offset before the line is written, or it
  // is lost on the next parse.
  const size_t slots = std::max<size_t>(entries_.size(), reservation > 0 ? size_t(reservation) : 0);
  Bytes line(p + slots * slot, 0);
  tf::WriteBigEndian(line.data(), PtrToValue, p);
  size_t off = p;
  for (const Entry& e : entries_) {
    line[off] = e.key;
    line[off + 1] = e.kind;
    tf::WriteBigEndian(line.data() + off + 2, e.ptr, p);
    off += slot;
  }
  return line;
}

// From 256 up this is the full walk, value kid first; a lower start leaves the value kid out, and
// a negative one counts as 0.
OTrieKidsInNode::KidsSequence OTrieKidsInNode::GetKidsForward(int32_t startFrom) const {
  if (startFrom >= tf::VALUE_KID) return GetKidsForward();
  return KidsSequence(this, true, false, std::max(startFrom, 0));
}

OTrieKidsInNode::KidsSequence OTrieKidsInNode::GetKidsBackward(int32_t startFrom) const {
  // Starting at -1 skips the byte kids, leaving just the value kid.
  if (startFrom >= tf::VALUE_KID) return KidsSequence(this, false, true, -1);
  return KidsSequence(this, false, true, startFrom);
}

bool OTrieKidsInNode::KidsSequence::Next(OTrieKid& kid) {
  const auto& entries = kids_->entries_;
  if (forward_) {
    if (valuePending_) {
      valuePending_ = false;
      if (!kids_->ValueIsEmpty()) {
        kid = kids_->GetKidValue();
        return true;
      }
    }
    if (nextByte_ > 255) return false;
    auto it = std::lower_bound(entries.begin(), entries.end(), nextByte_, KeyLess);
    if (it == entries.end()) {
      // Keeps a finished walk finished, even if a kid is added later.
      nextByte_ = 256;
      return false;
    }
    kid = MakeKid(*it);
    nextByte_ = it->key + 1;
    return true;
  }
  if (nextByte_ >= 0) {
    // last entry with key <= nextByte_
    auto it = std::lower_bound(entries.begin(), entries.end(), nextByte_ + 1, KeyLess);
    // With keys 10 and 20 and nextByte_ 15, the search for 16 lands on 20, one step back gives 10,
    // and the walk goes on from 9.
    if (it != entries.begin()) {
      --it;
      kid = MakeKid(*it);
      nextByte_ = it->key - 1;
      return true;
    }
    nextByte_ = -1;
  }
  if (valuePending_) {
    valuePending_ = false;
    if (!kids_->ValueIsEmpty()) {
      kid = kids_->GetKidValue();
      return true;
    }
  }
  return false;
}

// The value kid is the smallest because its key is a prefix of the keys below the byte kids;
// GetMaxKid tries it last for the same reason.
OTrieKid OTrieKidsInNode::GetMinKid() const {
  if (!ValueIsEmpty()) return GetKidValue();
  if (!entries_.empty()) return MakeKid(entries_.front());
  return OTrieKid{};
}

OTrieKid OTrieKidsInNode::GetMaxKid() const {
  if (!entries_.empty()) return MakeKid(entries_.back());
  if (!ValueIsEmpty()) return GetKidValue();
  return OTrieKid{};
}

}  // namespace quarnel
