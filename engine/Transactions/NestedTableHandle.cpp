// The typed nested-table handle over the trie-level NestedTable: the transaction's life checked
// before every call, the byte results turned into the result types of Transaction, references
// from callers checked against the master's file, and one cursor per scan enumeration.
#include "quarnel/NestedTableHandle.h"

#include <stdexcept>
#include <string>

#include "Storage/IStorage.h"
#include "Transactions/NestedTableCore.h"
#include "Transactions/TransactionLife.h"
#include "VessaTrie/NestedTables/NestedTable.h"
#include "VessaTrie/OTrie.h"
#include "VessaTrie/TableFileFormat.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace {

// A result without a reference stays none, so the typed results carry an empty optional rather
// than a reference to position 0.
std::optional<ValueRef> RefOf(const NBytes& padded) {
  if (!padded) return std::nullopt;
  return ValueRef::Parse(*padded);
}

// A caller's reference must name a position the master's pointers can hold and that lies
// inside the master's file as the writer sees it: nested tries read through the master's
// storage, which does not know where a nested table's data ends.
void CheckInsideFile(OTrie& master, uint64_t position, uint64_t length, const char* operation) {
  // The last byte decides: position 100 with length 16 gives 115. A length of 0 is treated as one
  // byte, so the position itself still has to lie inside the file.
  IStorage& s = master.Storage();
  const uint64_t last = position + (length == 0 ? 0 : length - 1);
  // The INT64_MAX bound has to hold before the casts below, which would otherwise turn a huge
  // offset negative and let it pass as lying before the end of the file.
  bool inside = position < TableFileFormat::PointerLimit(s.GetTrieSettings().POINTER_LENGTH) &&
                last <= static_cast<uint64_t>(INT64_MAX);
  if (inside && static_cast<int64_t>(last) >= s.Length()) {
    // Past the committed data: the writer's view may hold it; the storage refuses an offset
    // past its end.
    try {
      // Reading the single last byte is enough to show that the writer's view reaches that far.
      inside = s.Table_Read(false, static_cast<int64_t>(last), 1).size() == 1;
    } catch (const TableNotOperableException&) {
      // This handler stands before the general one so that an inoperable table is reported as such
      // and not as a bad reference of the caller.
      throw;
    } catch (const std::runtime_error&) {
      inside = false;
    }
  }
  if (!inside) {
    throw std::invalid_argument(std::string(operation) + ": the reference " +
                                std::to_string(position) + " does not lie inside the table");
  }
}

// A committed walk whose roots do not hold their commit (a master storage without snapshots)
// reads bytes a later commit may rewrite: rather than yield rows of two commits, it stops.
[[noreturn]] void ThrowTableChanged(const std::string& tableName) {
  throw std::runtime_error("Quarnel.NestedTable: the table changed during the scan (" + tableName +
                           ")");
}

// A row of a nested table as the typed Row sees it; reads check the transaction first.
class NestedRowCore final : public RowCore {
 public:
  // The row shares the core, so the transaction state, the master and the nested table stay alive
  // as long as the row does, even when the handle it came from is gone.
  NestedRowCore(std::shared_ptr<NestedTableHandle::Core> owner, NestedRow row)
      : owner_(std::move(owner)), row_(std::move(row)) {}
  const NBytes& KeyBytes() const override { return row_.Key(); }
  const NBytes& ValueBytes() override {
    // The first call checks the transaction and keeps what it read; later calls return the kept
    // value without a check. The flag is separate from the value because a stored value may itself
    // be none.
    if (!held_) {
      owner_->life->CheckAlive();
      value_ = row_.Value();
      held_ = true;
    }
    return value_;
  }
  NBytes GetValuePart(uint32_t startIndex, uint32_t length) override {
    if (!held_) owner_->life->CheckAlive();
    return row_.GetValuePart(startIndex, length);
  }
  ValueRef LinkToValue() const override {
    const NBytes link = row_.LinkToValue();
    // A row without a link gives a default-constructed reference, not an exception.
    return link ? ValueRef::Parse(*link) : ValueRef();
  }
  NBytes GetDataBlock(uint32_t startIndex) override {
    owner_->life->CheckAlive();
    return row_.GetDataBlock(startIndex);
  }
  NestedTableHandle GetTable(uint32_t tableIndex) override {
    owner_->life->CheckAlive();
    // The child shares the life and the master of its parent: it ends with the same transaction,
    // and references given to it are checked against the same file.
    return MakeNestedTableHandle(owner_->life, owner_->master, row_.GetTable(tableIndex));
  }

