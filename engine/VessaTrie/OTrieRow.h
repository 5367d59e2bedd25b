// The trie's untyped answer for one key: the key, the pointer to its key/value
// record (its link) and, when the producer read it at once, the value; otherwise
// the value, or a part of it, is read on demand through the write cache of the
// root it came from. A row follows its link, not its key.
//
// A row remembers the storage's fix generation when it was made and refuses to
// follow its link (TABLE_WAS_CHANGED_LINKS_ARE_NOT_ACTUAL) once the table's files
// were recreated or replaced. Used by one thread at a time; value reads may block.
#pragma once

#include <cstdint>
#include <memory>

#include "quarnel/Bytes.h"
#include "quarnel/DateTime.h"

namespace quarnel {

class OTrieRootNode;

class OTrieRow {
 public:
  explicit OTrieRow(std::shared_ptr<OTrieRootNode> root);

  const std::shared_ptr<OTrieRootNode>& Root() const;
  Bytes LinkToValue() const;
  void LinkToValue(ByteSpan link);
  void LinkToValue(uint64_t recordOffset);
  bool Exists() const;

  // The whole value; read again on every call unless it was read with the key.
  NBytes GetFullValue(bool useCache);
  NBytes GetPartialValue(uint32_t startIndex, uint32_t length, bool useCache);

  int64_t ValueStartPointer = -1;
  uint32_t ValueFullLength = 0;
  // The storage's fix time when the row was made (for display).
  DateTime TableFixTime;
  NBytes Key;
  bool ValueIsReadOut = false;
  NBytes Value;

 private:
  void CheckFixTime() const;

  std::shared_ptr<OTrieRootNode> root_;
  std::shared_ptr<const void> treeKeepAlive_;
  uint64_t fixGeneration_ = 0;
  Bytes linkToValue_;
  bool exists_ = false;
};

}  // namespace quarnel
