/*
 * Lets one transaction at a time work on a shared in-memory text database and can mirror the
 * committed tables to a file. A transaction takes the store on its first table call or commit
 * through Acquire, works through an inner MemoryTextTransaction, and gives the store back only in
 * its destructor. Commit runs the inner commit first and then Persist, which writes what Load
 * reads back at construction. The functions at the end read an index through a transaction and
 * cross-check its word lists against its bitmaps.
 */
#include "support/engine/SharedTextStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace quarnel::test {

namespace F = TextIndexFormat;

// ---- the file form: tables, each rows then nested tables, all lengths 4 bytes big-endian

namespace {

void PutU32(Bytes& out, size_t v) {
  // Highest byte first: 258 is written as 0, 0, 1, 2.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(Bytes& out, const Bytes& b) {
  PutU32(out, b.size());
  out.insert(out.end(), b.begin(), b.end());
}
void PutTable(Bytes& out, const MemTable& t) {
  PutU32(out, t.rows.size());
  for (const auto& [k, v] : t.rows) {
    PutBytes(out, k);
    PutBytes(out, v);
  }
  PutU32(out, t.nested.size());
  for (const auto& [slot, n] : t.nested) {
    PutBytes(out, slot.first);
    PutU32(out, slot.second);
    // Nested tables recurse in the same form, so Reader::Table must read the fields in exactly
    // this order.
    PutTable(out, *n);
  }
}

struct Reader {
  const Bytes& in;
  size_t pos = 0;
  uint32_t U32() {
    // Both length checks keep pos at or below the size, so the subtraction cannot wrap; comparing
    // what is left also avoids an overflow in pos + n.
    if (in.size() - pos < 4) throw std::runtime_error("text store file cut");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | in[pos++];
    return v;
  }
  Bytes Take() {
    const uint32_t n = U32();
    if (in.size() - pos < n) throw std::runtime_error("text store file cut");
    Bytes b(in.begin() + static_cast<std::ptrdiff_t>(pos),
            in.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return b;
  }
  void Table(MemTable& t) {
    for (uint32_t n = U32(); n > 0; --n) {
      // The key is read in its own statement because it comes before the value in the file, and
      // each Take moves pos.
      Bytes k = Take();
      t.rows[k] = Take();
    }
    for (uint32_t n = U32(); n > 0; --n) {
      Bytes k = Take();
      const uint32_t slot = U32();
      auto nested = std::make_unique<MemTable>();
      Table(*nested);
      t.nested[{k, slot}] = std::move(nested);
    }
  }
};

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("text store file: ") + what);
}

}  // namespace

// ---- transactions

class SharedTextTransaction final : public ITextTransaction {
 public:
  SharedTextTransaction(SharedTextStore& store, TextSearchSettings settings)
      : store_(store), inner_(store.db_, std::move(settings)) {}
  // The rollback comes before Release because another thread may enter the database as soon as the
  // store is free.
  ~SharedTextTransaction() override {
    if (!held_) return;
    inner_.Rollback();  // nothing uncommitted outlives its transaction
    store_.Release(this);
  }

  std::shared_ptr<ITextTable> WriteTable(std::string_view name) override {
    Hold();
    return inner_.WriteTable(name);
  }
  std::shared_ptr<ITextTable> ReadTable(std::string_view name) override {
    Hold();
    return inner_.ReadTable(name);
  }
  bool TableExists(std::string_view name) override {
    Hold();
    return inner_.TableExists(name);
  }
  void SynchronizeTables(const std::vector<std::string>& names) override {
    Hold();
    inner_.SynchronizeTables(names);
  }
  // A transaction that already holds the store can still commit after Stop, since Hold then
  // returns at once; one that holds nothing yet fails here. The store stays held afterwards, so
  // the same transaction can go on working.
  void Commit() override {
    Hold();
    if (store_.onCommit) store_.onCommit(false);
    inner_.Commit();
    store_.Persist();
    if (store_.onCommit) store_.onCommit(true);
  }
  // Without a hold there is nothing to undo, and returning early avoids waiting for the store. A
  // held store is kept until destruction.
  void Rollback() override {
    if (!held_) return;
    inner_.Rollback();
  }
  const TextSearchSettings& TextSettings() const override { return inner_.TextSettings(); }