 private:
  const std::shared_ptr<NestedTableHandle::Core> owner_;
  NestedRow row_;
  NBytes value_;
  bool held_ = false;
};

}  // namespace

// ---- one enumeration of a scan

class NestedScanCursor final : public IRowCursor {
 public:
  using Args = NestedTableHandle::ScanArgs;
  using eScan = NestedTableHandle::eScan;

  NestedScanCursor(std::shared_ptr<NestedTableHandle::Core> core, std::shared_ptr<const Args> args)
      : core_(std::move(core)), argsHeld_(std::move(args)), args_(*argsHeld_) {}

  // Yields the leading rows first and then the main walk, checking the transaction on every call
  // until the end is reached. After that, every call returns an empty item without touching the
  // table.
  Item Next() override {
    if (done_) return {};
    core_->Checked();
    // The scan opens on the first call, not when the cursor is made, so the view and the commit
    // generation are those of the moment the enumeration starts.
    if (!started_) {
      started_ = true;
      if (!Start()) return End();
    }
    std::optional<NestedRow> row;
    if (!leading_.empty()) {
      // Found nearest first: the farthest comes first.
      row = std::move(leading_.back());
      leading_.pop_back();
    } else {
      // The iterator is advanced only when a further row is asked for, so begin() waits until the
      // leading rows are used up and no row is fetched ahead of the caller.
      if (!walking_) {
        walking_ = true;
        it_ = walk_.begin();
      } else {
        ++it_;
      }
      if (it_ != walk_.end()) row = std::move(*it_);
    }
    // The comparison comes after the fetch and before the row is handed out, so a commit that
    // lands during the fetch is caught too. It also runs when the walk has ended, since a changed
    // table may have cut the walk short.
    if (mayMix_ && core_->master->CommitGeneration() != generation_) {
      ThrowTableChanged(core_->master->TableName());
    }
    if (!row) return End();
    return Item{std::make_shared<NestedRowCore>(core_, std::move(*row)), nullptr};
  }

 private:
  // Returns false when the table does not exist, which ends the scan without rows. Otherwise it
  // fixes the view, converts the bounds, opens the walk and collects the leading rows.
  bool Start() {
    NestedTable& t = *core_->table;
    if (!t.Exists()) return false;
    OTrie& master = *core_->master;
    // Taken before the walk is opened: a commit between the two then shows as a changed generation
    // in Next.
    generation_ = master.CommitGeneration();
    // Only the thread that writes the master's nested tables, and only when it did not ask for the
    // read scope, sees uncommitted rows.
    committedView_ = args_.asReadVisibilityScope || !NestedTable::IsWriterThread(master);
    // The committed roots of a nested table hold the master's commit when its storage keeps
    // snapshots: the walk then reads that commit to its end.
    mayMix_ = committedView_ && !master.Storage().TakeSnapshot();
    // The conversion runs once per enumeration, so an error in it surfaces from the first Next and
    // not where the scan was built.
    const NestedTableHandle::ScanBounds b =
        args_.convert ? args_.convert() : NestedTableHandle::ScanBounds{};
    // Bounds of none read as the empty key (quarnel/RowRange.h).
    start_ = b.start.value_or(Bytes{});
    stop_ = b.stop.value_or(Bytes{});
    walk_ = Open(t);
    // Leading rows lie before the start key and are collected by walking the opposite way, without
    // the start key itself, which belongs to the main walk. With keys 1 to 9, an ascending scan
    // from 5 and leading 2, the backward walk finds 4 and 3; taken from the back they come out as
    // 3, 4, and then 5 follows.
    if (args_.kind == eScan::FromTo && args_.leading >= 1) {
      const NestedRowSequence before = args_.ascending
                                           ? t.SelectBackwardStartFrom(start_, false, Scope())
                                           : t.SelectForwardStartFrom(start_, false, Scope());
      for (NestedRow& r : before) {
        // The cast is sound because leading is at least 1 here. If fewer rows precede the start,
        // all of them are kept.
        if (leading_.size() >= static_cast<uint64_t>(args_.leading)) break;
        leading_.push_back(std::move(r));
      }
    }
    return true;
  }

  bool Scope() const { return args_.asReadVisibilityScope; }

