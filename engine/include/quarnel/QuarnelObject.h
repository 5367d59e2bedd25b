// The object layer's records: whole objects ("entities") kept once in a user table, at a
// fixed address that stays while the object is updated, and found again through any number
// of secondary indexes (Transaction::ObjectInsert and its neighbours, Row::ObjectGet).
//
// What one object leaves in its table:
//  - the object record, a data block: a Plixo dictionary (unsigned 32-bit -> bytes, not
//    compressed) whose entry 0 is the entity's value bytes and whose entry n (1..255) is
//    the full key of the object's index number n, entity first, primary index next;
//  - the address block, a data block of 16 bytes holding the reference of the block that
//    holds the record now; its own reference is the object's fixed address;
//  - one index row per index with parts: key = the index number byte followed by the
//    index's parts (value encodings), value = the 16 bytes of the fixed address.
// Index rows travel through the transaction's sorted write buffer and reach the table at
// Commit; records and address blocks are written at once (uncommitted until Commit).
//
// Plain values: copy them freely, one thread at a time. QuarnelIndex's constructor encodes
// its parts at once (UNSUPPORTED_DATATYPE for a type without a value codec).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarnel/Bytes.h"
#include "quarnel/DataBlockRef.h"
#include "quarnel/DataTypesConvertor.h"

namespace quarnel {

// One index of an object.
class QuarnelIndex {
 public:
  // The parts are the value encodings of `props`, each by its own type. No props: an index
  // without parts (it has no key; in an update it drops the index's row). A null prop (an
  // empty optional, nullptr, std::nullopt) drops every part and ends the walk.
  template <class... Props>
  explicit QuarnelIndex(uint8_t indexNumber, const Props&... props) : IndexNumber(indexNumber) {
    if (indexNumber == 0) {
      throw std::runtime_error("QuarnelIndex: zero as index number is not allowed!");
    }
    if constexpr (sizeof...(Props) == 0) {
      AddPrimaryToTheEnd = false;
    } else {
      bool ended = false;
      (AddPart(ended, props), ...);
    }
  }

  std::vector<Bytes> bts;  // the parts
  uint8_t IndexNumber = 1;
  // Append the primary index's parts to this index's key (a non-primary index only).
  bool AddPrimaryToTheEnd = true;
  bool PrimaryIndex = false;
  // Set by FormIndex: the number byte and all parts; none for an index without parts.
  NBytes IndexFull;
  NBytes IndexNoPrefix;  // all parts without the number byte

  // The keys of this index, with the primary index's parts appended when they belong
  // there. Leaves the parts as they are, so forming twice gives the same keys.
  struct Keys {
    NBytes full;
    NBytes noPrefix;
  };
  Keys Form(const NBytes& primaryIdx) const;
  // Sets IndexFull and IndexNoPrefix from Form.
  void FormIndex(const NBytes& primaryIdx);

 private:
  // A prop's value encoding; none for a null prop. An optional counts by what it holds.
  template <class P>
  static NBytes EncodePart(const P& prop) {
    if constexpr (std::is_same_v<P, std::nullopt_t> || std::is_null_pointer_v<P>) {
      return std::nullopt;
    } else if constexpr (datatypes_detail::IsOptional<P>) {
      if (!prop.has_value()) return std::nullopt;
      return EncodePart(*prop);
    } else {
      return DataTypesConvertor::ConvertValue(prop);
    }
  }
  template <class P>
  void AddPart(bool& ended, const P& prop) {
    if (ended) return;
    NBytes encoded = EncodePart(prop);
    if (!encoded) {
      AddPrimaryToTheEnd = false;
      bts.clear();
      ended = true;
      return;
    }
    bts.push_back(std::move(*encoded));
  }
};

template <class TEntityType>
class QuarnelObject {
 public:
  std::vector<QuarnelIndex> Indexes;  // at least one to insert
  // Store as a new object without looking for a stored one.
  bool NewEntity = false;
  TEntityType Entity{};
  // The stored object record and its fixed address, as read (set by the reads). An
  // update that gives the address rereads the record there rather than trusting this copy.
  NBytes ExisingEntity;
  std::optional<DataBlockRef> ptrToExisingEntity;
  // Return the stored entity in the insert result.
  bool IncludeOldEntityIntoResult = false;
};

template <class TEntityType>
class QuarnelObjectInsertResult {
 public:
  bool OldEntityWasFound = false;  // a stored object was found and replaced
  TEntityType OldEntity{};         // with IncludeOldEntityIntoResult only
  // False only when the stored object already equalled the new one (nothing written).
  bool EntityWasInserted = true;
  // The fixed address after the insert; none when nothing was written.
  std::optional<DataBlockRef> PtrToObject;
};

// ObjectInsert and ObjectRemove: with SpeedUpdate an update moves the record to a new
// fixed address, rewrites every index row and switches the table to appending for the rest
// of its time open (faster bulk updates, a growing file).
struct ObjectWriteOptions {
  bool speedUpdate = false;
};
inline constexpr ObjectWriteOptions SpeedUpdate{true};

namespace object_detail {

// The checked index walk of an insert: each index's key in walk order (primary first, then
// the indexes that carry the primary's parts, then the rest), and the key to find a stored
// object by. Raises the layer's plain errors before anything is written.
struct IndexPlan {
  NBytes lookup;                                // none: no key to find the stored object by
  std::vector<std::pair<uint8_t, NBytes>> idx;  // number -> full key (none: no parts)
};
IndexPlan PlanIndexes(const std::vector<QuarnelIndex>& indexes, bool newEntity, bool hasAddress);

// The entity bytes (entry 0) of a stored object record; none when the record holds no
// entries.
std::optional<NBytes> EntityOfRecord(const NBytes& record);

// The fixed address an index row's value holds: 16 bytes forming an address block's
// reference, else "damaged object index row".
DataBlockRef FixedAddressOfIndexValue(const NBytes& value);

}  // namespace object_detail

}  // namespace quarnel
