// Nested tables and collections of a transaction: InsertTable and SelectTable, and the
// dictionaries and hash sets stored row by row in a table or in a nested table.
#include <set>
#include <stdexcept>
#include <string>

#include "Transactions/NestedTableCore.h"
#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionLife.h"
#include "Transactions/TransactionUnit.h"
#include "VessaTrie/NestedTables/NestedTable.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/NestedTableHandle.h"
#include "quarnel/QuarnelException.h"
#include "quarnel/Transaction.h"

namespace quarnel {

std::shared_ptr<NestedTable> OpenNestedForRead(const std::shared_ptr<OTrie>& table,
                                               const Bytes& key, uint32_t tableIndex,
                                               bool committedView) {
  // A read of the committed view opens the committed slot; the writer of the table's nested
  // tables sees its own changes.
  return committedView ? NestedTable::OpenCommitted(table, {NestedPathStep{key, tableIndex}})
                       : table->GetTable(key, tableIndex, false);
}

NestedTableHandle Transaction::InsertTableBytes(const std::shared_ptr<OTrie>& table,
                                                const NBytes& key, uint32_t tableIndex) {
  Impl& impl = Checked();
  std::shared_ptr<NestedTable> nested = table->GetTable(*key, tableIndex, true);
  nested->ValuesLazyLoadingIsOn = impl.ValuesLazyLoadingIsOn == ValuesLoading::Lazy;
  return MakeNestedTableHandle(impl.Life(), table, std::move(nested));
}

NestedTableHandle Transaction::SelectTableBytes(const ReadSlot& slot, const NBytes& key,
                                                uint32_t tableIndex) {
  Impl& impl = Checked();
  if (!key) return NestedTableHandle();
  // The transaction that holds the table reads its own changes of the nested tables, also
  // before it writes one again after a commit (which clears the writer thread).
  if (!slot.root && impl.Unit()->If_TableIsReservedForWrite(slot.table->TableName())) {
    NestedTable::BecomeWriterThread(*slot.table);
  }
  std::shared_ptr<NestedTable> nested =
      OpenNestedForRead(slot.table, *key, tableIndex, slot.root != nullptr);
  nested->ValuesLazyLoadingIsOn = impl.ValuesLazyLoadingIsOn == ValuesLoading::Lazy;
  return MakeNestedTableHandle(impl.Life(), slot.table, std::move(nested));
}

void Transaction::InsertCollectionBytes(OTrie& table, const Entries& entries,
                                        bool withValuesRemove) {
  if (withValuesRemove) {
    // Membership by stored key bytes (the codecs are one-to-one); the keys to go are
    // collected first so that the walk need not survive the removals.
    std::set<Bytes, std::less<>> keep;
    for (const auto& e : entries) keep.insert(*e.first);
    std::vector<Bytes> gone;
    for (OTrieRow& row : table.IterateForward(TrieView::Writer(), ValuesLoading::Lazy)) {
      if (!keep.contains(*row.Key)) gone.push_back(*row.Key);
    }
    for (const Bytes& k : gone) table.Remove(k, false);
  }
  for (const auto& [k, v] : entries) table.Add(k, v, false);
}

Transaction::Entries Transaction::SelectCollectionBytes(std::string_view tableName) {
  Entries out;
  const ReadSlot slot = ReadEntry(tableName, false);
  if (!slot.table) return out;
  for (OTrieRow& row : slot.table->IterateForward(TrieView::At(slot.root), ValuesLoading::Eager)) {
    out.emplace_back(std::move(row.Key), std::move(row.Value));
  }
  return out;
}

}  // namespace quarnel
