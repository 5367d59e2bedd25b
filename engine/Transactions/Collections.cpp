// Nested tables and collections of a transaction: the typed handle over the trie-level
// nested table, InsertTable and SelectTable, and the dictionaries and hash sets stored row by
// row in a table or in a nested table.
#include <set>
#include <stdexcept>
#include <string>

#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionLife.h"
#include "VessaTrie/NestedTables/NestedTable.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/NestedTableHandle.h"
#include "quarnel/QuarnelException.h"
#include "quarnel/Transaction.h"

namespace quarnel {

namespace {

[[noreturn]] void ThrowNoneKey(const char* operation) {
  throw std::runtime_error(std::string("Quarnel.NestedTable.") + operation + ": key can't be null");
}

// A row of a nested table as the typed Row sees it; reads check the transaction first.
class NestedRowCore final : public RowCore {
 public:
  NestedRowCore(std::shared_ptr<const TransactionLife> life, NestedRow row)
      : life_(std::move(life)), row_(std::move(row)) {}
  const NBytes& KeyBytes() const override { return row_.Key(); }
  const NBytes& ValueBytes() override {
    if (!held_) {
      life_->CheckAlive();
      value_ = row_.Value();
      held_ = true;
    }
    return value_;
  }
  NBytes GetValuePart(uint32_t startIndex, uint32_t length) override {
    life_->CheckAlive();
    return row_.GetValuePart(startIndex, length);
  }
  ValueRef LinkToValue() const override {
    const NBytes link = row_.LinkToValue();
    return link ? ValueRef::Parse(*link) : ValueRef();
  }
  NBytes GetDataBlock(uint32_t startIndex) override {
    life_->CheckAlive();
    return row_.GetDataBlock(startIndex);
  }

 private:
  const std::shared_ptr<const TransactionLife> life_;
  NestedRow row_;
  NBytes value_;
  bool held_ = false;
};

}  // namespace

class NestedTableHandle::Core {
 public:
  Core(std::shared_ptr<const TransactionLife> life, std::shared_ptr<NestedTable> table)
      : life(std::move(life)), table(std::move(table)) {}
  // The trie-level handle, once the transaction is known to stand.
  NestedTable& Checked() const {
    life->CheckAlive();
    return *table;
  }
  const std::shared_ptr<const TransactionLife> life;
  const std::shared_ptr<NestedTable> table;
};

namespace {

// One enumeration of a nested table's scan.
class NestedScanCursor final : public IRowCursor {
 public:
  using Open = std::function<NestedRowSequence()>;
  NestedScanCursor(std::shared_ptr<NestedTableHandle::Core> core, Open open)
      : core_(std::move(core)), open_(std::move(open)) {}

  Item Next() override {
    if (done_) return {};
    core_->Checked();
    if (!started_) {
      started_ = true;
      sequence_ = open_();
      it_ = sequence_.begin();
    } else {
      ++it_;
    }
    if (it_ == sequence_.end()) {
      done_ = true;
      it_ = {};
      return {};
    }
    return Item{std::make_shared<NestedRowCore>(core_->life, *it_), nullptr};
  }

 private:
  const std::shared_ptr<NestedTableHandle::Core> core_;
  const Open open_;
  bool started_ = false;
  bool done_ = false;
  NestedRowSequence sequence_;
  NestedRowSequence::iterator it_;
};

}  // namespace

// ---- the handle

NestedTableHandle::NestedTableHandle() = default;
NestedTableHandle::NestedTableHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}
NestedTableHandle::NestedTableHandle(NestedTableHandle&&) noexcept = default;
NestedTableHandle& NestedTableHandle::operator=(NestedTableHandle&& other) noexcept {
  if (this != &other) {
    try {
      CloseTable();
    } catch (...) {
    }
    core_ = std::move(other.core_);
  }
  return *this;
}
NestedTableHandle::~NestedTableHandle() {
  try {
    CloseTable();
  } catch (...) {
  }
}

bool NestedTableHandle::Exists() const { return core_ && core_->table->Exists(); }
bool NestedTableHandle::IsWritable() const {
  return core_ && core_->table->Kind() == NestedTable::eKind::Writable;
}
void NestedTableHandle::ValuesLazyLoadingIsOn(bool lazy) {
  if (core_) core_->table->ValuesLazyLoadingIsOn = lazy;
}
bool NestedTableHandle::ValuesLazyLoadingIsOn() const {
  return !core_ || core_->table->ValuesLazyLoadingIsOn;
}