  // Maps the kind and direction of the scan to the trie-level walk. Only the kinds that use bounds
  // read start_ and stop_, so for the others it does not matter that absent bounds became empty
  // keys.
  NestedRowSequence Open(NestedTable& t) const {
    const bool up = args_.ascending, s = Scope();
    switch (args_.kind) {
      case eScan::All:
        return up ? t.SelectForward(s) : t.SelectBackward(s);
      case eScan::StartFrom:
        return up ? t.SelectForwardStartFrom(start_, args_.includeStart, s)
                  : t.SelectBackwardStartFrom(start_, args_.includeStart, s);
      case eScan::FromTo:
        return up ? t.SelectForwardFromTo(start_, args_.includeStart, stop_, args_.includeStop, s)
                  : t.SelectBackwardFromTo(start_, args_.includeStart, stop_, args_.includeStop, s);
      case eScan::Skip:
        return up ? t.SelectForwardSkip(args_.skip, s) : t.SelectBackwardSkip(args_.skip, s);
      case eScan::SkipFrom:
        return up ? t.SelectForwardSkipFrom(start_, args_.skip, s)
                  : t.SelectBackwardSkipFrom(start_, args_.skip, s);
      case eScan::StartsWith:
        return up ? t.SelectForwardStartsWith(start_, s) : t.SelectBackwardStartsWith(start_, s);
      case eScan::Closest:
        return up ? t.SelectForwardStartsWithClosestToPrefix(start_, s)
                  : t.SelectBackwardStartsWithClosestToPrefix(start_, s);
    }
    // Every case above returns, so this is reached only by a value outside the handled kinds.
    throw std::logic_error("nested scan of an unknown kind");
  }

  // Marks the scan finished and frees its rows at once, even if the caller keeps the cursor. The
  // iterator came from walk_, so it is reset before the sequence.
  Item End() {
    done_ = true;
    it_ = {};
    walk_ = {};
    leading_.clear();
    return {};
  }

  const std::shared_ptr<NestedTableHandle::Core> core_;
  // Must stay declared before args_: members are initialised in declaration order, and args_
  // refers into the object held here.
  const std::shared_ptr<const Args> argsHeld_;
  const Args& args_;
  bool started_ = false;
  bool done_ = false;
  bool walking_ = false;
  bool committedView_ = false;
  bool mayMix_ = false;  // a committed walk whose roots do not hold their commit
  // The master's commit generation when the scan started; compared only when mayMix_ is set.
  uint64_t generation_ = 0;
  Bytes start_, stop_;
  std::vector<NestedRow> leading_;
  NestedRowSequence walk_;
  // Declared after walk_ so that it is destroyed before the sequence it iterates.
  NestedRowSequence::iterator it_;
};

// ---- the core

NestedTable& NestedTableHandle::Core::Checked() const {
  // The check precedes the access, so callers that go through Checked() do not reach the trie
  // level once it throws.
  life->CheckAlive();
  return *table;
}

NestedTableHandle MakeNestedTableHandle(std::shared_ptr<const TransactionLife> life,
                                        std::shared_ptr<OTrie> master,
                                        std::shared_ptr<NestedTable> table) {
  return NestedTableHandle(std::make_shared<NestedTableHandle::Core>(
      std::move(life), std::move(master), std::move(table)));
}

// ---- the handle

NestedTableHandle::NestedTableHandle() = default;
NestedTableHandle::NestedTableHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}
// The source is left without a core, so its destructor has nothing to close.
NestedTableHandle::NestedTableHandle(NestedTableHandle&&) noexcept = default;
NestedTableHandle& NestedTableHandle::operator=(NestedTableHandle&& other) noexcept {
  // Without this test a self-move would close the table the handle goes on using.
  if (this != &other) {
    try {
      // The table held so far is closed before its core is replaced. Exceptions are swallowed
      // because one leaving a noexcept function would terminate the process.
      CloseTable();
    } catch (...) {
    }
    core_ = std::move(other.core_);
  }
  return *this;
}
// Closes the table even if the caller never did; as destructors are noexcept by default, a failure
// to close is dropped here.
NestedTableHandle::~NestedTableHandle() {
  try {
    CloseTable();
  } catch (...) {
  }
}

void NestedTableHandle::ThrowNoneKey(const char* operation) {
  throw std::runtime_error(std::string("Quarnel.NestedTable.") + operation + ": key can't be null");
}

