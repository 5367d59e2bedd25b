/*
 * Gives callers handles on tries that live inside values of other tries, each in a 64-byte slot of
 * a row's value. A handle keeps the master trie, the path of keys and slots down to its table and,
 * when opened for writing or on the writer's thread, a live table filed with its parent trie.
 * Reads first resolve a target: the writer's thread gets the live trie with its uncommitted
 * changes, while other threads walk the path through committed roots. Changes pass one gate that
 * refuses read-only, closed and detached handles before the nested trie is touched. Rows and scans
 * hold their handle, so closing it stops reads that still need the file.
 */
#include "VessaTrie/NestedTables/NestedTable.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Storage/TrieSettings.h"
#include "Utils/Concurrency/ThreadId.h"
#include "VessaTrie/NestedTables/NestedTableInternal.h"
#include "VessaTrie/NestedTables/RootSlotFormat.h"
#include "VessaTrie/OTrie.h"
#include "VessaTrie/OTrieRootNode.h"
#include "VessaTrie/OTrieWriteCache.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace {

namespace rs = RootSlotFormat;

// Adds zero bytes in front, which keeps the big-endian value: the 5-byte pointer 01 02 03 04 05
// becomes 00 00 00 01 02 03 04 05. Pointers of 8 bytes or more pass unchanged, and none stays
// none.
NBytes PadTo8(const NBytes& pointer) {
  if (!pointer) return std::nullopt;
  if (pointer->size() >= 8) return pointer;
  Bytes r(8 - pointer->size(), 0);
  r.insert(r.end(), pointer->begin(), pointer->end());
  return r;
}

[[noreturn]] void ThrowNotARoot(uint32_t slot) {
  throw std::runtime_error("The value's bytes at slot " + std::to_string(slot) +
                           " are not a nested table root");
}

// Raised on the write path only. Reads through a detached handle resolve to an empty target and
// give no rows instead.
[[noreturn]] void ThrowDetached() {
  throw std::runtime_error(
      "Nested table is detached: its parent value was rewritten or removed; open it again");
}

// Slot bytes as a root: 64 zero bytes or a root record whose link lies in the file.
void CheckSlotBytes(OTrie& master, ByteSpan slot, uint32_t index, bool useCache) {
  IStorage& s = master.Storage();
  const uint16_t p = s.GetTrieSettings().POINTER_LENGTH;
  const uint64_t committed = static_cast<uint64_t>(std::max<int64_t>(s.Length(), 0));
  // A committed reader may only follow a link that lies inside the committed length, so one check
  // against that length settles it.
  if (useCache) {
    if (rs::CheckSlot(slot, p, committed) == rs::SlotKind::NotARoot) ThrowNotARoot(index);
    return;
  }
  // The writer's view also holds what was written since the last commit.
  if (rs::CheckSlot(slot, p, UINT64_MAX) == rs::SlotKind::NotARoot) ThrowNotARoot(index);
  // The check above set no limit on the link, so a failure here means the link lies past the
  // committed length. That is valid for a root written since the last commit, and reading one byte
  // at the link in the writer's view decides whether anything is there.
  if (rs::CheckSlot(slot, p, committed) == rs::SlotKind::NotARoot) {
    const uint64_t link =
        TableFileFormat::ReadBigEndian(slot.data() + TableFileFormat::ROOT_LINK_OFFSET, p);
    // The range test must come first: a link above INT64_MAX would turn negative in the cast to a
    // file offset.
    if (link > static_cast<uint64_t>(INT64_MAX) ||
        s.Table_Read(false, static_cast<int64_t>(link), 1).size() != 1) {
      ThrowNotARoot(index);
    }
  }
}

// The slot bytes of `row`'s value in the given view; none when the value has no such slot.
NBytes SlotOf(OTrieRow& row, uint32_t slot, bool useCache) {
  if (!row.Exists() || !rs::SlotFits(slot)) return std::nullopt;
  NBytes b =
      row.GetPartialValue(static_cast<uint32_t>(rs::SlotOffset(slot)), rs::SLOT_SIZE, useCache);
  // A value that ends before the slot does counts as having no slot, so an opening for writing
  // creates the slot and an opening for reading finds no table.
  if (!b || b->size() != rs::SLOT_SIZE) return std::nullopt;
  return b;
}

}  // namespace

// ---- NestedRow ---------------------------------------------------------------------------

NestedRow::NestedRow(std::shared_ptr<NestedTable> table) : table_(std::move(table)) {}

