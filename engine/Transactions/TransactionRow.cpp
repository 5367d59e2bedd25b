/*
 * Serves the rows a transaction hands out, reading keys, values and data blocks lazily from the
 * table's trie. A row first answers from the value it already holds; otherwise CheckReadable
 * confirms that the transaction, the engine and the table still stand before storage is touched.
 * The free functions hold the shared rules for cutting a value and for checking a data-block
 * reference that came from caller bytes.
 */
#include "Transactions/TransactionRow.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Transactions/NestedTableCore.h"
#include "Transactions/ObjectLayer.h"
#include "Transactions/TransactionLife.h"
#include "Transactions/TransactionsCoordinator.h"
#include "VessaTrie/NestedTables/NestedTable.h"
#include "VessaTrie/OTrie.h"
#include "VessaTrie/OTrieRootNode.h"
#include "VessaTrie/OTrieWriteCache.h"
#include "VessaTrie/TableFileFormat.h"
#include "quarnel/DataBlockRef.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace tf = TableFileFormat;

void TransactionLife::CheckAlive() const {
  // Either condition is enough: a row fails after its own transaction is disposed, and also when
  // the engine stops while that transaction is still open.
  if (disposed_.load() || !coordinator_->Operable()) {
    throw QuarnelException::Throw(eQuarnelExceptions::TRANSACTION_DOESNT_EXIST);
  }
}

NBytes ValuePartOf(const NBytes& value, uint32_t startIndex, uint32_t length) {
  if (!value) return std::nullopt;
  const uint64_t size = value->size();
  if (size == 0) return Bytes{};
  if (startIndex > size) return std::nullopt;
  // For a 5-byte value, start 3 and length 10 give min(10, 2) = 2 bytes; start 5 gives an empty
  // result and start 6 none. The minimum is taken in 64 bits, so a huge length cannot wrap.
  const uint64_t part = std::min<uint64_t>(length, size - startIndex);
  return Bytes(value->begin() + startIndex, value->begin() + startIndex + part);
}

NBytes ReadDataBlock(OTrie& table, const DataBlockRef& ref, OTrieWriteCache::ReadFrom from) {
  if (ref.IsEmpty() || ref.isNull) return std::nullopt;
  // The trie reads only the position's low pointer bytes: higher ones must be zero.
  OTrieWriteCache& cache = table.Cache();
  // The position is tested first, so the end is computed only for a position the table's pointers
  // can hold. A block may end exactly at DataEnd.
  if (ref.position >= tf::PointerLimit(cache.PointerLength()) ||
      ref.position + ref.length > cache.DataEnd()) {
    throw std::invalid_argument("The data-block reference " + std::to_string(ref.position) +
                                " does not lie inside the table");
  }
  return cache.ReadDynamicDataBlock(ref.ToBytes(), from);
}

Bytes RewriteRefInside(OTrie& table, const DataBlockRef& ref) {
  OTrieWriteCache& cache = table.Cache();
  // The bound uses the capacity, not the length as in ReadDataBlock, because a rewrite may fill
  // all the room the block has.
  if (ref.position >= tf::PointerLimit(cache.PointerLength()) ||
      ref.position + ref.capacity > cache.DataEnd()) {
    throw std::invalid_argument("InsertDataBlock: the data-block reference " +
                                std::to_string(ref.position) + " does not lie inside the table");
  }
  return ref.ToBytes();
}

TransactionRow::TransactionRow(std::shared_ptr<const TransactionLife> life,
                               std::shared_ptr<OTrie> table, OTrieRow row, bool useCache)
    : life_(std::move(life)), table_(std::move(table)), row_(std::move(row)), useCache_(useCache) {}

std::shared_ptr<RowCore> TransactionRow::Of(const std::shared_ptr<const TransactionLife>& life,
                                            const std::shared_ptr<OTrie>& table, OTrieRow row,
                                            bool useCache) {
  if (!row.Exists()) return nullptr;
  return std::make_shared<TransactionRow>(life, table, std::move(row), useCache);
}

void TransactionRow::CheckReadable() const {
  life_->CheckAlive();
  table_->CheckTableIsOperable();
}

const NBytes& TransactionRow::ValueBytes() {
  // The first call reads the value and keeps it, so later calls answer without a check, even after
  // the transaction has ended. The flag is set last: if the read throws, the next call tries
  // again.
  if (!row_.ValueIsReadOut) {
    CheckReadable();
    NBytes value = row_.GetFullValue(useCache_);
    row_.Value = std::move(value);
    row_.ValueIsReadOut = true;
  }
  return row_.Value;
}

NBytes TransactionRow::GetValuePart(uint32_t startIndex, uint32_t length) {
  if (row_.ValueIsReadOut) return ValuePartOf(row_.Value, startIndex, length);
  CheckReadable();
  // The storage answers empty for any zero length, even past the end: ask for one byte so
  // that the start decides as it does for a held value.
  NBytes part = row_.GetPartialValue(startIndex, std::max<uint32_t>(length, 1), useCache_);
  // With length 0 the one byte read is dropped, leaving an empty result; a none from storage stays
  // none.
  if (part && length == 0) part->clear();
  return part;
}

ValueRef TransactionRow::LinkToValue() const {
  const Bytes link = row_.LinkToValue();
  return ValueRef::FromPosition(OTrieWriteCache::PointerToOffset(link));
}

NBytes TransactionRow::GetDataBlock(uint32_t startIndex) {
  const NBytes reference = GetValuePart(startIndex, DataBlockRef::SIZE);
  // A value that ends inside the reference yields a shorter part, which counts as no reference
  // rather than being parsed.
  if (!reference || reference->size() != DataBlockRef::SIZE) return std::nullopt;
  const DataBlockRef ref = DataBlockRef::Parse(*reference);
  if (ref.IsEmpty() || ref.isNull) return std::nullopt;
  // Needed although GetValuePart may have checked: with a held value it skips the check, while the
  // block itself is always read from storage.
  CheckReadable();
  return ReadDataBlock(*table_, ref, row_.Root()->Via(useCache_));
}

NestedTableHandle TransactionRow::GetTable(uint32_t tableIndex) {
  CheckReadable();
  // Rows of a user table open its nested tables read-only, in the row's view.
  return MakeNestedTableHandle(life_, table_,
                               OpenNestedForRead(table_, *row_.Key, tableIndex, useCache_));
}

NBytes TransactionRow::ReadFixedAddressBlock(const DataBlockRef& address) {
  CheckReadable();
  return ::quarnel::ReadFixedAddressBlock(*table_, address, useCache_);
}

}  // namespace quarnel
