// Row<K, V>: the typed view of one stored record, as every select of a transaction hands it
// out. The key is decoded at once; the value is read on first use (unless the select read it
// with the key), kept, and decoded on every Value() (a class type yields a new object each
// time). Parts of the value and data blocks whose references lie inside it are read without
// reading the whole value.
//
// A Row keeps nothing open and shares its transaction's state: once the transaction (or its
// engine) is disposed, a call that would read the table raises TRANSACTION_DOESNT_EXIST, and
// once the table is closed it raises TableNotOperableException; Key() and a value already
// held still answer. A row of a table whose files were recreated or restored since raises
// TABLE_WAS_CHANGED_LINKS_ARE_NOT_ACTUAL. Every read reads the view the select chose: the
// committed view, or the writer's view of a table its transaction writes.
//
// One thread at a time (the transaction's); reads may block on disk and may throw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "quarnel/Bytes.h"
#include "quarnel/DataBlockRef.h"
#include "quarnel/DataTypesConvertor.h"
#include "quarnel/QuarnelObject.h"
#include "quarnel/ValueRef.h"

namespace quarnel {

class NestedTableHandle;

// The byte side of a row that exists, shared by every Row<K, V>; made by the engine.
class RowCore {
 public:
  virtual ~RowCore() = default;
  virtual const NBytes& KeyBytes() const = 0;
  // The whole stored value (none for a null value), read once and then held.
  virtual const NBytes& ValueBytes() = 0;
  virtual NBytes GetValuePart(uint32_t startIndex, uint32_t length) = 0;
  virtual ValueRef LinkToValue() const = 0;
  virtual NBytes GetDataBlock(uint32_t startIndex) = 0;
  // The table nested at slot `tableIndex` of the value (Row::GetTable).
  virtual NestedTableHandle GetTable(uint32_t tableIndex) = 0;
  // The block a fixed address leads to (through its address block), in this row's view;
  // none for the empty address or a null block. Rows of top-level tables only.
  virtual NBytes ReadFixedAddressBlock(const DataBlockRef& address) {
    (void)address;
    throw std::logic_error("Fixed-address blocks are kept in top-level tables only");
  }
};

template <class K, class V>
class Row {
 public:
  // A row of no record: what a select of a missing key or table gives.
  Row() : key_(DataTypesConvertor::ConvertBack<K>(NByteSpan(std::nullopt))) {}
  explicit Row(std::shared_ptr<RowCore> core)
      : core_(std::move(core)),
        key_(core_ ? DataTypesConvertor::ConvertBack<K>(NByteSpan(core_->KeyBytes()))
                   : DataTypesConvertor::ConvertBack<K>(NByteSpan(std::nullopt))) {}

  bool Exists() const { return core_ != nullptr; }
  // The default of K when the row does not exist.
  const K& Key() const { return key_; }

  // The default of V for a row that does not exist and for a stored null value.
  V Value() {
    if (!core_) return DataTypesConvertor::ConvertBack<V>(NByteSpan(std::nullopt));
    return DataTypesConvertor::ConvertBack<V>(NByteSpan(core_->ValueBytes()));
  }

  // Up to `length` bytes of the stored value from `startIndex`: none for a row that does not
  // exist, a null value or a start past the end; empty for an empty value and for a start at
  // the end. The same answer whether or not the value was read before.
  NBytes GetValuePart(uint32_t startIndex, uint32_t length = 2147483647) {
    if (!core_) return std::nullopt;
    return core_->GetValuePart(startIndex, length);
  }

  std::optional<ValueRef> LinkToValue() const {
    if (!core_) return std::nullopt;
    return core_->LinkToValue();
  }

  // The block whose 16-byte reference lies at `startIndex` of the value: none when the value
  // holds no full reference there, when it is the empty reference or a null block.
  NBytes GetDataBlock(uint32_t startIndex) {
    if (!core_) return std::nullopt;
    return core_->GetDataBlock(startIndex);
  }

  // The table nested at slot `tableIndex` of the value: the null table for a row that does not
  // exist or a value too short for the slot. Read-only for rows of user tables and of
  // read-only nested tables (open it with Transaction::InsertTable to write); writable, the slot
  // created when missing, for rows of a writable nested table. Starts with lazy values; the
  // caller owns it (quarnel/NestedTableHandle.h).
  NestedTableHandle GetTable(uint32_t tableIndex);

  // ---- the object layer (quarnel/QuarnelObject.h)

  // The object an index row leads to: none when the row does not exist, its value is null
  // or the record holds nothing; a value that is not a fixed address raises "damaged object
  // index row".
  template <class TVal>
  std::optional<QuarnelObject<TVal>> ObjectGet() {
    if (!core_) return std::nullopt;
    const NBytes value = core_->GetValuePart(0, DataBlockRef::SIZE);
    if (!value) return std::nullopt;
    QuarnelObject<TVal> object;
    object.ptrToExisingEntity = object_detail::FixedAddressOfIndexValue(value);
    object.ExisingEntity = core_->ReadFixedAddressBlock(*object.ptrToExisingEntity);
    std::optional<NBytes> entity = object_detail::EntityOfRecord(object.ExisingEntity);
    if (!entity) return std::nullopt;
    object.Entity = DataTypesConvertor::ConvertBack<TVal>(std::move(*entity));
    return object;
  }

  // The block whose fixed address lies at `startIndex` of the value; the default of TVal
  // when the row does not exist, or no full 16 bytes (or the empty address) lie there.
  template <class TVal>
  TVal GetDataBlockWithFixedAddress(uint32_t startIndex = 0) {
    NBytes address;
    if (core_) address = core_->GetValuePart(startIndex, DataBlockRef::SIZE);
    if (!address || address->size() != DataBlockRef::SIZE) {
      return DataTypesConvertor::ConvertBack<TVal>(NByteSpan(std::nullopt));
    }
    return DataTypesConvertor::ConvertBack<TVal>(
        core_->ReadFixedAddressBlock(DataBlockRef::Parse(*address)));
  }

  // Set by the multi-table scans to the table the record came from.
  const std::optional<std::string>& TableName() const { return tableName_; }
  void TableName(std::optional<std::string> name) { tableName_ = std::move(name); }

 private:
  std::shared_ptr<RowCore> core_;
  K key_;
  std::optional<std::string> tableName_;
};

}  // namespace quarnel

// Row::GetTable is defined with the handle.
#include "quarnel/NestedTableHandle.h"