NestedRow::NestedRow(OTrieRow row, bool useCache, std::shared_ptr<NestedTable> table)
    : row_(std::move(row)), useCache_(useCache), table_(std::move(table)) {}

// A row made without a table has no handle to ask and passes.
void NestedRow::CheckUsable() const {
  if (table_) table_->CheckUsable();
}

bool NestedRow::Exists() const { return row_ && row_->Exists(); }

// Returns a reference, so a missing row needs an object that outlives the call; the static empty
// key serves all of them.
const NBytes& NestedRow::Key() const {
  static const NBytes none;
  return Exists() ? row_->Key : none;
}

// Reads the value on first use and keeps it in the row. Once it is read out, later calls skip the
// usability check, so the value can still be fetched after the table is closed.
NBytes NestedRow::Value() {
  if (!Exists()) return std::nullopt;
  if (!row_->ValueIsReadOut) {
    CheckUsable();
    row_->Value = row_->GetFullValue(useCache_);
    row_->ValueIsReadOut = true;
  }
  return row_->Value;
}

NBytes NestedRow::GetValuePart(uint32_t startIndex, uint32_t length) {
  if (!Exists()) return std::nullopt;
  // Keeps the end of the range within a signed 32-bit integer. With startIndex 10 and length
  // 2147483647 the sum has its top bit set, so length becomes 2147483637; a startIndex of
  // 2147483648 with length 5 leaves length 0.
  if ((static_cast<uint32_t>(startIndex + length) & 0x80000000u) != 0) {
    length = 2147483647u - std::min(startIndex, 2147483647u);
  }
  if (!row_->ValueIsReadOut) CheckUsable();
  return row_->GetPartialValue(startIndex, length, useCache_);
}

NBytes NestedRow::LinkToValue() const {
  if (!Exists()) return std::nullopt;
  return PadTo8(row_->LinkToValue());
}

// Takes the 16 bytes at startIndex in the value as a reference to a block stored elsewhere, then
// reads that block in the same view as the row.
NBytes NestedRow::GetDataBlock(uint32_t startIndex) {
  if (!Exists()) return std::nullopt;
  const NBytes ref = GetValuePart(startIndex, 16);
  if (!ref) return std::nullopt;
  // Needed although GetValuePart came first: that call skips the check when the value is already
  // in memory, but the block itself still has to be read from the file.
  CheckUsable();
  return row_->Root()->Context().cache.ReadDynamicDataBlock(ref, row_->Root()->Via(useCache_));
}

// The child inherits the handle's mode: from a writable table a missing child is created, from a
// read-only one it comes back as the null table.
std::shared_ptr<NestedTable> NestedRow::GetTable(uint32_t tableIndex) {
  if (!Exists() || !table_) return NestedTable::NullTable();
  return table_->OpenChild(*row_->Key, tableIndex, table_->Kind() == NestedTable::eKind::Writable);
}

// ---- NestedRowSequence -----------------------------------------------------------------------

NestedRowSequence::iterator& NestedRowSequence::iterator::operator++() {
  state_->current = state_->next ? state_->next() : std::nullopt;
  return *this;
}

// Each call asks the factory for a new cursor, so every enumeration starts over. The increment
// loads the first row; without a factory, or when the factory returns an empty cursor, there is
// none.
NestedRowSequence::iterator NestedRowSequence::begin() const {
  iterator it;
  it.state_ = std::make_shared<iterator::State>();
  if (factory_) it.state_->next = factory_();
  ++it;
  return it;
}

std::vector<NestedRow> NestedRowSequence::ToVector() const {
  std::vector<NestedRow> out;
  for (auto it = begin(); it != end(); ++it) out.push_back(*it);
  return out;
}

// ---- opening -------------------------------------------------------------------------------

bool NestedTable::IsWriterThread(OTrie& master) {
  return master.NestedTables().ModificationThreadId.load(std::memory_order_seq_cst) ==
         CurrentThreadId();
}

// One id is kept per master, so this takes the role away from whichever thread had it. From here
// on, default reads on the calling thread see uncommitted changes.
void NestedTable::BecomeWriterThread(OTrie& master) {
  master.NestedTables().ModificationThreadId.store(CurrentThreadId(), std::memory_order_seq_cst);
}

