// The byte-level steps behind Transaction's typed point operations, in the order the
// templates in quarnel/Transaction.h call them: entry step, conversion, one trie call.
#include <stdexcept>
#include <string>

#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionRow.h"
#include "VessaTrie/OTrie.h"
#include "VessaTrie/OTrieRootNode.h"
#include "VessaTrie/OTrieWriteCache.h"
#include "VessaTrie/TableFileFormat.h"
#include "quarnel/QuarnelException.h"
#include "quarnel/Transaction.h"

namespace quarnel {

namespace tf = TableFileFormat;

namespace {

// The trie reports a record's place as pointer bytes, or none. Only a present pointer is converted
// to an offset, so a missing one stays an absent reference and is never turned into a position.
std::optional<ValueRef> RefOf(const NBytes& pointer) {
  if (!pointer) return std::nullopt;
  return ValueRef::FromPosition(OTrieWriteCache::PointerToOffset(*pointer));
}

// The trie calls a pointer that leads nowhere damage; here it came from the caller.
[[noreturn]] void ThrowBadValueRef(const ValueRef& ref, const std::string& why) {
  throw std::invalid_argument("SelectDirect: the value reference " +
                              std::to_string(ref.Position()) +
                              " does not lead to a record of the table (" + why + ")");
}

}  // namespace

// `operation` completes the method name in the message: "Insert" gives
// "Quarnel.Transaction.Insert: key can't be null".
void Transaction::ThrowNoneKey(const char* operation) {
  throw std::runtime_error(std::string("Quarnel.Transaction.") + operation + ": key can't be null");
}

// A null table becomes an exception here, which is why the byte-level steps below can take a plain
// OTrie&. The caller keeps the returned pointer for as long as it uses that reference.
std::shared_ptr<OTrie> Transaction::WriteEntry(std::string_view tableName) {
  std::shared_ptr<OTrie> table = Checked().GetWriteTableFromBuffer(std::string(tableName));
  if (!table) throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE);
  return table;
}

// Unlike WriteEntry, this lets a null table through, and the caller decides what an unseen table
// means. Table and root travel together because a null root carries meaning too: the read then
// goes to the live state instead of a kept commit.
Transaction::ReadSlot Transaction::ReadEntry(std::string_view tableName, bool asForRead) {
  Impl::ReadTable t = Checked().GetReadTableFromBuffer(std::string(tableName), asForRead);
  return ReadSlot{std::move(t.table), std::move(t.root)};
}

InsertResult Transaction::InsertBytes(OTrie& table, const NBytes& key, const NBytes& value,
                                      InsertOptions options) {
  const OTrie::AddResult r = table.Add(key, value, options.dontUpdateIfExists);
  return InsertResult{RefOf(r.Pointer), r.WasUpdated};
}

// startIndex goes to the trie unchanged; no range check happens at this level.
InsertResult Transaction::InsertPartBytes(OTrie& table, const NBytes& key, const NBytes& value,
                                          uint32_t startIndex) {
  const OTrie::AddResult r = table.AddPartially(key, value, startIndex);
  return InsertResult{RefOf(r.Pointer), r.WasUpdated};
}

RemoveResult Transaction::RemoveKeyBytes(OTrie& table, const NBytes& key, RemoveOptions options) {
  OTrie::RemoveResult r = table.Remove(key, options.retrieveDeletedValue);
  RemoveResult out{r.WasRemoved, std::nullopt};
  // Copied only on request, so a caller that did not ask finds nullopt even when a key was
  // removed.
  if (options.retrieveDeletedValue) out.deletedValue = std::move(r.deletedValue);
  return out;
}

ChangeKeyResult Transaction::ChangeKeyBytes(OTrie& table, const NBytes& oldKey,
                                            const NBytes& newKey) {
  const OTrie::ChangeKeyResult r = table.ChangeKey(oldKey, newKey);
  ChangeKeyResult out;
  out.wasChanged = r.WasChanged;
  // Both conditions must hold, so a result with wasChanged false never carries a pointer.
  if (r.WasChanged && r.ptrToNewKey) out.ptrToNewKey = ValueRef::Parse(*r.ptrToNewKey);
  return out;
}

std::shared_ptr<RowCore> Transaction::SelectBytes(const ReadSlot& slot, const NBytes& key) {
  if (!key) return nullptr;  // a key of none is never stored
  Impl& impl = Checked();
  // A null root turns into the writer's view, so a transaction that writes the table sees its own
  // uncommitted changes. The `slot.root != nullptr` passed below tells the row which of the two
  // cases it came from.
  const TrieView view = TrieView::At(slot.root);
  return TransactionRow::Of(impl.Life(), slot.table,
                            slot.table->GetKey(key, view, impl.ValuesLazyLoadingIsOn),
                            slot.root != nullptr);
}

