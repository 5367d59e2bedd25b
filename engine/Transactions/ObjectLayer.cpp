// The object layer behind Transaction's object operations and Row::ObjectGet.
//
// Every write reserves the table first and then reads in the writer's view, so what an
// update finds is what this transaction last left there. An index key "leads to" an
// address through the transaction's view of the index: its pending insert, else nothing
// when a remove of it is pending, else the table's row. Index keys buffered here are
// remembered per table, so that a rollback forgets them with the records it rolls back.
#include "Transactions/ObjectLayer.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionRow.h"
#include "Utils/Plixo/Dictionaries.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelObject.h"
#include "quarnel/Transaction.h"

namespace quarnel {

namespace {

using Compression::eCompressionMethod::NoCompression;

// An object record in its stored entry order: 0 the entity, n the key of index n.
using Record = std::vector<std::pair<uint32_t, NBytes>>;

[[noreturn]] void ThrowDamagedIndexRow() {
  throw std::runtime_error(
      "Quarnel object layer: damaged object index row (its value is not a 16-byte fixed "
      "address)");
}

[[noreturn]] void ThrowDamagedAddressBlock() {
  throw std::runtime_error(
      "Quarnel object layer: damaged fixed-address block (it holds no 16-byte block "
      "reference)");
}

// What every writer of a fixed address gives: the reference of a 16-byte, non-null block.
bool IsFixedAddress(const DataBlockRef& ref) {
  return !ref.IsEmpty() && !ref.isNull && ref.length == DataBlockRef::SIZE;
}

std::optional<DataBlockRef> ParseReference(const Bytes& bytes) {
  if (bytes.size() != DataBlockRef::SIZE) return std::nullopt;
  try {
    return DataBlockRef::Parse(bytes);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

Record DecodeRecord(const NBytes& bytes) {
  Plixo::DictUintByteArray d;
  Plixo::Decode_DICT_PROTO_UINT_BYTEARRAY(NByteSpan(bytes), d, NoCompression);
  return Record(d.begin(), d.end());
}

NBytes EncodeRecord(const Record& record) {
  Plixo::DictUintByteArray d;
  for (const auto& [n, value] : record) d.Add(n, value);
  return Plixo::Encode_DICT_PROTO_UINT_BYTEARRAY(d, NoCompression);
}

Record::iterator FindEntry(Record& record, uint32_t n) {
  return std::find_if(record.begin(), record.end(), [n](const auto& e) { return e.first == n; });
}

void SetEntry(Record& record, uint32_t n, NBytes value) {
  const auto it = FindEntry(record, n);
  if (it != record.end()) {
    it->second = std::move(value);
  } else {
    record.emplace_back(n, std::move(value));
  }
}

void EraseEntry(Record& record, uint32_t n) {
  const auto it = FindEntry(record, n);
  if (it != record.end()) record.erase(it);
}

// The index keys of a record: every entry but the entity.
std::vector<Bytes> IndexKeysOf(const Record& record) {
  std::vector<Bytes> keys;
  for (const auto& [n, key] : record) {
    if (n != 0 && key) keys.push_back(*key);
  }
  return keys;
}

const NBytes* IndexKeyOf(const object_detail::IndexPlan& plan, uint32_t n) {
  for (const auto& [number, key] : plan.idx) {
    if (number == n) return &key;
  }
  return nullptr;
}

// Lets one write rewrite in place, whatever the table says, and puts the table's word
// back on every path.
class OverwriteAllowed {
 public:
  explicit OverwriteAllowed(OTrie& table) : table_(table), was_(table.OverWriteIsAllowed.load()) {
    table_.OverWriteIsAllowed = true;
  }
  ~OverwriteAllowed() { table_.OverWriteIsAllowed = was_; }
  OverwriteAllowed(const OverwriteAllowed&) = delete;
  OverwriteAllowed& operator=(const OverwriteAllowed&) = delete;

 private:
  OTrie& table_;
  const bool was_;
};

// One table as a write of the object layer sees it: reserved by this transaction, read in
// the writer's view, its index rows buffered in the sorted write buffer.
class ObjectTable {
 public:
  ObjectTable(Transaction::Impl& impl, std::string_view name, std::shared_ptr<OTrie> table)
      : impl_(impl), name_(name), table_(std::move(table)) {}

  NBytes ReadRecord(const DataBlockRef& address) {
    return ReadFixedAddressBlock(*table_, address, false);
  }

  std::optional<DataBlockRef> PendingAddress(const Bytes& key) const {
    const NBytes* value = impl_.Sorter().PendingInsert(name_, key);
    if (!value) return std::nullopt;
    return object_detail::FixedAddressOfIndexValue(*value);
  }

  // Where the key leads in this transaction's view of the index.
  std::optional<DataBlockRef> LookupAddress(const Bytes& key) {
    if (const NBytes* value = impl_.Sorter().PendingInsert(name_, key)) {
      return object_detail::FixedAddressOfIndexValue(*value);
    }
    if (impl_.Sorter().RemoveIsPending(name_, key)) return std::nullopt;
    OTrieRow row = table_->GetKey(key, TrieView::Writer(), ValuesLoading::Eager);
    if (!row.Exists()) return std::nullopt;
    const NBytes value = row.GetFullValue(false);
    if (!value) return std::nullopt;
    return object_detail::FixedAddressOfIndexValue(value);
  }

  // Drops the pending inserts of the record's index keys (a key without one is removed).
  void CancelIndexKeys(const Record& record) {
    for (const Bytes& key : IndexKeysOf(record)) {
      Remember(key);
      impl_.Sorter().CancelInsertOrRemoveBytes(name_, key);
    }
  }
  void RemoveIndexKey(const Bytes& key) {
    Remember(key);
    impl_.Sorter().RemoveBytes(name_, key);
  }
  void InsertIndexKey(const Bytes& key, const DataBlockRef& address) {
    Remember(key);
    impl_.Sorter().InsertBytes(name_, key, address.ToBytes());
  }
  void SwitchToAppending() { impl_.Sorter().TablesWithOverwriteIsNotAllowed(name_); }

 private:
  void Remember(const Bytes& key) { impl_.ObjectLayerKeys()[name_].insert(key); }

  Transaction::Impl& impl_;
  const std::string name_;
  const std::shared_ptr<OTrie> table_;
};

}  // namespace

NBytes ReadFixedAddressBlock(OTrie& table, const DataBlockRef& address, bool useCache) {
  const NBytes addressBlock = ReadDataBlock(table, address, useCache);
  if (!addressBlock) return std::nullopt;
  const std::optional<DataBlockRef> data = ParseReference(*addressBlock);
  if (!data) ThrowDamagedAddressBlock();
  return ReadDataBlock(table, *data, useCache);
}

// ---- records and indexes

QuarnelIndex::Keys QuarnelIndex::Form(const NBytes& primaryIdx) const {
  if (bts.empty()) return Keys{};
  Keys keys{Bytes{IndexNumber}, Bytes{}};
  for (const Bytes& part : bts)
    keys.noPrefix->insert(keys.noPrefix->end(), part.begin(), part.end());
  if (!PrimaryIndex && primaryIdx && AddPrimaryToTheEnd) {
    keys.noPrefix->insert(keys.noPrefix->end(), primaryIdx->begin(), primaryIdx->end());
  }
  keys.full->insert(keys.full->end(), keys.noPrefix->begin(), keys.noPrefix->end());
  return keys;
}

void QuarnelIndex::FormIndex(const NBytes& primaryIdx) {
  Keys keys = Form(primaryIdx);
  IndexFull = std::move(keys.full);
  IndexNoPrefix = std::move(keys.noPrefix);
}

namespace object_detail {

IndexPlan PlanIndexes(const std::vector<QuarnelIndex>& indexes, bool newEntity, bool hasAddress) {
  if (indexes.empty()) {
    throw std::runtime_error("Quarnel.Transaction.InsertObject: indexes are not supplied");
  }
  // Primary first, then the indexes that carry the primary's parts, then the rest.
  std::vector<const QuarnelIndex*> ordered;
  for (const QuarnelIndex& i : indexes) {
    if (i.PrimaryIndex) ordered.push_back(&i);
  }
  for (const QuarnelIndex& i : indexes) {
    if (!i.PrimaryIndex && i.AddPrimaryToTheEnd) ordered.push_back(&i);
  }
  for (const QuarnelIndex& i : indexes) {
    if (!i.PrimaryIndex && !i.AddPrimaryToTheEnd) ordered.push_back(&i);
  }

  IndexPlan plan;
  const bool wantsLookup = !newEntity && !hasAddress;
  const QuarnelIndex* lookup = nullptr;
  NBytes primaryNoPrefix;
  for (const QuarnelIndex* i : ordered) {
    QuarnelIndex::Keys keys;
    if (i->PrimaryIndex) {
      if (lookup != nullptr) {  // primaries come first: only a primary can be there
        throw std::runtime_error(
            "Quarnel.Transaction.ObjectInsert: primary index can be defined only once");
      }
      keys = i->Form(std::nullopt);
      lookup = i;
      plan.lookup = keys.full;
      primaryNoPrefix = keys.noPrefix;
    } else if (i->AddPrimaryToTheEnd) {
      if (lookup == nullptr) {
        throw std::runtime_error(
            "Quarnel.Transaction.ObjectInsert: primary index has to be supplied");
      }
      keys = i->Form(primaryNoPrefix);
    } else {
      keys = i->Form(std::nullopt);
      if (wantsLookup && lookup == nullptr && keys.full) {
        lookup = i;
        plan.lookup = keys.full;
      }
    }
    if (IndexKeyOf(plan, i->IndexNumber) != nullptr) {
      throw std::runtime_error("Quarnel.Transaction.ObjectInsert: index definition is duplicated");
    }
    plan.idx.emplace_back(i->IndexNumber, std::move(keys.full));
  }
  if (wantsLookup && lookup == nullptr) {
    throw std::runtime_error(
        "Quarnel.Transaction.ObjectInsert: Not supplied index helping to grab entity");
  }
  return plan;
}

std::optional<NBytes> EntityOfRecord(const NBytes& record) {
  const Record entries = DecodeRecord(record);
  if (entries.empty()) return std::nullopt;
  for (const auto& [n, value] : entries) {
    if (n == 0) return value;
  }
  return NBytes();
}

DataBlockRef FixedAddressOfIndexValue(const NBytes& value) {
  if (!value) ThrowDamagedIndexRow();
  const std::optional<DataBlockRef> ref = ParseReference(*value);
  if (!ref || !IsFixedAddress(*ref)) ThrowDamagedIndexRow();
  return *ref;
}

}  // namespace object_detail

// ---- Transaction's object operations

Transaction::ObjectInsertOutcome Transaction::ObjectInsertBytes(std::string_view tableName,
                                                                const ObjectInsertArgs& args) {
  const object_detail::IndexPlan& plan = args.plan;
  ObjectTable table(Checked(), tableName, WriteEntry(tableName));
  ObjectInsertOutcome out;

  // An earlier insert of this object in this transaction: its index rows never come.
  if (plan.lookup) {
    if (const std::optional<DataBlockRef> pending = table.PendingAddress(*plan.lookup)) {
      table.CancelIndexKeys(DecodeRecord(table.ReadRecord(*pending)));
    }
  }

  std::optional<DataBlockRef> address;
  if (!args.newEntity) {
    address = args.address;
    if (!address && plan.lookup) address = table.LookupAddress(*plan.lookup);
  }

  Record record;
  std::vector<Bytes> keysToWrite;
  std::optional<DataBlockRef> initialPointer;
  if (!address) {
    record.emplace_back(0, args.entity);
    for (const auto& [n, key] : plan.idx) {
      if (key) record.emplace_back(n, key);
    }
    keysToWrite = IndexKeysOf(record);
  } else {
    const NBytes stored = table.ReadRecord(*address);
    record = DecodeRecord(stored);
    out.oldEntityWasFound = true;
    if (args.includeOldEntity) {
      const auto it = FindEntry(record, 0);
      out.oldEntity = it == record.end() ? NBytes() : it->second;
    }
    SetEntry(record, 0, args.entity);
    if (args.speedUpdate) {
      // A new address: every row is written again; keys that change are removed.
      for (const auto& [n, old] : record) {
        if (n == 0 || !old) continue;
        const NBytes* key = IndexKeyOf(plan, n);
        if (key == nullptr || *key != old) table.RemoveIndexKey(*old);
      }
      for (const auto& [n, key] : plan.idx) {
        if (key) {
          SetEntry(record, n, key);
        } else {
          EraseEntry(record, n);
        }
      }
      keysToWrite = IndexKeysOf(record);
    } else {
      for (const auto& [n, key] : plan.idx) {
        const auto it = FindEntry(record, n);
        if (it == record.end()) {
          if (key) {
            record.emplace_back(n, key);
            keysToWrite.push_back(*key);
          }
        } else if (it->second != key) {
          if (it->second) table.RemoveIndexKey(*it->second);
          if (key) {
            it->second = key;
            keysToWrite.push_back(*key);
          } else {
            record.erase(it);
          }
        }
      }
      // A key that stays (given again, or not given) is written again when its row does
      // not lead here in this transaction's view: removed by an earlier ObjectRemove or
      // speed update of this transaction, or never written.
      for (const auto& [n, key] : record) {
        if (n == 0 || !key) continue;
        if (std::find(keysToWrite.begin(), keysToWrite.end(), *key) != keysToWrite.end()) continue;
        if (table.LookupAddress(*key) != address) keysToWrite.push_back(*key);
      }
      if (keysToWrite.empty() && EncodeRecord(record) == stored) {
        out.entityWasInserted = false;
        return out;
      }
      initialPointer = address;
    }
  }

  const DataBlockRef written =
      FixedAddressWriteBytes(tableName, initialPointer, EncodeRecord(record));
  out.ptrToObject = written;
  for (const Bytes& key : keysToWrite) table.InsertIndexKey(key, written);
  if (args.speedUpdate) table.SwitchToAppending();
  return out;
}

void Transaction::ObjectRemove(std::string_view tableName, const NBytes& index,
                               ObjectWriteOptions options) {
  if (!index) return;
  if (!ReadEntry(tableName, false).table) return;  // nothing stored, nothing created
  ObjectTable table(Checked(), tableName, WriteEntry(tableName));
  // The object as this transaction sees it: an update still waiting in the buffer holds
  // every key of the object that stays, the committed rows of the others are queued for
  // removal already; removing its keys (pending inserts dropped, rows removed) removes it.
  const std::optional<DataBlockRef> address = table.LookupAddress(*index);
  if (!address) return;
  for (const Bytes& key : IndexKeysOf(DecodeRecord(table.ReadRecord(*address)))) {
    table.RemoveIndexKey(key);
  }
  if (options.speedUpdate) table.SwitchToAppending();
}

NBytes Transaction::ObjectRecordBytes(std::string_view tableName, const DataBlockRef& address) {
  const ReadSlot slot = ReadEntry(tableName, false);
  if (!slot.table) return std::nullopt;
  slot.table->CheckTableIsOperable();
  return ReadFixedAddressBlock(*slot.table, address, slot.root != nullptr);
}

NBytes Transaction::IdentityCurrentBytes(std::string_view tableName, const NBytes& key) {
  const std::shared_ptr<OTrie> table = WriteEntry(tableName);
  if (const NBytes* pending = Checked().Sorter().PendingInsert(std::string(tableName), key)) {
    return *pending;
  }
  OTrieRow row = table->GetKey(key, TrieView::Writer(), ValuesLoading::Eager);
  if (!row.Exists()) return std::nullopt;
  return row.GetFullValue(false);
}

void Transaction::ThrowIdentityType() {
  throw std::runtime_error(
      "Quarnel.Transaction.ObjectGetNewIdentity: not acceptable identity type. (Only "
      "(long,ulong,int,uint,short,ushort))");
}

DataBlockRef Transaction::FixedAddressWriteBytes(std::string_view tableName,
                                                 const std::optional<DataBlockRef>& initialPointer,
                                                 const NBytes& data) {
  const std::shared_ptr<OTrie> table = WriteEntry(tableName);
  if (!initialPointer) {
    const DataBlockRef block = InsertDataBlock(tableName, std::nullopt, data);
    return InsertDataBlock(tableName, std::nullopt, block.ToBytes());
  }
  const DataBlockRef address = *initialPointer;
  if (!IsFixedAddress(address)) {
    throw std::invalid_argument("InsertDataBlockWithFixedAddress: the reference " +
                                std::to_string(address.position) + " is not a fixed address");
  }
  const NBytes current = ReadDataBlock(*table, address, false);
  const std::optional<DataBlockRef> currentRef = current ? ParseReference(*current) : std::nullopt;
  if (!currentRef) ThrowDamagedAddressBlock();
  const DataBlockRef block = InsertDataBlock(tableName, currentRef, data);
  DataBlockRef rewritten;
  {
    // 16 bytes always fit the address block, so it stays where the address says.
    OverwriteAllowed inPlace(*table);
    rewritten = InsertDataBlock(tableName, address, block.ToBytes());
  }
  if (rewritten.position != address.position) {
    throw std::logic_error("InsertDataBlockWithFixedAddress: the address block moved");
  }
  return address;
}

}  // namespace quarnel