// Opens the table in one slot through the registry of its parent trie, always in the writer's
// view. With `insert` a missing slot is created; without it, a missing slot gives nullptr and
// nothing is written.
std::shared_ptr<NestedTableInternal> NestedTable::OpenRegistered(
    const std::shared_ptr<OTrie>& master, const std::shared_ptr<OTrie>& parentTrie,
    const std::shared_ptr<NestedTableInternal>& parentTable, const Bytes& key, uint32_t slot,
    bool insert) {
  // Tested before the writer id is set and outside the try block, so a bad index changes nothing
  // and rolls nothing back.
  if (!rs::SlotFits(slot)) throw std::invalid_argument("nested table index out of range");
  if (insert) {
    master->NestedTables().ModificationThreadId.store(CurrentThreadId(), std::memory_order_seq_cst);
    NestedTableInternal::MarkChainModified(*parentTrie, parentTable.get());
  }
  try {
    // Looked up again in the writer's view: a row read earlier may name a dead copy.
    OTrieRow row = parentTrie->GetKey(key, TrieView::Writer(), ValuesLoading::Lazy);
    int64_t valueStart = -1;
    uint64_t fullValueStart = 0;
    // An existing slot is checked before it is opened, so ordinary value bytes are never taken for
    // a root. The registry gets both the start of the value and the start of the whole record.
    if (NBytes bytes = SlotOf(row, slot, false)) {
      CheckSlotBytes(*master, *bytes, slot, false);
      valueStart = row.ValueStartPointer;
      fullValueStart = OTrieWriteCache::PointerToOffset(row.LinkToValue());
    } else {
      if (!insert) return nullptr;
      // Writes 64 zero bytes, which CheckSlotBytes accepts as a root, at the slot's offset only.
      // Other slots and bytes of the value are kept, and the new positions come from the write's
      // result because the record may have moved.
      const OTrie::AddResult r = parentTrie->AddPartially(
          key, Bytes(rs::SLOT_SIZE, 0), static_cast<uint32_t>(rs::SlotOffset(slot)));
      valueStart = r.valueStartPtr;
      fullValueStart = OTrieWriteCache::PointerToOffset(*r.Pointer);
    }
    return parentTrie->NestedTables().Open(
        key, slot, fullValueStart, valueStart, [&](int64_t rootStart) {
          return std::make_shared<NestedTableInternal>(master, *parentTrie, parentTable, key, slot,
                                                       rootStart);
        });
  } catch (...) {
    // Only an opening for writing rolls back: a reader's failure leaves the writer alone.
    if (insert && master->IsOperable()) master->RollBack();
    throw;
  }
}

// Walks from the master to the nested table: the first key is looked up in the committed view,
// each later key in the root found by the step before it. A missing slot on any level ends the
// walk with nullptr. Nothing is registered, so the walk leaves the writer's live tables alone.
std::shared_ptr<OTrieRootNode> NestedTable::CommittedRoot(OTrie& master,
                                                          const std::vector<NestedPathStep>& path) {
  std::shared_ptr<OTrieRootNode> root;
  for (const NestedPathStep& step : path) {
    OTrieRow row = root ? master.GetKey(step.key, TrieView::At(root), ValuesLoading::Lazy)
                        : master.GetKey(step.key, TrieView::Committed(), ValuesLoading::Lazy);
    const NBytes bytes = SlotOf(row, step.slot, true);
    if (!bytes) return nullptr;
    CheckSlotBytes(master, *bytes, step.slot, true);
    root = master.ReadRootFromRecord(*bytes, row.Root()->Held());
  }
  return root;
}

std::shared_ptr<NestedTable> NestedTable::OpenCommitted(const std::shared_ptr<OTrie>& master,
                                                        std::vector<NestedPathStep> path) {
  // The root found here only proves that the table exists. The handle keeps the path and looks the
  // root up again when it reads, so it can follow later commits.
  if (!CommittedRoot(*master, path)) return NullTable();
  return std::make_shared<NestedTable>(eKind::ReadOnly, master, std::move(path), nullptr);
}