// Answers without checking the transaction, so it does not throw for an ended one; an empty handle
// does not exist.
bool NestedTableHandle::Exists() const { return core_ && core_->table->Exists(); }
bool NestedTableHandle::IsWritable() const {
  return core_ && core_->table->Kind() == NestedTable::eKind::Writable;
}
void NestedTableHandle::ValuesLazyLoadingIsOn(bool lazy) {
  if (core_) core_->table->ValuesLazyLoadingIsOn = lazy;
}
// An empty handle reports true, and setting the flag on one has no effect.
bool NestedTableHandle::ValuesLazyLoadingIsOn() const {
  return !core_ || core_->table->ValuesLazyLoadingIsOn;
}

// The gate before a change. False means there is no table and the caller should do nothing. The
// order matters: on an absent table neither a read-only view nor a none key is reported, and a
// read-only table is refused before the key is looked at.
bool NestedTableHandle::BeginChange(const char* operation, bool noneKey) {
  if (!BeginRead()) return false;
  if (core_->table->Kind() == NestedTable::eKind::ReadOnly) {
    throw QuarnelException::Throw(eQuarnelExceptions::DBINTABLE_CHANGEDATA_FROMSELECTVIEW);
  }
  if (noneKey) ThrowNoneKey(operation);
  return true;
}

// False for an empty handle or an absent table. The transaction is checked before existence, so an
// ended one throws instead of looking like an empty table.
bool NestedTableHandle::BeginRead() { return core_ && core_->Checked().Exists(); }

// Dereferences the core and the key without a test: the caller must first have had true from
// BeginChange, with noneKey telling whether the key is none. The same holds for the part insert,
// the removal and the key change below.
InsertResult NestedTableHandle::InsertBytes(const NBytes& key, const NBytes& value,
                                            InsertOptions options) {
  NestedTable::InsertResult r;
  core_->table->Insert(*key, value, options.dontUpdateIfExists, &r);
  return InsertResult{RefOf(r.ref), r.wasUpdated};
}

InsertResult NestedTableHandle::InsertPartBytes(const NBytes& key, const NBytes& value,
                                                uint32_t startIndex) {
  NestedTable::InsertResult r;
  core_->table->InsertPart(*key, value, startIndex, &r);
  return InsertResult{RefOf(r.ref), r.wasUpdated};
}

RemoveResult NestedTableHandle::RemoveKeyBytes(const NBytes& key, RemoveOptions options) {
  NestedTable::RemoveResult r;
  core_->table->RemoveKey(*key, options.retrieveDeletedValue, &r);
  RemoveResult out{r.wasRemoved, std::nullopt};
  // The old value is passed on only when it was asked for; otherwise the result holds none.
  if (options.retrieveDeletedValue) out.deletedValue = std::move(r.deletedValue);
  return out;
}

ChangeKeyResult NestedTableHandle::ChangeKeyBytes(const NBytes& oldKey, const NBytes& newKey) {
  NestedTable::ChangeKeyResult r;
  core_->table->ChangeKey(*oldKey, *newKey, &r);
  ChangeKeyResult out;
  out.wasChanged = r.wasChanged;
  // Without a change there is no new position to report, so the reference stays none.
  if (r.wasChanged) out.ptrToNewKey = RefOf(r.ptrToNewKey);
  return out;
}

void NestedTableHandle::RemoveAllKeys() {
  if (BeginChange("RemoveAllKeys", false)) core_->table->RemoveAllKeys();
}

DataBlockRef NestedTableHandle::InsertDataBlock(std::optional<DataBlockRef> initialPointer,
                                                const NBytes& data) {
  if (!BeginChange("InsertDataBlock", false)) return DataBlockRef{};
  NBytes initial;
  // An empty reference counts as no reference: initial stays none and no position is checked.
  if (initialPointer && !initialPointer->IsEmpty()) {
    // An in-place rewrite trusts the reference's capacity: it must lie inside the file.
    CheckInsideFile(*core_->master, initialPointer->position, initialPointer->capacity,
                    "InsertDataBlock");
    initial = initialPointer->ToBytes();
  }
  return DataBlockRef::Parse(*core_->table->InsertDataBlock(initial, data));
}

void NestedTableHandle::Technical_SetTable_OverwriteIsNotAllowed() {
  if (BeginRead()) core_->table->Technical_SetTable_OverwriteIsNotAllowed();
}

