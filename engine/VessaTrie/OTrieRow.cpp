/*
 * Follows a key's record link to its value on demand. The constructor notes the storage's fix
 * generation, the link setters store the record pointer and derive from it whether the key exists,
 * and the value getters read through the root's write cache in the view that Via picks. A read
 * that has to follow the link compares generations first; a value already read with the key is
 * returned without that check.
 */
#include "VessaTrie/OTrieRow.h"

#include <algorithm>
#include <stdexcept>

#include "VessaTrie/OTrieRootNode.h"
#include "VessaTrie/OTrieWriteCache.h"
#include "quarnel/BytesProcessing.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

OTrieRow::OTrieRow(std::shared_ptr<OTrieRootNode> root)
    : root_(std::move(root)),
      treeKeepAlive_(root_->Context().keepAlive()),
      linkToValue_(root_->EmptyPointer) {
  TableFixTime = root_->Context().storage.StorageFixTime();
  fixGeneration_ = root_->Context().storage.StorageFixGeneration();
}

void OTrieRow::CheckFixTime() const {
  if (root_->Context().storage.StorageFixGeneration() != fixGeneration_) {
    throw QuarnelException::Throw(eQuarnelExceptions::TABLE_WAS_CHANGED_LINKS_ARE_NOT_ACTUAL,
                                  std::make_exception_ptr(std::runtime_error(
                                      "the table's files were replaced after the row was read")));
  }
}

const std::shared_ptr<OTrieRootNode>& OTrieRow::Root() const {
  CheckFixTime();
  return root_;
}

Bytes OTrieRow::LinkToValue() const {
  CheckFixTime();
  return linkToValue_;
}

void OTrieRow::LinkToValue(ByteSpan link) {
  linkToValue_.assign(link.begin(), link.end());
  // A pointer of zero bytes alone means no record, so existence follows from the link and cannot
  // disagree with it.
  exists_ = std::any_of(linkToValue_.begin(), linkToValue_.end(), [](uint8_t b) { return b != 0; });
}

void OTrieRow::LinkToValue(uint64_t recordOffset) {
  LinkToValue(root_->Context().cache.OffsetToPointer(recordOffset));
}

bool OTrieRow::Exists() const {
  CheckFixTime();
  return exists_;
}

NBytes OTrieRow::GetFullValue(bool useCache) {
  if (ValueIsReadOut) return Value;
  // Exists also runs the generation check, so it has to stay ahead of the read that follows the
  // link.
  if (!Exists()) return std::nullopt;
  OTrieWriteCache::ValueRead r =
      root_->Context().cache.ReadValue(linkToValue_, root_->Via(useCache));
  ValueStartPointer = r.valueStartPtr;
  ValueFullLength = r.valueLength;
  return std::move(r.value);
}

NBytes OTrieRow::GetPartialValue(uint32_t startIndex, uint32_t length, bool useCache) {
  if (ValueIsReadOut) {
    return BytesProcessing::Substring(Value, startIndex, length);
  }
  if (!Exists()) return std::nullopt;
  OTrieWriteCache::ValueRead r = root_->Context().cache.ReadValuePartially(
      linkToValue_, startIndex, length, root_->Via(useCache));
  ValueStartPointer = r.valueStartPtr;
  ValueFullLength = r.valueLength;
  return std::move(r.value);
}

}  // namespace quarnel