// Reads a record by its position instead of searching for its key. An unseen table or an empty
// reference gives nullptr, while a reference that leads to no record raises std::invalid_argument.
// Other failures of the table keep their own exception type.
std::shared_ptr<RowCore> Transaction::SelectDirectBytes(std::string_view tableName, ValueRef ref) {
  const ReadSlot slot = ReadEntry(tableName, false);
  if (!slot.table || ref.IsEmpty()) return nullptr;
  OTrie& table = *slot.table;
  // Tested before the cache and the root are touched, because this path bypasses GetKey and reads
  // the storage itself.
  table.CheckTableIsOperable();
  const bool useCache = slot.root != nullptr;
  std::shared_ptr<OTrieRootNode> root =
      useCache ? std::dynamic_pointer_cast<OTrieRootNode>(slot.root) : table.LiveRoot();
  // The cast yields null when the kept root is not an OTrieRootNode; going on would dereference it
  // below.
  if (!root) throw std::logic_error("SelectDirect: a read root of another kind of table");

  OTrieWriteCache& cache = table.Cache();
  // Both limits are exclusive. With a data end of 5000, position 5000 is refused here, while 4999
  // goes on to the record read.
  const uint64_t position = ref.Position();
  // Checked here so that a caller's stale or garbage reference is named as such; the record
  // read below checks every length it finds against the data end before reading it.
  if (position >= tf::PointerLimit(cache.PointerLength()) || position >= cache.DataEnd()) {
    ThrowBadValueRef(ref, "past the end of the data");
  }
  OTrieWriteCache::KeyValueRead kv;
  try {
    // `useCache` is true for a kept read root and false for the live root, and Via picks the way
    // of reading by it.
    kv = cache.ReadKeyValue(root->Via(useCache), position);
  } catch (const TableNotOperableException&) {
    // These two handlers come first so that engine exceptions pass through unchanged and their
    // text is never compared with the damage prefix below.
    throw;
  } catch (const QuarnelException&) {
    throw;
  } catch (const std::runtime_error& e) {
    // Damage is recognised only by the start of the message. If the trie's wording changes, this
    // test must change with it, or a bad reference would surface as a plain runtime_error.
    if (std::string_view(e.what()).starts_with("Table data file is damaged")) {
      ThrowBadValueRef(ref, e.what());
    }
    throw;
  }
  if (!kv.key) ThrowBadValueRef(ref, "no record starts there");

  // No key lookup ran, so the row is filled by hand from the record just read: key, value, the
  // value's start and full length, and the link to the record's position.
  OTrieRow row(root);
  row.Key = std::move(kv.key);
  row.Value = std::move(kv.val);
  row.ValueStartPointer = kv.valueStartPtr;
  row.ValueFullLength = kv.valueLength;
  row.LinkToValue(position);
  // The value came with the key in the same read, so the row is marked as already holding it.
  row.ValueIsReadOut = true;
  return TransactionRow::Of(Checked().Life(), slot.table, std::move(row), useCache);
}

// The table's first or last row, depending on `greatest`. Both directions load the value eagerly,
// together with the key, whatever the transaction's lazy loading setting says.
std::shared_ptr<RowCore> Transaction::EdgeBytes(std::string_view tableName, bool greatest) {
  const ReadSlot slot = ReadEntry(tableName, false);
  if (!slot.table) return nullptr;
  const TrieView view = TrieView::At(slot.root);
  OTrieRow row = greatest ? slot.table->IterateBackwardForMaximal(view, ValuesLoading::Eager)
                          : slot.table->IterateForwardForMinimal(view, ValuesLoading::Eager);
  return TransactionRow::Of(Checked().Life(), slot.table, std::move(row), slot.root != nullptr);
}

DataBlockRef Transaction::InsertDataBlock(std::string_view tableName,
                                          std::optional<DataBlockRef> initialPointer,
                                          const NBytes& data) {
  // The table is reserved for writing first, since both the reference rewrite and the insert below
  // work on it.
  const std::shared_ptr<OTrie> table = WriteEntry(tableName);
  // Stays none when the caller gave no reference or an empty one; the trie then receives no
  // earlier block to start from.
  NBytes initial;
  if (initialPointer && !initialPointer->IsEmpty())
    initial = RewriteRefInside(*table, *initialPointer);
  return DataBlockRef::Parse(table->InsertDataBlock(initial, data));
}

NBytes Transaction::SelectDataBlock(std::string_view tableName, DataBlockRef ptrToDataBlock) {
  const ReadSlot slot = ReadEntry(tableName, false);
  if (!slot.table) return std::nullopt;
  // Comes before ReadsOf and the block read, so an inoperable table is reported before any of its
  // data is used.
  slot.table->CheckTableIsOperable();
  const TrieView view = TrieView::At(slot.root);
  return ReadDataBlock(*slot.table, ptrToDataBlock, slot.table->ReadsOf(view));
}

// Does not pass through WriteEntry: the pair is handed to the transaction's sorter. The name is
// copied into a string because the view may not outlive the call, and key and value are moved.
void Transaction::SorterInsertBytes(std::string_view tableName, NBytes key, NBytes value) {
  Checked().Sorter().InsertBytes(std::string(tableName), std::move(key), std::move(value));
}

void Transaction::SorterRemoveBytes(std::string_view tableName, NBytes key) {
  Checked().Sorter().RemoveBytes(std::string(tableName), std::move(key));
}

}  // namespace quarnel