bool NestedTableHandle::InsertBytes(const NBytes& key, const NBytes& value,
                                    bool dontUpdateIfExists) {
  if (!core_) return false;
  if (!key) ThrowNoneKey("Insert");
  NestedTable::InsertResult r;
  core_->Checked().Insert(*key, value, dontUpdateIfExists, &r);
  return r.wasUpdated;
}

bool NestedTableHandle::RemoveBytes(const NBytes& key) {
  if (!core_) return false;
  if (!key) ThrowNoneKey("RemoveKey");
  NestedTable::RemoveResult r;
  core_->Checked().RemoveKey(*key, false, &r);
  return r.wasRemoved;
}

std::shared_ptr<RowCore> NestedTableHandle::SelectBytes(const NBytes& key) {
  if (!core_ || !key) return nullptr;
  NestedRow row = core_->Checked().Select(*key);
  if (!row.Exists()) return nullptr;
  return std::make_shared<NestedRowCore>(core_->life, std::move(row));
}

uint64_t NestedTableHandle::Count() { return core_ ? core_->Checked().Count() : 0; }

RowCursorFactory NestedTableHandle::ScanFactory(eScan kind, bool ascending, BoundsOf bounds) {
  if (!core_) return {};
  std::shared_ptr<Core> core = core_;
  return [core, kind, ascending, bounds]() -> std::unique_ptr<IRowCursor> {
    auto open = [core, kind, ascending, bounds]() -> NestedRowSequence {
      NestedTable& t = *core->table;
      const ScanBounds b = bounds ? bounds() : ScanBounds{};
      const Bytes start = b.start.value_or(Bytes{});
      switch (kind) {
        case eScan::All:
          return ascending ? t.SelectForward() : t.SelectBackward();
        case eScan::FromTo: {
          const Bytes stop = b.stop.value_or(Bytes{});
          return ascending ? t.SelectForwardFromTo(start, b.includeStart, stop, b.includeStop)
                           : t.SelectBackwardFromTo(start, b.includeStart, stop, b.includeStop);
        }
        case eScan::StartsWith:
          return ascending ? t.SelectForwardStartsWith(start) : t.SelectBackwardStartsWith(start);
      }
      throw std::logic_error("nested scan of an unknown kind");
    };
    return std::make_unique<NestedScanCursor>(core, std::move(open));
  };
}

void NestedTableHandle::InsertCollectionBytes(const Entries& entries, bool withValuesRemove) {
  if (!core_) return;
  NestedTable& t = core_->Checked();
  NestedTable::Dictionary d;
  for (const auto& [k, v] : entries) d[*k] = v;
  t.InsertDictionary(d, withValuesRemove);
}

NestedTableHandle::Entries NestedTableHandle::SelectCollectionBytes() {
  Entries out;
  if (!core_) return out;
  for (auto& [k, v] : core_->Checked().SelectDictionary()) out.emplace_back(k, std::move(v));
  return out;
}

void NestedTableHandle::CloseTable() {
  if (core_) core_->table->CloseTable();
}

// ---- the transaction's operations

NestedTableHandle Transaction::InsertTableBytes(const std::shared_ptr<OTrie>& table,
                                                const NBytes& key, uint32_t tableIndex) {
  Impl& impl = Checked();
  std::shared_ptr<NestedTable> nested = table->GetTable(*key, tableIndex, true);
  nested->ValuesLazyLoadingIsOn = impl.ValuesLazyLoadingIsOn == ValuesLoading::Lazy;
  return NestedTableHandle(std::make_shared<NestedTableHandle::Core>(impl.Life(), nested));
}

NestedTableHandle Transaction::SelectTableBytes(const ReadSlot& slot, const NBytes& key,
                                                uint32_t tableIndex) {
  Impl& impl = Checked();
  if (!key) return NestedTableHandle();
  // A transaction reading the committed view opens the committed slot; the writer of the
  // table's nested tables sees its own changes.
  std::shared_ptr<NestedTable> nested =
      slot.root ? NestedTable::OpenCommitted(slot.table, {NestedPathStep{*key, tableIndex}})
                : slot.table->GetTable(*key, tableIndex, false);
  nested->ValuesLazyLoadingIsOn = impl.ValuesLazyLoadingIsOn == ValuesLoading::Lazy;
  return NestedTableHandle(std::make_shared<NestedTableHandle::Core>(impl.Life(), nested));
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