std::shared_ptr<::quarnel::NestedTable> OTrie::GetTable(const Bytes& key, uint32_t tableIndex,
                                                        bool insertTable) {
  CheckTableIsOperable();
  const std::shared_ptr<OTrie> self = shared_from_this();
  std::vector<NestedPathStep> path{{key, tableIndex}};
  // Only a plain read from a thread other than the writer's takes the committed route. The
  // writer's thread needs the live table to see its own changes, and an opening with insertTable
  // makes the calling thread the writer.
  if (!insertTable && !::quarnel::NestedTable::IsWriterThread(*this)) {
    return ::quarnel::NestedTable::OpenCommitted(self, std::move(path));
  }
  std::shared_ptr<NestedTableInternal> t =
      ::quarnel::NestedTable::OpenRegistered(self, self, nullptr, key, tableIndex, insertTable);
  if (!t) return ::quarnel::NestedTable::NullTable();
  return std::make_shared<::quarnel::NestedTable>(insertTable
                                                      ? ::quarnel::NestedTable::eKind::Writable
                                                      : ::quarnel::NestedTable::eKind::ReadOnly,
                                                  self, std::move(path), std::move(t));
}

// ---- the handle --------------------------------------------------------------------------

std::shared_ptr<NestedTable> NestedTable::NullTable() {
  // Has no master, so every method must test for eKind::Null before it uses master_.
  return std::make_shared<NestedTable>(eKind::Null, nullptr, std::vector<NestedPathStep>{},
                                       nullptr);
}

// A handle must be owned by a shared_ptr, because rows, scans and chained calls take
// shared_from_this().
NestedTable::NestedTable(eKind kind, std::shared_ptr<OTrie> master,
                         std::vector<NestedPathStep> path,
                         std::shared_ptr<NestedTableInternal> live)
    : kind_(kind), master_(std::move(master)), path_(std::move(path)), live_(std::move(live)) {}

NestedTable::~NestedTable() {
  // An exception leaving a destructor would end the program, so a failed close is dropped here.
  // Callers that need to know about it call CloseTable themselves.
  try {
    CloseTable();
  } catch (...) {
  }
}

void NestedTable::CloseTable() {
  if (closed_ || kind_ == eKind::Null) return;
  // Set before the registry is told, so a second call, such as the one from the destructor,
  // returns at once and the table is released only once.
  closed_ = true;
  committedRoot_.reset();
  // Moving live_ out clears the member first, while the local pointer keeps the table alive until
  // the registry call returns.
  if (std::shared_ptr<NestedTableInternal> t = std::move(live_)) {
    t->ParentTrie().NestedTables().CloseTable(*t);
  }
}

bool NestedTable::Detached() const { return live_ && live_->Detached(); }

void NestedTable::CheckUsable() const {
  // Must stay ahead of the next test, which reads master_; that pointer is null in a null table.
  if (kind_ == eKind::Null) return;
  if (closed_ || !master_->IsOperable()) throw TableNotOperableException(master_->TableName());
}