 private:
  // Sets held_ only once Acquire has returned. If Acquire throws, the destructor finds held_ false
  // and leaves the current holder alone.
  void Hold() {
    if (held_) return;
    store_.Acquire(this, true);
    held_ = true;
  }

  SharedTextStore& store_;
  MemoryTextTransaction inner_;
  bool held_ = false;
};

SharedTextStore::SharedTextStore(std::string file) : file_(std::move(file)) {
  // An empty name means memory only, and a file that does not exist yet means an empty store.
  if (!file_.empty() && std::filesystem::exists(file_)) Load();
}

std::unique_ptr<ITextTransaction> SharedTextStore::Begin(TextSearchSettings settings) {
  return std::make_unique<SharedTextTransaction>(*this, std::move(settings));
}

void SharedTextStore::Stop() {
  std::lock_guard guard(mutex_);
  stopped_ = true;
  released_.notify_all();
}

void SharedTextStore::Inspect(const std::function<void(MemoryTextDatabase&)>& f) {
  // The store's own address serves as the owner, which differs from that of any transaction.
  Acquire(this, false);
  try {
    f(db_);
  } catch (...) {
    Release(this);
    throw;
  }
  Release(this);
}

void SharedTextStore::Acquire(const void* owner, bool checkStop) {
  std::unique_lock lock(mutex_);
  // With checkStop false the stop flag is ignored, so Inspect still works after Stop, once the
  // current holder has let go.
  released_.wait(lock, [&] { return holder_ == nullptr || (checkStop && stopped_); });
  // Stop wins even when the store is free, so no new transaction gets in after it.
  if (checkStop && stopped_) throw std::runtime_error("text store stopped");
  holder_ = owner;
}

void SharedTextStore::Release(const void* owner) {
  std::lock_guard guard(mutex_);
  if (holder_ == owner) holder_ = nullptr;
  // Wakes all waiters because each tests its own condition again; one takes the store and the
  // others go back to waiting.
  released_.notify_all();
}

void SharedTextStore::Persist() {
  if (file_.empty()) return;
  Bytes out;
  PutU32(out, db_.committed.size());
  for (const auto& [name, t] : db_.committed) {
    PutBytes(out, Bytes(name.begin(), name.end()));
    PutTable(out, t);
  }
  // The new content is built beside the old file and renamed over it, so a process killed midway
  // leaves the old file whole.
  const std::string temp = file_ + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Check(fd >= 0, "open");
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    // An interrupted call is repeated, and a short write continues from done.
    if (n < 0 && errno == EINTR) continue;
    // Closes before Check throws, so that a failed write does not leak the descriptor.
    if (n <= 0) ::close(fd);
    Check(n > 0, "write");
    done += static_cast<size_t>(n);
  }
  // The result is kept so that the descriptor is closed before a failure is raised. Syncing must
  // precede the rename, or the new name could outlast a crash without its data.
  const bool synced = ::fdatasync(fd) == 0;
  ::close(fd);
  Check(synced, "fdatasync");
  Check(::rename(temp.c_str(), file_.c_str()) == 0, "rename");
  const std::string folder = std::filesystem::path(file_).parent_path().string();
  // A bare file name has an empty parent path, so the current folder is synced instead.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  Check(dir >= 0, "open folder");
  ::fsync(dir);
  ::close(dir);
}