// Does not check the transaction or the core itself, so the caller must have passed BeginRead.
std::shared_ptr<RowCore> NestedTableHandle::SelectBytes(const NBytes& key, ReadScope scope) {
  if (!key) return nullptr;  // a key of none is never stored
  NestedRow row = core_->table->Select(*key, scope.asReadVisibilityScope);
  if (!row.Exists()) return nullptr;
  return std::make_shared<NestedRowCore>(core_, std::move(row));
}

std::shared_ptr<RowCore> NestedTableHandle::SelectDirectBytes(ValueRef ref) {
  if (!BeginRead() || ref.IsEmpty()) return nullptr;
  // Length 1 tests the position alone; whether a record starts there shows only after the read
  // below.
  CheckInsideFile(*core_->master, ref.Position(), 1, "SelectDirect");
  NestedRow row = core_->table->SelectDirect(ref.ToBytes());
  if (!row.Exists()) return nullptr;
  // A row that claims to exist but has no key was not read from a record, so the caller's
  // reference is refused instead of being returned as a row.
  if (!row.Key()) {
    throw std::invalid_argument("SelectDirect: the value reference " +
                                std::to_string(ref.Position()) +
                                " does not lead to a record of the table");
  }
  return std::make_shared<NestedRowCore>(core_, std::move(row));
}

std::shared_ptr<RowCore> NestedTableHandle::EdgeBytes(bool greatest) {
  if (!BeginRead()) return nullptr;
  NestedRow row = greatest ? core_->table->Max() : core_->table->Min();
  if (!row.Exists()) return nullptr;
  return std::make_shared<NestedRowCore>(core_, std::move(row));
}

uint64_t NestedTableHandle::Count() { return BeginRead() ? core_->table->Count() : 0; }

NBytes NestedTableHandle::SelectDataBlock(DataBlockRef ptrToDataBlock) {
  // An empty reference and the reference of a null block both give none, without reading the file.
  if (!BeginRead() || ptrToDataBlock.IsEmpty() || ptrToDataBlock.isNull) return std::nullopt;
  CheckInsideFile(*core_->master, ptrToDataBlock.position, ptrToDataBlock.length,
                  "SelectDataBlock");
  return core_->table->SelectDataBlock(ptrToDataBlock.ToBytes());
}

// A none key gives an empty handle, on which existence is false and reads find nothing. For other
// keys the core must be present.
NestedTableHandle NestedTableHandle::GetTableBytes(const NBytes& key, uint32_t tableIndex) {
  if (!key) return NestedTableHandle();
  return MakeNestedTableHandle(core_->life, core_->master,
                               core_->table->GetTable(*key, tableIndex));
}

RowCursorFactory NestedTableHandle::ScanFactory(ScanArgs args) {
  if (!core_) return {};
  // The factory captures the core and not the handle, so it stays usable after the handle is moved
  // from or destroyed. Each call makes a cursor with its own position, while the arguments are
  // shared and constant.
  std::shared_ptr<Core> core = core_;
  auto held = std::make_shared<const ScanArgs>(std::move(args));
  return [core, held]() -> std::unique_ptr<IRowCursor> {
    return std::make_unique<NestedScanCursor>(core, held);
  };
}

void NestedTableHandle::InsertCollectionBytes(const Entries& entries, bool withValuesRemove) {
  if (!core_) return;
  NestedTable::Dictionary d;
  // For a key given twice the later entry wins: (k, 1) followed by (k, 2) stores 2. Keys must not
  // be none, as they are dereferenced here.
  for (const auto& [k, v] : entries) d[*k] = v;
  core_->Checked().InsertDictionary(d, withValuesRemove);
}

NestedTableHandle::Entries NestedTableHandle::SelectCollectionBytes() {
  Entries out;
  if (!BeginRead()) return out;
  // The values are moved out of the temporary dictionary, while the keys are copied.
  for (auto& [k, v] : core_->table->SelectDictionary()) out.emplace_back(k, std::move(v));
  return out;
}

NestedTableHandle::Entries NestedTableHandle::SelectChildCollectionBytes(const NBytes& key,
                                                                         uint32_t tableIndex) {
  Entries out;
  if (!key || !BeginRead()) return out;
  for (auto& [k, v] : core_->table->SelectDictionary(*key, tableIndex)) {
    out.emplace_back(k, std::move(v));
  }
  return out;
}

// Makes no check of the transaction, so a handle can be closed or destroyed after its transaction
// ended. The core is kept, so the destructor calls the trie-level close again after an explicit
// one.
void NestedTableHandle::CloseTable() {
  if (core_) core_->table->CloseTable();
}

}  // namespace quarnel