std::vector<NestedPathStep> NestedTable::CurrentPath() const {
  if (!live_) return path_;
  // The live tables follow key changes of their parents.
  std::vector<NestedPathStep> path;
  // Climbs from this table to the outermost one, so the steps come out innermost first and are
  // reversed below.
  for (const NestedTableInternal* t = live_.get(); t != nullptr; t = t->ParentTable().get()) {
    path.push_back({t->Key(), t->Slot()});
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// Gives a handle opened from committed data its live table once its thread has become the writer.
// Each step opens without inserting, so attaching never creates a table. With a path of three
// steps the first two are closed again and only the third stays counted.
void NestedTable::Attach() {
  std::shared_ptr<NestedTableInternal> parent;
  std::shared_ptr<OTrie> trie = master_;
  for (size_t i = 0; i < path_.size(); ++i) {
    std::shared_ptr<NestedTableInternal> t =
        OpenRegistered(master_, trie, parent, path_[i].key, path_[i].slot, false);
    // Leaves live_ empty when a step is missing. The parents opened so far have already been
    // closed, so nothing stays counted.
    if (!t) return;
    // Only the table itself is counted: a filed child keeps its parents filed.
    if (i + 1 < path_.size()) trie->NestedTables().CloseTable(*t);
    trie = t->TableShared();
    parent = std::move(t);
  }
  live_ = std::move(parent);
}

// Finds the committed root for a read and keeps it until the commit generation changes, which
// saves walking the path on every call. A lookup that found no table is remembered in the same
// way.
NestedTable::Target NestedTable::ResolveCommitted() {
  Target t;
  t.trie = master_;
  t.useCache = true;
  if (live_ && live_->Detached()) return t;
  // Taken before the path is walked and compared again afterwards. Generation 6 before and after
  // keeps the root; 6 then 8 means a commit or rollback ran in between, so the root serves this
  // call only.
  const uint64_t generation = master_->CommitGeneration();
  if (committedGeneration_ && *committedGeneration_ == generation) {
    t.root = committedRoot_;
    return t;
  }
  t.root = CommittedRoot(*master_, CurrentPath());
  // Odd while a commit or rollback runs: such a root is used once, not kept.
  if (generation % 2 == 0 && master_->CommitGeneration() == generation) {
    committedRoot_ = t.root;
    committedGeneration_ = generation;
  }
  return t;
}

// Chooses the view for every read. asReadVisibilityScope makes even the writer's thread read
// committed data; otherwise that thread gets the live trie. A missing or detached table yields a
// target without a root.
NestedTable::Target NestedTable::Resolve(bool asReadVisibilityScope) {
  CheckUsable();
  if (kind_ == eKind::Null) return {};
  if (asReadVisibilityScope || !IsWriterThread(*master_)) return ResolveCommitted();
  if (!live_) Attach();
  Target t;
  t.useCache = false;
  if (!live_ || live_->Detached()) return t;
  live_->Table().CheckTableIsOperable();
  t.trie = live_->TableShared();
  t.root = live_->Table().LiveRoot();
  return t;
}

// Every change goes through here first. A null handle is not told apart and would be reported as
// detached, so callers return early for eKind::Null.
NestedTableInternal& NestedTable::Writable() {
  CheckUsable();
  if (kind_ == eKind::ReadOnly) {
    throw QuarnelException::Throw(eQuarnelExceptions::DBINTABLE_CHANGEDATA_FROMSELECTVIEW);
  }
  if (!live_ || live_->Detached()) ThrowDetached();
  live_->Table().CheckTableIsOperable();
  live_->BeginWrite();
  return *live_;
}

// Opens a child by one of three routes: created if needed under a writable table, looked up in
// committed data on a reader's thread, or opened live without inserting on the writer's thread.
std::shared_ptr<NestedTable> NestedTable::OpenChild(const Bytes& key, uint32_t tableIndex,
                                                    bool writable) {
  CheckUsable();
  if (kind_ == eKind::Null) return NullTable();
  if (writable) {
    NestedTableInternal& t = Writable();
    // Built from the live tables rather than path_, so a parent key changed since this handle was
    // opened is followed.
    std::vector<NestedPathStep> path = CurrentPath();
    path.push_back({key, tableIndex});
    std::shared_ptr<NestedTableInternal> child =
        OpenRegistered(master_, t.TableShared(), live_, key, tableIndex, true);
    return std::make_shared<NestedTable>(eKind::Writable, master_, std::move(path),
                                         std::move(child));
  }
  if (!IsWriterThread(*master_)) {
    std::vector<NestedPathStep> path = CurrentPath();
    path.push_back({key, tableIndex});
    return OpenCommitted(master_, std::move(path));
  }
  if (!live_) Attach();
  if (!live_ || live_->Detached()) return NullTable();
  std::vector<NestedPathStep> path = CurrentPath();
  path.push_back({key, tableIndex});
  std::shared_ptr<NestedTableInternal> child =
      OpenRegistered(master_, live_->TableShared(), live_, key, tableIndex, false);
  if (!child) return NullTable();
  return std::make_shared<NestedTable>(eKind::ReadOnly, master_, std::move(path), std::move(child));
}

std::shared_ptr<NestedTable> NestedTable::GetTable(const Bytes& key, uint32_t tableIndex) {
  return OpenChild(key, tableIndex, kind_ == eKind::Writable);
}

// ---- changes ---------------------------------------------------------------------------------

std::shared_ptr<NestedTable> NestedTable::Insert(const Bytes& key, const NBytes& value,
                                                 bool dontUpdateIfExists, InsertResult* result) {
  // Cleared before anything can throw, so the caller never sees a result left from an earlier
  // call.
  if (result) *result = {};
  if (kind_ == eKind::Null) return NullTable();
  const OTrie::AddResult r = Writable().Table().Add(key, value, dontUpdateIfExists);
  // Padded to 8 bytes so that the pointer has the same width whatever pointer length the file
  // uses; SelectDirect takes it back in this form.
  if (result) *result = {PadTo8(r.Pointer), r.WasUpdated};
  return shared_from_this();
}

std::shared_ptr<NestedTable> NestedTable::InsertPart(const Bytes& key, const NBytes& value,
                                                     uint32_t startIndex, InsertResult* result) {
  if (result) *result = {};
  if (kind_ == eKind::Null) return NullTable();
  const OTrie::AddResult r = Writable().Table().AddPartially(key, value, startIndex);
  if (result) *result = {PadTo8(r.Pointer), r.WasUpdated};
  return shared_from_this();
}

std::shared_ptr<NestedTable> NestedTable::RemoveKey(const Bytes& key, bool retrieveDeletedValue,
                                                    RemoveResult* result) {
  if (result) *result = {};
  if (kind_ == eKind::Null) return NullTable();
  OTrie::RemoveResult r = Writable().Table().Remove(key, retrieveDeletedValue);
  if (result) *result = {r.WasRemoved, std::move(r.deletedValue)};
  return shared_from_this();
}

std::shared_ptr<NestedTable> NestedTable::ChangeKey(const Bytes& oldKey, const Bytes& newKey,
                                                    ChangeKeyResult* result) {
  if (result) *result = {};
  if (kind_ == eKind::Null) return NullTable();
  OTrie::ChangeKeyResult r = Writable().Table().ChangeKey(oldKey, newKey);
  if (result) *result = {std::move(r.ptrToNewKey), r.WasChanged};
  return shared_from_this();
}

std::shared_ptr<NestedTable> NestedTable::RemoveAllKeys() {
  if (kind_ == eKind::Null) return NullTable();
  Writable().Table().RemoveAll(false);
  return shared_from_this();
}

NBytes NestedTable::InsertDataBlock(const NBytes& initialPointer, const NBytes& data) {
  if (kind_ == eKind::Null) return std::nullopt;
  return Writable().Table().InsertDataBlock(initialPointer, data);
}

void NestedTable::Technical_SetTable_OverwriteIsNotAllowed() {
  // The flag belongs to the live nested trie, not to this handle. A handle that has no live table
  // is left as it is.
  if (live_) live_->Table().OverWriteIsAllowed = false;
}

// ---- reads ---------------------------------------------------------------------------------

NestedRow NestedTable::Select(const Bytes& key, bool AsReadVisibilityScope) {
  Target t = Resolve(AsReadVisibilityScope);
  if (t.empty()) return NestedRow(kind_ == eKind::Null ? nullptr : shared_from_this());
  return NestedRow(t.trie->GetKey(key, t.useCache ? TrieView::At(t.root) : TrieView::Writer(),
                                  ValuesLoadingFor(ValuesLazyLoadingIsOn)),
                   t.useCache, shared_from_this());
}

// Reads a row straight from its record pointer, without searching the trie by key. Only the key is
// loaded here; the value follows when the row is asked for it.
NestedRow NestedTable::SelectDirect(const NBytes& refToInsertedValue) {
  if (kind_ == eKind::Null || !refToInsertedValue) return NestedRow();
  Target t = Resolve(false);
  if (t.empty()) return NestedRow(shared_from_this());
  // Fits the pointer to the file's own width by dropping leading zeros and padding again. With a
  // pointer length of 5, 00 00 00 00 00 01 02 03 becomes 00 00 01 02 03. An all-zero pointer, or
  // one with too many digits, gives a row without a record.
  Bytes digits(std::find_if(refToInsertedValue->begin(), refToInsertedValue->end(),
                            [](uint8_t b) { return b != 0; }),
               refToInsertedValue->end());
  const uint16_t p = master_->Storage().GetTrieSettings().POINTER_LENGTH;
  if (digits.empty() || digits.size() > p) return NestedRow(shared_from_this());
  Bytes pointer(p - digits.size(), 0);
  pointer.insert(pointer.end(), digits.begin(), digits.end());
  OTrieRow row(t.root);
  row.Key = t.root->Context().cache.ReadKey(t.root->Via(t.useCache), pointer);
  row.LinkToValue(pointer);
  return NestedRow(std::move(row), t.useCache, shared_from_this());
}

// Loads the value together with the key, whatever ValuesLazyLoadingIsOn says, as Min does.
NestedRow NestedTable::Max() {
  Target t = Resolve(false);
  if (t.empty()) return NestedRow(kind_ == eKind::Null ? nullptr : shared_from_this());
  return NestedRow(
      t.trie->IterateBackwardForMaximal(t.useCache ? TrieView::At(t.root) : TrieView::Writer(),
                                        ValuesLoading::Eager),
      t.useCache, shared_from_this());
}

NestedRow NestedTable::Min() {
  Target t = Resolve(false);
  if (t.empty()) return NestedRow(kind_ == eKind::Null ? nullptr : shared_from_this());
  return NestedRow(
      t.trie->IterateForwardForMinimal(t.useCache ? TrieView::At(t.root) : TrieView::Writer(),
                                       ValuesLoading::Eager),
      t.useCache, shared_from_this());
}

uint64_t NestedTable::Count() {
  Target t = Resolve(false);
  if (t.empty()) return 0;
  return t.trie->Count(t.useCache ? TrieView::At(t.root) : TrieView::Writer());
}

NBytes NestedTable::SelectDataBlock(const NBytes& initialPointer, bool AsReadVisibilityScope) {
  Target t = Resolve(AsReadVisibilityScope);
  if (t.empty()) return std::nullopt;
  return t.trie->SelectDataBlock(initialPointer,
                                 t.useCache ? TrieView::At(t.root) : TrieView::Writer());
}

// ---- scans ---------------------------------------------------------------------------------

NestedRowSequence NestedTable::Scan(ScanPlan plan, bool asReadVisibilityScope) {
  std::shared_ptr<NestedTable> self = shared_from_this();
  // The view is resolved when an enumeration starts, not when Scan is called, so one sequence
  // enumerated twice may see different commits. The closest prefix is measured at that moment too.
  return NestedRowSequence([self, plan, asReadVisibilityScope]() -> NestedRowSequence::Cursor {
    Target t = self->Resolve(asReadVisibilityScope);
    if (t.empty()) return nullptr;
    std::shared_ptr<IOTrieRowCursor> cursor =
        t.trie->Scan(plan, t.useCache ? TrieView::At(t.root) : TrieView::Writer()).OpenCursor();
    // Holding self keeps the handle from being destroyed, and its live table from being released,
    // while rows are still being fetched.
    return [self, cursor, useCache = t.useCache]() -> std::optional<NestedRow> {
      // Asked before every row, so closing the table during an enumeration makes the next step
      // throw instead of reading on.
      self->CheckUsable();
      std::optional<OTrieRow> row = cursor->Next();
      if (!row) return std::nullopt;
      return NestedRow(std::move(*row), useCache, self);
    };
  });
}

namespace {
constexpr eScanDirection kUp = eScanDirection::Ascending;
constexpr eScanDirection kDown = eScanDirection::Descending;
}  // namespace

// Reads the member when the scan method is called, so the plan fixes how values load; changing the
// setting later does not affect sequences already made.
#define QV_LOADING ValuesLoadingFor(ValuesLazyLoadingIsOn)

NestedRowSequence NestedTable::SelectForward(bool a) {
  return Scan(ScanPlan::All(kUp, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectBackward(bool a) {
  return Scan(ScanPlan::All(kDown, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectForwardStartFrom(const Bytes& key, bool incl, bool a) {
  return Scan(ScanPlan::StartFrom(kUp, key, incl, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectBackwardStartFrom(const Bytes& key, bool incl, bool a) {
  return Scan(ScanPlan::StartFrom(kDown, key, incl, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectForwardFromTo(const Bytes& startKey, bool inclStart,
                                                   const Bytes& stopKey, bool inclStop, bool a) {
  return Scan(ScanPlan::FromTo(kUp, startKey, stopKey, inclStart, inclStop, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectBackwardFromTo(const Bytes& startKey, bool inclStart,
                                                    const Bytes& stopKey, bool inclStop, bool a) {
  // Descending, so startKey is the upper end: over keys 1 to 5, start 4 included and stop 2
  // excluded gives 4, 3.
  return Scan(ScanPlan::FromTo(kDown, startKey, stopKey, inclStart, inclStop, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectForwardStartsWith(const Bytes& part, bool a) {
  return Scan(ScanPlan::StartsWith(kUp, part, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectBackwardStartsWith(const Bytes& part, bool a) {
  return Scan(ScanPlan::StartsWith(kDown, part, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectForwardStartsWithClosestToPrefix(const Bytes& key, bool a) {
  // With "abx" and "abz" stored, the key "abcd" shares at most "ab" with a stored key, so both
  // rows are returned.
  return Scan(ScanPlan::StartsWithClosestToPrefix(kUp, key, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectBackwardStartsWithClosestToPrefix(const Bytes& key, bool a) {
  return Scan(ScanPlan::StartsWithClosestToPrefix(kDown, key, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectForwardSkip(uint64_t n, bool a) {
  return Scan(ScanPlan::Skip(kUp, n, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectBackwardSkip(uint64_t n, bool a) {
  return Scan(ScanPlan::Skip(kDown, n, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectForwardSkipFrom(const Bytes& key, uint64_t n, bool a) {
  // The start key is neither returned nor counted: over a, b, c, d, starting from b with n = 1
  // passes over c and gives d.
  return Scan(ScanPlan::SkipFrom(kUp, key, n, QV_LOADING), a);
}
NestedRowSequence NestedTable::SelectBackwardSkipFrom(const Bytes& key, uint64_t n, bool a) {
  return Scan(ScanPlan::SkipFrom(kDown, key, n, QV_LOADING), a);
}

#undef QV_LOADING

// ---- collections --------------------------------------------------------------------------

namespace {
// This pair lets InsertCollection take the key from a dictionary entry or a set member with the
// same code.
const Bytes& KeyOfEntry(const std::pair<const Bytes, NBytes>& e) { return e.first; }
const Bytes& KeyOfEntry(const Bytes& member) { return member; }

// Closes a child table on every exit.
struct ChildGuard {
  // Never null, since the calls that fill it return the null table when there is nothing to open.
  // Closing here does not wait for the last reference to the child to go.
  std::shared_ptr<NestedTable> child;
  ~ChildGuard() {
    try {
      child->CloseTable();
    } catch (...) {
    }
  }
};
}  // namespace

template <class Collection, class ValueOf>
std::shared_ptr<NestedTable> NestedTable::InsertCollection(const Collection& c,
                                                           bool withValuesRemove, ValueOf valueOf) {
  // Makes the table match the collection instead of merging into it. With a and b stored and b and
  // d given, a is removed, then b and d are written; an empty collection removes every key.
  if (withValuesRemove) {
    // The keys to go are collected first: the walk need not survive the removals.
    std::vector<Bytes> gone;
    for (NestedRow& row : SelectForward()) {
      if (c.find(*row.Key()) == c.end()) gone.push_back(*row.Key());
    }
    for (const Bytes& k : gone) RemoveKey(k);
  }
  for (const auto& entry : c) Insert(KeyOfEntry(entry), valueOf(entry));
  return kind_ == eKind::Null ? NullTable() : shared_from_this();
}

std::shared_ptr<NestedTable> NestedTable::InsertDictionary(const Dictionary& value,
                                                           bool withValuesRemove) {
  return InsertCollection(value, withValuesRemove,
                          [](const Dictionary::value_type& e) { return e.second; });
}

std::shared_ptr<NestedTable> NestedTable::InsertHashSet(const HashSet& value,
                                                        bool withValuesRemove) {
  // Members are stored as keys with no value.
  return InsertCollection(value, withValuesRemove, [](const Bytes&) { return NBytes{}; });
}

std::shared_ptr<NestedTable> NestedTable::InsertDictionary(const Bytes& key,
                                                           const Dictionary& value,
                                                           uint32_t tableIndex,
                                                           bool withValuesRemove) {
  // Opened in this handle's own mode, so a writable table creates the child when it is missing.
  // The call returns this table, not the child, for chaining.
  ChildGuard g{GetTable(key, tableIndex)};
  g.child->InsertDictionary(value, withValuesRemove);
  return shared_from_this();
}

std::shared_ptr<NestedTable> NestedTable::InsertHashSet(const Bytes& key, const HashSet& value,
                                                        uint32_t tableIndex,
                                                        bool withValuesRemove) {
  ChildGuard g{GetTable(key, tableIndex)};
  g.child->InsertHashSet(value, withValuesRemove);
  return shared_from_this();
}

NestedTable::Dictionary NestedTable::SelectDictionary() {
  Dictionary d;
  for (NestedRow& row : SelectForward()) d.emplace(*row.Key(), row.Value());
  return d;
}

NestedTable::HashSet NestedTable::SelectHashSet() {
  HashSet s;
  // Takes the keys only, so with lazy loading the values are never read.
  for (NestedRow& row : SelectForward()) s.insert(*row.Key());
  return s;
}

NestedTable::Dictionary NestedTable::SelectDictionary(const Bytes& key, uint32_t tableIndex) {
  // Opens the child for reading even from a writable table, so asking for a missing one gives an
  // empty dictionary and creates nothing.
  ChildGuard g{OpenChild(key, tableIndex, false)};
  return g.child->SelectDictionary();
}

NestedTable::HashSet NestedTable::SelectHashSet(const Bytes& key, uint32_t tableIndex) {
  ChildGuard g{OpenChild(key, tableIndex, false)};
  return g.child->SelectHashSet();
}

}  // namespace quarnel
