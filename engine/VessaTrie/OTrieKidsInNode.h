// The kids of one trie node: the value kid (the key that ends at the node) and up
// to 256 key-byte kids, each a node kid (leads to a child node line) or a record
// kid (leads to a key/value record). Parses and serialises the stored kids line.
//
// Held sparse, sorted by key byte: a node of a deep, narrow path costs a few bytes,
// not a 257-entry table. Used by one thread at a time (the node's owner); no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quarnel/Bytes.h"
#include "VessaTrie/OTrieKid.h"

namespace quarnel {

class OTrieKidsInNode {
 public:
  struct Entry {
    uint64_t ptr;
    uint8_t key;
    uint8_t kind;  // TableFileFormat::KIND_RECORD or KIND_NODE
  };

  // An on-demand walk over the kids; each item is a fresh OTrieKid. It finds the
  // next kid by key byte each step, so it stays valid while the node is edited.
  class KidsSequence {
   public:
    bool Next(OTrieKid& kid);

    class iterator {
     public:
      using value_type = OTrieKid;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      explicit iterator(KidsSequence* s) : seq_(s) { ++*this; }
      const OTrieKid& operator*() const { return cur_; }
      const OTrieKid* operator->() const { return &cur_; }
      iterator& operator++() {
        if (seq_ && !seq_->Next(cur_)) seq_ = nullptr;
        return *this;
      }
      void operator++(int) { ++*this; }
      bool operator==(const iterator& o) const { return seq_ == o.seq_; }

     private:
      KidsSequence* seq_ = nullptr;
      OTrieKid cur_;
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

   private:
    friend class OTrieKidsInNode;
    KidsSequence(const OTrieKidsInNode* kids, bool forward, bool valueKid, int32_t nextByte)
        : kids_(kids), forward_(forward), valuePending_(valueKid), nextByte_(nextByte) {}
    const OTrieKidsInNode* kids_;
    bool forward_;
    bool valuePending_;  // forward: value kid first; backward: value kid last
    int32_t nextByte_;   // next key byte to look at (forward: >=, backward: <=)
  };

  explicit OTrieKidsInNode(uint16_t pointerLength);

  // Fills the kids from a stored kids line; returns the number of slots it holds.
  int32_t ParseKids(ByteSpan bKids);
  // Takes the kids of another node of the same pointer length, as parsed.
  void CopyFrom(const OTrieKidsInNode& other);

  // kid 256 sets the value kid; otherwise a record kid at key byte `kid`.
  void AddKid(int32_t kid, uint64_t ptr);
  // A node kid at key byte `kid`.
  void AddKidPointer(int32_t kid, uint64_t ptr);
  void RemoveKid(int32_t kid);
  void RemoveValueKid();
  void RemoveAllKids();
  // A record kid becomes a node kid without a node; returns the record offset it held.
  std::optional<uint64_t> ReplaceValueLinkOnKidLink(int32_t kid);

  bool ContainsKid(int32_t kid) const { return Find(kid) != nullptr; }
  OTrieKid GetKid(int32_t kid) const;
  OTrieKid GetKidValue() const;
  // The child offset of a present node kid (possibly 0); none for a record kid or absence.
  std::optional<uint64_t> GetPointerToTheKid(int32_t kid) const;
  // The kids line to store with `reservation` slots at least; none when nothing
  // changed since the line was parsed.
  NBytes GetKidsForSave(int32_t reservation) const;

  KidsSequence GetKidsForward() const { return KidsSequence(this, true, true, 0); }
  KidsSequence GetKidsForward(int32_t startFrom) const;
  KidsSequence GetKidsBackward() const { return KidsSequence(this, false, true, 255); }
  KidsSequence GetKidsBackward(int32_t startFrom) const;
  OTrieKid GetMinKid() const;
  OTrieKid GetMaxKid() const;

  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  // The key-byte kids in key-byte order (for an index over a line that no longer changes).
  const std::vector<Entry>& Entries() const { return entries_; }
  static OTrieKid KidOf(const Entry& e) { return MakeKid(e); }
  bool ValueIsEmpty() const { return PtrToValue == 0; }

  const uint16_t DefaultPointerLength;
  // Offset of the value kid's record; 0 when there is none.
  uint64_t PtrToValue = 0;
  // False right after parsing; every edit sets it.
  bool AllowSave = true;

 private:
  const Entry* Find(int32_t kid) const;
  Entry* Find(int32_t kid);
  void Put(int32_t kid, uint8_t kind, uint64_t ptr);
  static OTrieKid MakeKid(const Entry& e);

  std::vector<Entry> entries_;  // sorted by key byte, each byte at most once
};

}  // namespace quarnel
