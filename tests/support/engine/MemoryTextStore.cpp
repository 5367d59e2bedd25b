/*
 * Models the text index's tables as nested ordered maps, with a writer's copy and a committed copy
 * in one database. A transaction hands out table handles and passes Commit and Rollback on. A
 * handle keeps a name and a path and looks its table up again at each call: reads go through
 * Resolve in the chosen view, writes through ResolveForWrite in the writer's copy. Writes stay out
 * of the committed view until Commit copies the whole writer's side over. Handles refer to the
 * database, which must outlive them.
 */
#include "support/engine/MemoryTextStore.h"

#include <stdexcept>

namespace quarnel::test {

// Nested tables sit behind unique pointers, so they are cloned one by one, each clone copying its
// own nested tables in turn. The two copies share nothing, which Commit and Rollback depend on.
MemTable::MemTable(const MemTable& o)
    : rows(o.rows),
      blocks(o.blocks),
      nextBlockPosition(o.nextBlockPosition),
      overwriteAllowed(o.overwriteAllowed) {
  for (const auto& [k, t] : o.nested) nested.emplace(k, std::make_unique<MemTable>(*t));
}

MemTable& MemTable::operator=(const MemTable& o) {
  if (this != &o) {
    // The full copy comes first, so a source that lies inside this table's own nested tables is
    // read before it is destroyed.
    MemTable copy(o);
    rows = std::move(copy.rows);
    nested = std::move(copy.nested);
    blocks = std::move(copy.blocks);
    nextBlockPosition = copy.nextBlockPosition;
    overwriteAllowed = copy.overwriteAllowed;
  }
  return *this;
}

void MemTable::DropNested(const Bytes& key) {
  // Pairs sort by key, then slot, so all slots of the key stand together from the first one
  // present.
  for (auto it = nested.lower_bound({key, 0}); it != nested.end() && it->first.first == key;)
    it = nested.erase(it);
}

// An injected failure strikes before the copy, so the committed view and the count stay as they
// were and the writer's changes remain. The flag clears itself, so the next call goes through.
void MemoryTextDatabase::Commit() {
  if (failNextCommit) {
    failNextCommit = false;
    throw std::runtime_error("injected commit failure");
  }
  committed = writer;
  ++commits;
}

void MemoryTextDatabase::Rollback() { writer = committed; }

// Takes effect in both copies at once, outside any transaction: Rollback does not bring the table
// back.
void MemoryTextDatabase::DeleteTable(const std::string& name) {
  committed.erase(name);
  writer.erase(name);
}

void MemoryTextDatabase::CountWrite() {
  // With failAtWrite at 3, two writes take it to 1 and the third raises; it then rests at 0, which
  // turns the fault off.
  if (failAtWrite > 0 && --failAtWrite == 0) throw std::runtime_error("injected write failure");
}

const MemTable* FindTable(const std::map<std::string, MemTable>& tables, const std::string& name,
                          const std::vector<std::pair<Bytes, uint32_t>>& path) {
  auto it = tables.find(name);
  if (it == tables.end()) return nullptr;
  const MemTable* t = &it->second;
  for (const auto& step : path) {
    auto n = t->nested.find(step);
    if (n == t->nested.end()) return nullptr;
    t = n->second.get();
  }
  return t;
}

// ---- transaction -------------------------------------------------------------------------

MemoryTextTransaction::MemoryTextTransaction(MemoryTextDatabase& db, TextSearchSettings settings)
    : db_(db), settings_(std::move(settings)) {}

std::shared_ptr<ITextTable> MemoryTextTransaction::WriteTable(std::string_view tableName) {
  return std::make_shared<MemTextTable>(db_, std::string(tableName),
                                        std::vector<std::pair<Bytes, uint32_t>>{}, true);
}

std::shared_ptr<ITextTable> MemoryTextTransaction::ReadTable(std::string_view tableName) {
  if (!TableExists(tableName)) return nullptr;
  return std::make_shared<MemTextTable>(db_, std::string(tableName),
                                        std::vector<std::pair<Bytes, uint32_t>>{}, false);
}

// Looks in the writer's copy, so a table not yet committed exists here, though its committed view
// still reads as empty.
bool MemoryTextTransaction::TableExists(std::string_view tableName) {
  return db_.writer.count(std::string(tableName)) != 0;
}

void MemoryTextTransaction::SynchronizeTables(const std::vector<std::string>& tableNames) {
  db_.synchronized.push_back(tableNames);
}

void MemoryTextTransaction::Commit() { db_.Commit(); }
void MemoryTextTransaction::Rollback() { db_.Rollback(); }

// ---- table handle ------------------------------------------------------------------------

MemTextTable::MemTextTable(MemoryTextDatabase& db, std::string name,
                           std::vector<std::pair<Bytes, uint32_t>> path, bool writable)
    : db_(db), name_(std::move(name)), path_(std::move(path)), writable_(writable) {}

const MemTable* MemTextTable::Resolve(TextReadView view) const {
  return FindTable(view == TextReadView::Committed ? db_.committed : db_.writer, name_, path_);
}

MemTable& MemTextTable::ResolveForWrite() {
  if (!writable_) throw std::logic_error("write through a read-only table handle");
  // Counted before the table is looked up or made, so an injected failure leaves the writer's copy
  // untouched.
  db_.CountWrite();
  MemTable* t = &db_.writer[name_];  // a first write makes a top-level table
  for (const auto& step : path_) {
    auto n = t->nested.find(step);
    if (n == t->nested.end()) throw std::runtime_error("nested table no longer exists");
    t = n->second.get();
  }
  return *t;
}

NBytes MemTextTable::Select(ByteSpan key, TextReadView view) {
  const MemTable* t = Resolve(view);
  if (!t) return std::nullopt;
  auto it = t->rows.find(Bytes(key.begin(), key.end()));
  if (it == t->rows.end()) return std::nullopt;
  return it->second;
}

void MemTextTable::Insert(ByteSpan key, ByteSpan value) {
  MemTable& t = ResolveForWrite();
  Bytes k(key.begin(), key.end());
  t.DropNested(k);
  t.rows[k] = Bytes(value.begin(), value.end());
}

void MemTextTable::RemoveKey(ByteSpan key) {
  MemTable& t = ResolveForWrite();
  Bytes k(key.begin(), key.end());
  t.DropNested(k);
  t.rows.erase(k);
}

NBytes MemTextTable::MaxKey(TextReadView view) {
  const MemTable* t = Resolve(view);
  if (!t || t->rows.empty()) return std::nullopt;
  return t->rows.rbegin()->first;
}

void MemTextTable::SelectForwardStartsWith(ByteSpan prefix, TextReadView view, const RowFn& fn) {
  const MemTable* t = Resolve(view);
  if (!t) return;
  const Bytes p(prefix.begin(), prefix.end());
  // Keys with a common prefix stand together in the map, so the first one that differs ends the
  // walk. fn must not remove the row it is given from the same view, since the loop steps on from
  // it.
  for (auto it = t->rows.lower_bound(p); it != t->rows.end(); ++it) {
    if (it->first.size() < p.size() || !std::equal(p.begin(), p.end(), it->first.begin())) break;
    if (!fn(it->first, it->second)) break;
  }
}

void MemTextTable::SelectForwardFromTo(ByteSpan startKey, ByteSpan stopKey, TextReadView view,
                                       const RowFn& fn) {
  const MemTable* t = Resolve(view);
  if (!t) return;
  const Bytes stop(stopKey.begin(), stopKey.end());
  for (auto it = t->rows.lower_bound(Bytes(startKey.begin(), startKey.end()));
       it != t->rows.end() && !(stop < it->first); ++it) {
    if (!fn(it->first, it->second)) break;
  }
}

void MemTextTable::SelectBackwardFromTo(ByteSpan startKey, ByteSpan stopKey, TextReadView view,
                                        const RowFn& fn) {
  const MemTable* t = Resolve(view);
  if (!t) return;
  const Bytes stop(stopKey.begin(), stopKey.end());
  // startKey is the upper end here. With rows 1, 3, 5 and 7, start 6 and stop 3, upper_bound lands
  // on 7 and the walk gives 5, then 3.
  auto it = t->rows.upper_bound(Bytes(startKey.begin(), startKey.end()));
  while (it != t->rows.begin()) {
    --it;
    if (it->first < stop) break;
    if (!fn(it->first, it->second)) break;
  }
}

// ---- data blocks: reference = 8-byte position, 4-byte capacity, 4-byte length whose top
// bit is the null flag, all big-endian.

namespace {

struct BlockRef {
  uint64_t position = 0;
  uint32_t capacity = 0;
  uint32_t length = 0;
  bool isNull = false;
};

uint64_t ReadBE(ByteSpan b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// None when the reference is missing, not 16 bytes or has no position.
std::optional<BlockRef> ParseBlockRef(ByteSpan ref) {
  if (ref.size() != 16) return std::nullopt;
  BlockRef r;
  r.position = ReadBE(ref, 0, 8);
  r.capacity = static_cast<uint32_t>(ReadBE(ref, 8, 4));
  const auto len = static_cast<uint32_t>(ReadBE(ref, 12, 4));
  r.isNull = (len & 0x80000000u) != 0;
  r.length = len & 0x7FFFFFFFu;
  if (r.position == 0) return std::nullopt;
  return r;
}

Bytes ToBlockRef(uint64_t position, uint32_t capacity, const NBytes& data) {
  uint32_t len = data ? static_cast<uint32_t>(data->size()) : 0x80000000u;
  Bytes out(16);
  for (int i = 7; i >= 0; --i, position >>= 8) out[i] = static_cast<uint8_t>(position);
  for (int i = 11; i >= 8; --i, capacity >>= 8) out[i] = static_cast<uint8_t>(capacity);
  for (int i = 15; i >= 12; --i, len >>= 8) out[i] = static_cast<uint8_t>(len);
  return out;
}

}  // namespace

// Reuses the referenced block when the data fits its room, else makes a new one and leaves the old
// in place, so older references to it still read. If the first block has room for 5 bytes at
// position 1, 3 bytes go there and the reference keeps capacity 5; 8 bytes get a new block at
// position 7.
Bytes MemTextTable::InsertDataBlock(const NBytes& initialRef, const NBytes& data) {
  MemTable& t = ResolveForWrite();
  const size_t size = data ? data->size() : 0;
  if (initialRef) {
    if (auto ref = ParseBlockRef(*initialRef)) {
      auto it = t.blocks.find(ref->position);
      if (it == t.blocks.end()) throw std::runtime_error("no data block at this reference");
      if (t.overwriteAllowed && size <= it->second.capacity) {
        it->second.data = data;
        return ToBlockRef(ref->position, it->second.capacity, data);
      }
    }
  }
  // Null with no block to reuse takes no room: the reference has position 0, which ParseBlockRef
  // treats as no block.
  if (!data) return ToBlockRef(0, 0, std::nullopt);
  const uint64_t position = t.nextBlockPosition;
  // The extra 1 gives blocks of no bytes a position of their own too.
  t.nextBlockPosition += size + 1;
  t.blocks[position] = {static_cast<uint32_t>(size), data};
  return ToBlockRef(position, static_cast<uint32_t>(size), data);
}

NBytes MemTextTable::SelectDataBlock(ByteSpan ref, TextReadView view) {
  const auto r = ParseBlockRef(ref);
  if (!r || r->isNull) return std::nullopt;
  const MemTable* t = Resolve(view);
  if (!t) return std::nullopt;  // a table that does not exist reads nothing
  const auto it = t->blocks.find(r->position);
  // An in-place overwrite with another length makes older references fail here, in the view that
  // holds the overwrite.
  if (it == t->blocks.end() || !it->second.data || it->second.data->size() != r->length)
    throw std::runtime_error("no data block at this reference");
  return it->second.data;
}

void MemTextTable::Technical_SetTable_OverwriteIsNotAllowed() {
  // A switch of the table, not a change of its data: allowed on every handle. Like a first
  // write it makes a top-level table, so a switch set before the first write holds.
  MemTable* t = &db_.writer[name_];
  for (const auto& step : path_) {
    auto n = t->nested.find(step);
    if (n == t->nested.end()) return;
    t = n->second.get();
  }
  // Set in the writer's copy, so it reaches the committed one at Commit and a Rollback before that
  // undoes it.
  t->overwriteAllowed = false;
}

std::shared_ptr<ITextTable> MemTextTable::InsertTable(ByteSpan key, uint32_t tableIndex) {
  Bytes k(key.begin(), key.end());
  MemTable& t = ResolveForWrite();
  // The parent value holds the 64-byte root slots; their bytes are not the model's concern,
  // only that every slot the value covers is a table (an empty one until written).
  Bytes& value = t.rows[k];
  if (value.size() < 64 * (tableIndex + 1)) value.resize(64 * (tableIndex + 1), 0);
  // A first call for slot 1 grows the value to 128 bytes and makes slots 0 and 1; existing slots
  // keep their contents.
  for (uint32_t s = 0; (s + 1) * 64 <= value.size(); ++s) {
    auto& slot = t.nested[{k, s}];
    if (!slot) slot = std::make_unique<MemTable>();
  }
  auto path = path_;
  path.emplace_back(std::move(k), tableIndex);
  return std::make_shared<MemTextTable>(db_, name_, std::move(path), true);
}

// The view decides only whether the table is found now; later calls on the handle name their own
// view, and the handle refuses writes.
std::shared_ptr<ITextTable> MemTextTable::SelectTable(ByteSpan key, uint32_t tableIndex,
                                                      TextReadView view) {
  const MemTable* t = Resolve(view);
  Bytes k(key.begin(), key.end());
  if (!t || !t->nested.count({k, tableIndex})) return nullptr;
  auto path = path_;
  path.emplace_back(std::move(k), tableIndex);
  return std::make_shared<MemTextTable>(db_, name_, std::move(path), false);
}

}  // namespace quarnel::test