void SharedTextStore::Load() {
  std::ifstream in(file_, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Reader r{bytes};
  for (uint32_t n = r.U32(); n > 0; --n) {
    const Bytes name = r.Take();
    r.Table(db_.committed[std::string(name.begin(), name.end())]);
  }
  // Both copies of the tables start out equal, with nothing uncommitted.
  db_.writer = db_.committed;
}

// ---- the oracle's view

std::map<Bytes, Bytes> CommittedRows(ITextTransaction& reader, const std::string& table,
                                     uint8_t nestedKey) {
  std::map<Bytes, Bytes> rows;
  auto top = reader.ReadTable(table);
  auto nested =
      top ? top->SelectTable(F::ByteKey(nestedKey), F::NestedTableIndex, TextReadView::Committed)
          : nullptr;
  if (!nested) return rows;
  // One scan per first byte: the engine's tries treat an empty prefix as matching nothing.
  for (int first = 0; first < 256; ++first) {
    // Each non-empty key starts with exactly one of the 256 prefixes, so no row is visited twice.
    // A row with an empty key would not be found.
    const Bytes prefix{static_cast<uint8_t>(first)};
    nested->SelectForwardStartsWith(prefix, TextReadView::Committed, [&](ByteSpan k, ByteSpan v) {
      rows.emplace(Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end()));
      return true;
    });
  }
  return rows;
}

// Works in two passes. The first collects each document's word list and notes in holders which ids
// have each word; the second decodes each word's bitmap and compares it with those ids.
std::map<Bytes, F::WordSet> IndexedDocuments(ITextTransaction& reader, const std::string& table) {
  std::map<Bytes, F::WordSet> out;
  const auto i2e = CommittedRows(reader, table, F::KeyI2E);
  const auto srch = CommittedRows(reader, table, F::KeySrch);
  const auto words = CommittedRows(reader, table, F::KeyWords);
  const auto blocks = CommittedRows(reader, table, F::KeyBlocks);
  std::map<std::string, std::set<int32_t>> holders;  // word -> ids whose list has it
  for (const auto& [idBytes, external] : i2e) {
    const int32_t d = F::ParseDocumentId(idBytes);
    if (srch.count(F::SrchKey(d, F::SrchPending)))
      throw std::runtime_error("a pending list is left for document " + std::to_string(d));
    NBytes list;
    if (auto it = srch.find(F::SrchKey(d, F::SrchIndexed)); it != srch.end()) list = it->second;
    F::WordSet set = F::DecodeWordList(list);
    for (const auto& w : set) holders[w].insert(d);
    out[external] = std::move(set);
  }
  for (const auto& [wordBytes, slotBytes] : words) {
    const std::string word(wordBytes.begin(), wordBytes.end());
    const F::WordSlot slot = F::ParseWordSlot(slotBytes);
    NBytes blockValue;
    if (auto it = blocks.find(F::U32Bytes(slot.block)); it != blocks.end()) blockValue = it->second;
    const F::BlockDictionary dictionary = F::DecodeBlockValue(blockValue);
    const NBytes* stored = dictionary.Find(slot.slot);
    // A missing slot or one without a value counts as an empty bitmap, which agrees only with a
    // word that no document holds.
    const Bytes bitmap = stored && *stored ? F::DecodeStoredBitmap(**stored) : Bytes{};
    std::set<int32_t> bits;
    // Bit i is the document id, lowest bit first within a byte: if byte 1 is 0x04, then i = 10 is
    // set, as 10 / 8 = 1 and 10 % 8 = 2.
    for (size_t i = 0; i < bitmap.size() * 8; ++i)
      if (bitmap[i / 8] & (1u << (i % 8))) bits.insert(static_cast<int32_t>(i));
    if (bits != holders[word]) throw std::runtime_error("the bitmap of \"" + word + "\" disagrees");
    // Words with a slot are struck off here, so what remains in holders was listed by a document
    // but has no row in the words table.
    holders.erase(word);
  }
  for (const auto& [word, ids] : holders)
    if (!ids.empty()) throw std::runtime_error("\"" + word + "\" is indexed without a slot");
  return out;
}

std::map<Bytes, F::WordSet> IndexedDocuments(MemoryTextDatabase& db, const std::string& table) {
  MemoryTextTransaction reader(db);
  return IndexedDocuments(reader, table);
}

}  // namespace quarnel::test
