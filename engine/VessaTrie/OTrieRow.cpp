#include "VessaTrie/OTrieRow.h"

#include <algorithm>
#include <stdexcept>

#include "quarnel/QuarnelException.h"
#include "quarnel/BytesProcessing.h"
#include "VessaTrie/OTrie.h"
#include "VessaTrie/OTrieRootNode.h"

namespace quarnel {

OTrieRow::OTrieRow(std::shared_ptr<OTrieRootNode> root)
    : _root(std::move(root)),
      treeKeepAlive_(_root->Tree.weak_from_this().lock()),
      _linkToValue(_root->EmptyPointer) {
  TableFixTime = _root->Tree.Storage.StorageFixTime();
  fixGeneration_ = _root->Tree.Storage.StorageFixGeneration();
}

void OTrieRow::CheckFixTime() const {
  if (_root->Tree.Storage.StorageFixGeneration() != fixGeneration_) {
    throw QuarnelException::Throw(
        eQuarnelExceptions::TABLE_WAS_CHANGED_LINKS_ARE_NOT_ACTUAL,
        std::make_exception_ptr(std::runtime_error("the table's files were replaced after the row was read")));
  }
}

const std::shared_ptr<OTrieRootNode>& OTrieRow::Root() const {
  CheckFixTime();
  return _root;
}

Bytes OTrieRow::LinkToValue() const {
  CheckFixTime();
  return _linkToValue;
}

void OTrieRow::LinkToValue(ByteSpan link) {
  _linkToValue.assign(link.begin(), link.end());
  _exists = std::any_of(_linkToValue.begin(), _linkToValue.end(), [](uint8_t b) { return b != 0; });
}

void OTrieRow::LinkToValue(uint64_t recordOffset) {
  LinkToValue(_root->Tree.Cache.OffsetToPointer(recordOffset));
}

bool OTrieRow::Exists() const {
  CheckFixTime();
  return _exists;
}

NBytes OTrieRow::GetFullValue(bool useCache) {
  if (ValueIsReadOut) return Value;
  if (!Exists()) return std::nullopt;
  OTrieWriteCache::ValueRead r = _root->Tree.Cache.ReadValue(_linkToValue, useCache);
  ValueStartPointer = r.valueStartPtr;
  ValueFullLength = r.valueLength;
  return std::move(r.value);
}

NBytes OTrieRow::GetPartialValue(uint32_t startIndex, uint32_t length, bool useCache) {
  if (ValueIsReadOut) {
    return BytesProcessing::Substring(Value, startIndex, length);
  }
  if (!Exists()) return std::nullopt;
  OTrieWriteCache::ValueRead r =
      _root->Tree.Cache.ReadValuePartially(_linkToValue, startIndex, length, useCache);
  ValueStartPointer = r.valueStartPtr;
  ValueFullLength = r.valueLength;
  return std::move(r.value);
}

}  // namespace quarnel
