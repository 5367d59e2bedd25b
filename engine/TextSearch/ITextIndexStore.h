// What the text index needs of the tables it lives in: the text-indexed table of a
// transaction and the tables nested in its values, with exactly the operations that
// registration, indexing and queries use. The engine's Transaction and NestedTable stand
// behind it through a thin adapter; tests use an in-memory model.
//
// Views: TextReadView::Transaction reads as the owning transaction reads the table (its
// own uncommitted changes when it writes the table, else the last commit);
// TextReadView::Committed reads the last commit (AsReadVisibilityScope). Both are current:
// a handle never reads through a root from before a later commit.
//
// Handles belong to the transaction's thread. A read-only handle raises on writes. A
// handle of a table that does not exist reads nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/Bytes.h"

namespace quarnel {

enum class TextReadView { Transaction, Committed };

class ITextTable {
 public:
  // Called with each row in scan order; returns false to stop.
  using RowFn = std::function<bool(ByteSpan key, ByteSpan value)>;

  virtual ~ITextTable() = default;

  virtual NBytes Select(ByteSpan key, TextReadView view = TextReadView::Transaction) = 0;
  virtual void Insert(ByteSpan key, ByteSpan value) = 0;
  virtual void RemoveKey(ByteSpan key) = 0;
  // The largest key, none for an empty table.
  virtual NBytes MaxKey(TextReadView view = TextReadView::Transaction) = 0;

  // Ascending over the keys that begin with `prefix`.
  virtual void SelectForwardStartsWith(ByteSpan prefix, TextReadView view, const RowFn& fn) = 0;
  // Ascending from `startKey` to `stopKey`, both included.
  virtual void SelectForwardFromTo(ByteSpan startKey, ByteSpan stopKey, TextReadView view,
                                   const RowFn& fn) = 0;
  // Descending from `startKey` down to `stopKey`, both included.
  virtual void SelectBackwardFromTo(ByteSpan startKey, ByteSpan stopKey, TextReadView view,
                                    const RowFn& fn) = 0;

  // Data blocks: runs of bytes kept in this table and found through the 16-byte reference
  // that InsertDataBlock returns (position, capacity, length with the null flag; empty when
  // its position is zero). InsertDataBlock writes in place of the block `initialRef` names
  // when that block has room and overwriting is allowed, else anew.
  virtual Bytes InsertDataBlock(const NBytes& initialRef, const NBytes& data) = 0;
  // The block's bytes; none for an empty reference or a null block.
  virtual NBytes SelectDataBlock(ByteSpan ref, TextReadView view = TextReadView::Transaction) = 0;
  // From now on writes of this table append and never overwrite stored bytes in place.
  virtual void Technical_SetTable_OverwriteIsNotAllowed() = 0;

  // The writable table nested at slot `tableIndex` of the value of `key`, made when absent.
  virtual std::shared_ptr<ITextTable> InsertTable(ByteSpan key, uint32_t tableIndex) = 0;
  // A read-only handle of that table; null when the table does not exist.
  virtual std::shared_ptr<ITextTable> SelectTable(
      ByteSpan key, uint32_t tableIndex, TextReadView view = TextReadView::Transaction) = 0;
};

// Engine settings the text index reads (QuarnelConfiguration::TextSearchConfig).
struct TextSearchSettings {
  int32_t QuantityOfWordsInBlock = 1000;
  int32_t MinimalBlockReservInBytes = 100000;
  int32_t MaximalWordSize = 50;
  // UTC now in 100-ns ticks since 0001-01-01; replaced in tests.
  std::function<int64_t()> UtcNowTicks;
};

// The transaction as the text index uses it.
class ITextTransaction {
 public:
  virtual ~ITextTransaction() = default;
  // The text-indexed table for writing (reserving it as any first write does).
  virtual std::shared_ptr<ITextTable> WriteTable(std::string_view tableName) = 0;
  // The table as this transaction reads it; null when it does not exist.
  virtual std::shared_ptr<ITextTable> ReadTable(std::string_view tableName) = 0;
  virtual bool TableExists(std::string_view tableName) = 0;
  virtual void SynchronizeTables(const std::vector<std::string>& tableNames) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual const TextSearchSettings& TextSettings() const = 0;
};

}  // namespace quarnel
