// The byte side of a Row handed out by a transaction's selects: the trie's record view of one
// existing key, the table it came from and the view to read it in (committed or writer's).
//
// It keeps nothing open: the table object is held only so that a closed table answers
// TableNotOperableException instead of being read; the transaction is known only through its
// shared TransactionLife. Before every read of storage the row checks both (a value already
// held is answered without a check). Value parts, data-block references and blocks are read
// by one rule in both branches (held value or storage), lengths in 64 bits.
//
// One thread at a time; reads may block on disk and throw.
#pragma once

#include <memory>

#include "VessaTrie/OTrieRow.h"
#include "VessaTrie/OTrieWriteCache.h"
#include "quarnel/DataBlockRef.h"
#include "quarnel/Row.h"

namespace quarnel {

class OTrie;
class TransactionLife;

class TransactionRow final : public RowCore {
 public:
  // `row` must exist (checked by the caller, which raises kind 46 through it).
  TransactionRow(std::shared_ptr<const TransactionLife> life, std::shared_ptr<OTrie> table,
                 OTrieRow row, bool useCache);

  // A core for the record view, or none when it does not exist.
  static std::shared_ptr<RowCore> Of(const std::shared_ptr<const TransactionLife>& life,
                                     const std::shared_ptr<OTrie>& table, OTrieRow row,
                                     bool useCache);

  const NBytes& KeyBytes() const override { return row_.Key; }
  const NBytes& ValueBytes() override;
  NBytes GetValuePart(uint32_t startIndex, uint32_t length) override;
  ValueRef LinkToValue() const override;
  NBytes GetDataBlock(uint32_t startIndex) override;
  NestedTableHandle GetTable(uint32_t tableIndex) override;
  NBytes ReadFixedAddressBlock(const DataBlockRef& address) override;

 private:
  void CheckReadable() const;

  const std::shared_ptr<const TransactionLife> life_;
  const std::shared_ptr<OTrie> table_;
  OTrieRow row_;
  const bool useCache_;
};

// The part of `value` from `startIndex`, by the rule every value-part read follows: none for
// a null value or a start past the end, empty for an empty value or a start at the end.
NBytes ValuePartOf(const NBytes& value, uint32_t startIndex, uint32_t length);

// Reads the block of a reference taken from caller bytes, in the given view; none for the
// empty reference or a null block. Refuses a position the table's pointers cannot hold.
NBytes ReadDataBlock(OTrie& table, const DataBlockRef& ref, OTrieWriteCache::ReadFrom from);

// The bytes of a reference taken from caller bytes for an in-place rewrite in `table` (the
// trie that owns the storage). The rewrite trusts the reference's capacity, so it must lie
// inside the data.
Bytes RewriteRefInside(OTrie& table, const DataBlockRef& ref);

}  // namespace quarnel
