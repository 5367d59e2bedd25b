// One table workload on the table trie (on the file storage) and on LMDB, LevelDB,
// RocksDB and SQLite (WITHOUT ROWID, WAL), side by side: the same keys (8-byte
// big-endian and 16-byte random), 100-byte incompressible values, compression
// off, one durable commit per batch everywhere. Prints one table of ops/s per
// engine, bytes on disk after each phase, and the trie's ratio to the best peer.
// "typed" is the same table through the engine's public typed layer (QuarnelEngine,
// Transaction::Insert/Select<Bytes, Bytes>): its rows show what the typed layer costs over
// the bare trie, plus its own variants (lazy and eager values, both views, the sorted buffer).
//
//   bench_trie [keys]      (default 1000000; QV_BENCH_KEYS overrides too)
//   QV_BENCH_DIR=folder    where the databases go (default: the system temp folder)
//   QV_BENCH_ONLY=a,b      run only these engines (e.g. quarnel,lmdb)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/TrieSettings.h"
#include "VessaTrie/OTrie.h"
#include "VessaTrie/OTrieGenerationNode.h"
#include "quarnel/Quarnel.h"

#ifdef QV_HAVE_LMDB
#include <lmdb.h>
#endif
#ifdef QV_HAVE_LEVELDB
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#endif
#ifdef QV_HAVE_ROCKSDB
#include <rocksdb/db.h>
#include <rocksdb/write_batch.h>
#endif
#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace fs = std::filesystem;
using quarnel::Bytes;
using quarnel::NBytes;

namespace {

constexpr size_t kValueSize = 100;
constexpr size_t kDurableCommits = 10000;

uint64_t SplitMix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The value of key number i: 100 pseudo-random bytes, the same for every engine.
void ValueFor(uint64_t i, uint8_t* out) {
  uint64_t s = i * 7919 + 1;
  for (size_t at = 0; at < kValueSize; at += 8) {
    const uint64_t r = SplitMix(s);
    std::memcpy(out + at, &r, std::min<size_t>(8, kValueSize - at));
  }
}

std::vector<Bytes> SequentialKeys(size_t n) {
  std::vector<Bytes> keys(n, Bytes(8));
  for (size_t i = 0; i < n; ++i) {
    for (int b = 0; b < 8; ++b) keys[i][b] = uint8_t(uint64_t(i) >> (56 - 8 * b));
  }
  return keys;
}

std::vector<Bytes> RandomKeys(size_t n, uint64_t seed) {
  std::vector<Bytes> keys(n, Bytes(16));
  uint64_t s = seed;
  for (auto& k : keys) {
    const uint64_t a = SplitMix(s), b = SplitMix(s);
    std::memcpy(k.data(), &a, 8);
    std::memcpy(k.data() + 8, &b, 8);
  }
  return keys;
}

uint64_t BytesOnDisk(const fs::path& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0)
      total += uint64_t(st.st_blocks) * 512;
  }
  return total;
}

// ---- the engines ------------------------------------------------------------------

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string Name() const = 0;
  virtual void Open(const fs::path& dir) = 0;
  virtual void Close() = 0;
  // All keys in one durable commit.
  virtual void InsertBatch(const std::vector<Bytes>& keys, uint64_t valueBase) = 0;
  // One durable commit per key.
  virtual void InsertEach(const std::vector<Bytes>& keys, uint64_t valueBase) = 0;
  // Returns how many were found (with their values read).
  virtual size_t Get(const std::vector<Bytes>& keys) = 0;
  // Reads every key with its value in key order; returns the count (npos: no such read).
  virtual size_t ScanAll() = 0;
};

constexpr size_t kNoScan = static_cast<size_t>(-1);

// The file storage with the settings and configuration it refers to.
class OwnedFSR final : public quarnel::IStorage {
 public:
  explicit OwnedFSR(const std::string& path)
      : fsr_(std::make_unique<quarnel::FSR>(path, settings_, config_)) {}
  quarnel::TrieSettings& GetTrieSettings() override { return settings_; }
  quarnel::QuarnelConfiguration& GetQuarnelConfiguration() override { return config_; }
  const std::string& Table_FileName() const override { return fsr_->Table_FileName(); }
  void Table_Dispose() override { fsr_->Table_Dispose(); }
  void Commit() override { fsr_->Commit(); }
  void Rollback() override { fsr_->Rollback(); }
  void TransactionalCommit() override { fsr_->TransactionalCommit(); }
  void TransactionalCommitIsFinished() override { fsr_->TransactionalCommitIsFinished(); }
  void TransactionalRollback() override { fsr_->TransactionalRollback(); }
  void RecreateFiles() override { fsr_->RecreateFiles(); }
  void Table_WriteByOffset(int64_t o, quarnel::ByteSpan d) override {
    fsr_->Table_WriteByOffset(o, d);
  }
  void Table_WriteByOffset(quarnel::ByteSpan p, quarnel::ByteSpan d) override {
    fsr_->Table_WriteByOffset(p, d);
  }
  Bytes Table_WriteToTheEnd(quarnel::ByteSpan d) override { return fsr_->Table_WriteToTheEnd(d); }
  Bytes Table_Read(bool c, int64_t o, int32_t q) override { return fsr_->Table_Read(c, o, q); }
  Bytes Table_Read(bool c, quarnel::ByteSpan p, int32_t q) override {
    return fsr_->Table_Read(c, p, q);
  }
  void RestoreTableFromTheOtherTable(const std::string& p) override {
    fsr_->RestoreTableFromTheOtherTable(p);
  }
  quarnel::DateTime StorageFixTime() const override { return fsr_->StorageFixTime(); }
  uint64_t StorageFixGeneration() const override { return fsr_->StorageFixGeneration(); }
  int64_t Length() const override { return fsr_->Length(); }

 private:
  quarnel::TrieSettings settings_;
  quarnel::QuarnelConfiguration config_;
  std::unique_ptr<quarnel::FSR> fsr_;
};

class QuarnelEngine final : public Engine {
 public:
  std::string Name() const override { return "quarnel"; }
  void Open(const fs::path& dir) override {
    trie_ = std::make_shared<quarnel::OTrie>(std::make_unique<OwnedFSR>((dir / "1").string()));
  }
  void Close() override { trie_.reset(); }
  void InsertBatch(const std::vector<Bytes>& keys, uint64_t base) override {
    NBytes k = Bytes{}, v = Bytes(kValueSize);
    for (size_t i = 0; i < keys.size(); ++i) {
      *k = keys[i];
      ValueFor(base + i, v->data());
      trie_->Add(k, v);
    }
    trie_->Commit();
  }
  void InsertEach(const std::vector<Bytes>& keys, uint64_t base) override {
    NBytes k = Bytes{}, v = Bytes(kValueSize);
    for (size_t i = 0; i < keys.size(); ++i) {
      *k = keys[i];
      ValueFor(base + i, v->data());
      trie_->Add(k, v);
      trie_->Commit();
    }
  }
  size_t Get(const std::vector<Bytes>& keys) override {
    const auto reader = trie_->GetTrieReadNode();
    NBytes k = Bytes{};
    size_t found = 0;
    for (const Bytes& key : keys) {
      *k = key;
      const quarnel::OTrieRow row =
          trie_->GetKey(k, quarnel::TrieView::At(reader.root), quarnel::ValuesLoading::Eager);
      if (row.Exists() && row.Value && row.Value->size() == kValueSize) ++found;
    }
    return found;
  }
  // An ordered walk over the committed view with an explicit stack.
  size_t ScanAll() override {
    auto root = std::dynamic_pointer_cast<quarnel::OTrieRootNode>(trie_->GetTrieReadNode().root);
    struct Frame {
      std::unique_ptr<quarnel::OTrieGenerationNode> node;
      quarnel::OTrieKidsInNode::KidsSequence kids;
    };
    std::vector<Frame> stack;
    auto push = [&](uint64_t ptr) {
      auto node = std::make_unique<quarnel::OTrieGenerationNode>(*root);
      node->Pointer = ptr;
      node->ReadSelf(true);
      auto kids = node->KidsInNode.GetKidsForward();
      stack.push_back(Frame{std::move(node), kids});
    };
    size_t count = 0;
    if (root->LinkToZeroNode != 0) push(root->LinkToZeroNode);
    quarnel::OTrieKid kid;
    while (!stack.empty()) {
      if (!stack.back().kids.Next(kid)) {
        stack.pop_back();
        continue;
      }
      if (kid.IsRecordKid()) {
        const auto kv = trie_->Cache().ReadKeyValue(true, kid.Ptr);
        if (kv.key && kv.val) ++count;
      } else {
        push(kid.Ptr);
      }
    }
    return count;
  }

 private:
  std::shared_ptr<quarnel::OTrie> trie_;
};

// The same table through the typed layer: one transaction per batch, rows read in the
// committed view with their values read with the key (what the trie's Get does), unless a
// variant below says otherwise.
class TypedEngine final : public Engine {
 public:
  std::string Name() const override { return "typed"; }
  void Open(const fs::path& dir) override {
    engine_ = std::make_unique<quarnel::QuarnelEngine>((dir / "db").string());
  }
  void Close() override { engine_.reset(); }
  void InsertBatch(const std::vector<Bytes>& keys, uint64_t base) override {
    quarnel::Transaction t = engine_->GetTransaction();
    Bytes v(kValueSize);
    for (size_t i = 0; i < keys.size(); ++i) {
      ValueFor(base + i, v.data());
      t.Insert("t", keys[i], v);
    }
    t.Commit();
  }
  void InsertSorted(const std::vector<Bytes>& keys, uint64_t base) {
    quarnel::Transaction t = engine_->GetTransaction();
    Bytes v(kValueSize);
    for (size_t i = 0; i < keys.size(); ++i) {
      ValueFor(base + i, v.data());
      t.InsertRandomKeySorter("t", keys[i], v);
    }
    t.Commit();
  }
  void InsertEach(const std::vector<Bytes>& keys, uint64_t base) override {
    Bytes v(kValueSize);
    for (size_t i = 0; i < keys.size(); ++i) {
      quarnel::Transaction t = engine_->GetTransaction();
      ValueFor(base + i, v.data());
      t.Insert("t", keys[i], v);
      t.Commit();
    }
  }
  size_t Get(const std::vector<Bytes>& keys) override {
    return Gets(keys, quarnel::ValuesLoading::Eager, false);
  }
  // Reads through rows of the committed view, or of the writer's view of a transaction that
  // writes the table (it writes one key of its own first).
  size_t Gets(const std::vector<Bytes>& keys, quarnel::ValuesLoading loading, bool writer) {
    quarnel::Transaction t = engine_->GetTransaction();
    t.ValuesLazyLoadingIsOn(loading);
    if (writer) t.Insert("t", Bytes{0xFF, 0xFF}, Bytes{1});
    size_t found = 0;
    for (const Bytes& key : keys) {
      auto row = t.Select<Bytes, Bytes>("t", key);
      if (row.Exists() && row.Value().size() == kValueSize) ++found;
    }
    return found;
  }
  size_t ScanAll() override {
    quarnel::Transaction t = engine_->GetTransaction();
    t.ValuesLazyLoadingIsOn(quarnel::ValuesLoading::Eager);
    size_t n = 0;
    for (auto& row : t.SelectForward<Bytes, Bytes>("t")) n += row.Value().size() == kValueSize;
    return n;
  }

 private:
  std::unique_ptr<quarnel::QuarnelEngine> engine_;
};

#ifdef QV_HAVE_LMDB
class LmdbEngine final : public Engine {
 public:
  std::string Name() const override { return "lmdb"; }
  void Open(const fs::path& dir) override {
    Check(mdb_env_create(&env_));
    Check(mdb_env_set_mapsize(env_, size_t{64} << 30));
    Check(mdb_env_open(env_, dir.c_str(), 0, 0664));
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn));
    Check(mdb_dbi_open(txn, nullptr, 0, &dbi_));
    Check(mdb_txn_commit(txn));
  }
  void Close() override {
    if (env_) mdb_env_close(env_);
    env_ = nullptr;
  }
  void InsertBatch(const std::vector<Bytes>& keys, uint64_t base) override {
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn));
    uint8_t v[kValueSize];
    for (size_t i = 0; i < keys.size(); ++i) Put(txn, keys[i], base + i, v);
    Check(mdb_txn_commit(txn));
  }
  void InsertEach(const std::vector<Bytes>& keys, uint64_t base) override {
    uint8_t v[kValueSize];
    for (size_t i = 0; i < keys.size(); ++i) {
      MDB_txn* txn;
      Check(mdb_txn_begin(env_, nullptr, 0, &txn));
      Put(txn, keys[i], base + i, v);
      Check(mdb_txn_commit(txn));
    }
  }
  size_t Get(const std::vector<Bytes>& keys) override {
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn));
    size_t found = 0;
    for (const Bytes& k : keys) {
      MDB_val key{k.size(), const_cast<uint8_t*>(k.data())}, val;
      if (mdb_get(txn, dbi_, &key, &val) == 0 && val.mv_size == kValueSize) ++found;
    }
    mdb_txn_abort(txn);
    return found;
  }
  size_t ScanAll() override {
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn));
    MDB_cursor* cur;
    Check(mdb_cursor_open(txn, dbi_, &cur));
    MDB_val key, val;
    size_t n = 0;
    for (int rc = mdb_cursor_get(cur, &key, &val, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) {
      n += val.mv_size == kValueSize;
    }
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    return n;
  }

 private:
  static void Check(int rc) {
    if (rc != 0) throw std::runtime_error(std::string("lmdb: ") + mdb_strerror(rc));
  }
  void Put(MDB_txn* txn, const Bytes& k, uint64_t i, uint8_t* v) {
    ValueFor(i, v);
    MDB_val key{k.size(), const_cast<uint8_t*>(k.data())}, val{kValueSize, v};
    Check(mdb_put(txn, dbi_, &key, &val, 0));
  }
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
};
#endif

#ifdef QV_HAVE_LEVELDB
class LevelDbEngine final : public Engine {
 public:
  std::string Name() const override { return "leveldb"; }
  void Open(const fs::path& dir) override {
    leveldb::Options o;
    o.create_if_missing = true;
    o.compression = leveldb::kNoCompression;
    leveldb::DB* db;
    Check(leveldb::DB::Open(o, dir.string(), &db));
    db_.reset(db);
  }
  void Close() override { db_.reset(); }
  void InsertBatch(const std::vector<Bytes>& keys, uint64_t base) override {
    leveldb::WriteBatch batch;
    uint8_t v[kValueSize];
    for (size_t i = 0; i < keys.size(); ++i) {
      ValueFor(base + i, v);
      batch.Put(Slice(keys[i]), leveldb::Slice(reinterpret_cast<char*>(v), kValueSize));
    }
    Check(db_->Write(Sync(), &batch));
  }
  void InsertEach(const std::vector<Bytes>& keys, uint64_t base) override {
    uint8_t v[kValueSize];
    for (size_t i = 0; i < keys.size(); ++i) {
      ValueFor(base + i, v);
      Check(
          db_->Put(Sync(), Slice(keys[i]), leveldb::Slice(reinterpret_cast<char*>(v), kValueSize)));
    }
  }
  size_t Get(const std::vector<Bytes>& keys) override {
    size_t found = 0;
    std::string v;
    for (const Bytes& k : keys)
      found += db_->Get(leveldb::ReadOptions(), Slice(k), &v).ok() && v.size() == kValueSize;
    return found;
  }
  size_t ScanAll() override {
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    size_t n = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) n += it->value().size() == kValueSize;
    return n;
  }

 private:
  static leveldb::Slice Slice(const Bytes& b) {
    return leveldb::Slice(reinterpret_cast<const char*>(b.data()), b.size());
  }
  static leveldb::WriteOptions Sync() {
    leveldb::WriteOptions w;
    w.sync = true;
    return w;
  }
  static void Check(const leveldb::Status& s) {
    if (!s.ok()) throw std::runtime_error("leveldb: " + s.ToString());
  }
  std::unique_ptr<leveldb::DB> db_;
};
#endif

#ifdef QV_HAVE_ROCKSDB
class RocksDbEngine final : public Engine {
 public:
  std::string Name() const override { return "rocksdb"; }
  void Open(const fs::path& dir) override {
    rocksdb::Options o;
    o.create_if_missing = true;
    o.compression = rocksdb::kNoCompression;
    rocksdb::DB* db;
    Check(rocksdb::DB::Open(o, dir.string(), &db));
    db_.reset(db);
  }
  void Close() override { db_.reset(); }
  void InsertBatch(const std::vector<Bytes>& keys, uint64_t base) override {
    rocksdb::WriteBatch batch;
    uint8_t v[kValueSize];
    for (size_t i = 0; i < keys.size(); ++i) {
      ValueFor(base + i, v);
      Check(batch.Put(Slice(keys[i]), rocksdb::Slice(reinterpret_cast<char*>(v), kValueSize)));
    }
    Check(db_->Write(Sync(), &batch));
  }
  void InsertEach(const std::vector<Bytes>& keys, uint64_t base) override {
    uint8_t v[kValueSize];
    for (size_t i = 0; i < keys.size(); ++i) {
      ValueFor(base + i, v);
      Check(
          db_->Put(Sync(), Slice(keys[i]), rocksdb::Slice(reinterpret_cast<char*>(v), kValueSize)));
    }
  }
  size_t Get(const std::vector<Bytes>& keys) override {
    size_t found = 0;
    std::string v;
    for (const Bytes& k : keys)
      found += db_->Get(rocksdb::ReadOptions(), Slice(k), &v).ok() && v.size() == kValueSize;
    return found;
  }
  size_t ScanAll() override {
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions()));
    size_t n = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) n += it->value().size() == kValueSize;
    return n;
  }

 private:
  static rocksdb::Slice Slice(const Bytes& b) {
    return rocksdb::Slice(reinterpret_cast<const char*>(b.data()), b.size());
  }
  static rocksdb::WriteOptions Sync() {
    rocksdb::WriteOptions w;
    w.sync = true;
    return w;
  }
  static void Check(const rocksdb::Status& s) {
    if (!s.ok()) throw std::runtime_error("rocksdb: " + s.ToString());
  }
  std::unique_ptr<rocksdb::DB> db_;
};
#endif

#ifdef QV_HAVE_SQLITE
class SqliteEngine final : public Engine {
 public:
  std::string Name() const override { return "sqlite"; }
  void Open(const fs::path& dir) override {
    Check(sqlite3_open((dir / "t.db").c_str(), &db_));
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    Exec("CREATE TABLE IF NOT EXISTS t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
    Check(sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO t(k, v) VALUES(?, ?)", -1, &insert_,
                             nullptr));
    Check(sqlite3_prepare_v2(db_, "SELECT v FROM t WHERE k = ?", -1, &select_, nullptr));
  }
  void Close() override {
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    insert_ = select_ = nullptr;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  void InsertBatch(const std::vector<Bytes>& keys, uint64_t base) override {
    Exec("BEGIN");
    for (size_t i = 0; i < keys.size(); ++i) Put(keys[i], base + i);
    Exec("COMMIT");
  }
  void InsertEach(const std::vector<Bytes>& keys, uint64_t base) override {
    for (size_t i = 0; i < keys.size(); ++i) Put(keys[i], base + i);  // autocommit
  }
  size_t Get(const std::vector<Bytes>& keys) override {
    size_t found = 0;
    for (const Bytes& k : keys) {
      sqlite3_bind_blob(select_, 1, k.data(), int(k.size()), SQLITE_STATIC);
      if (sqlite3_step(select_) == SQLITE_ROW &&
          sqlite3_column_bytes(select_, 0) == int(kValueSize))
        ++found;
      sqlite3_reset(select_);
    }
    return found;
  }
  size_t ScanAll() override {
    sqlite3_stmt* s;
    Check(sqlite3_prepare_v2(db_, "SELECT k, v FROM t ORDER BY k", -1, &s, nullptr));
    size_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) n += sqlite3_column_bytes(s, 1) == int(kValueSize);
    sqlite3_finalize(s);
    return n;
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }
  void Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }
  void Put(const Bytes& k, uint64_t i) {
    uint8_t v[kValueSize];
    ValueFor(i, v);
    sqlite3_bind_blob(insert_, 1, k.data(), int(k.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, v, int(kValueSize), SQLITE_TRANSIENT);
    if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(insert_);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};
#endif

// ---- the workload -------------------------------------------------------------------

struct Row {
  std::string name;
  bool higherIsBetter;
  std::map<std::string, double> values;  // engine -> figure
  int trieRow = -1;                      // typed-only rows: the trie's row of the same work
};

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void RunEngine(Engine& e, const fs::path& base, size_t n, std::vector<Row>& rows) {
  const auto seq = SequentialKeys(n);
  const auto rnd = RandomKeys(n, 42);
  const auto more = RandomKeys(kDurableCommits, 4242);
  std::vector<Bytes> probes(rnd.begin(), rnd.begin() + std::min(n, size_t{200000}));
  std::shuffle(probes.begin(), probes.end(), std::mt19937_64(7));
  const auto misses = RandomKeys(probes.size(), 999);
  const std::string name = e.Name();
  auto put = [&](size_t row, double v) { rows[row].values[name] = v; };
  auto check = [&](size_t got, size_t want, const char* what) {
    if (got != want) {
      throw std::runtime_error(name + ": " + what + " found " + std::to_string(got) + " of " +
                               std::to_string(want));
    }
  };

  const fs::path a = base / (name + "-seq");
  fs::create_directories(a);
  e.Open(a);
  put(0, n / Seconds([&] { e.InsertBatch(seq, 0); }));
  put(1, double(BytesOnDisk(a)));
  size_t scanned = 0;
  const double scanSeconds = Seconds([&] { scanned = e.ScanAll(); });
  if (scanned != kNoScan) {
    put(2, n / scanSeconds);
    check(scanned, n, "forward read");
  }
  e.Close();
  fs::remove_all(a);

  const fs::path b = base / (name + "-rnd");
  fs::create_directories(b);
  e.Open(b);
  put(3, n / Seconds([&] { e.InsertBatch(rnd, 1'000'000'000); }));
  put(4, double(BytesOnDisk(b)));
  e.Get(probes);  // warm
  size_t found = 0;
  put(5, probes.size() / Seconds([&] { found = e.Get(probes); }));
  check(found, probes.size(), "gets");
  put(8, misses.size() / Seconds([&] { found = e.Get(misses); }));
  check(found, 0, "missing keys");
  if (auto* typed = dynamic_cast<TypedEngine*>(&e)) {
    using L = quarnel::ValuesLoading;
    const struct {
      size_t row;
      L loading;
      bool writer;
    } variants[] = {{9, L::Lazy, false}, {10, L::Lazy, true}, {11, L::Eager, true}};
    for (const auto& v : variants) {
      put(v.row,
          probes.size() / Seconds([&] { found = typed->Gets(probes, v.loading, v.writer); }));
      check(found, probes.size(), "typed gets");
    }
  }
  put(6, kDurableCommits / Seconds([&] { e.InsertEach(more, 2'000'000'000); }));
  put(7, double(BytesOnDisk(b)));
  e.Close();
  fs::remove_all(b);

  if (auto* typed = dynamic_cast<TypedEngine*>(&e)) {
    const fs::path c = base / (name + "-sorted");
    fs::create_directories(c);
    e.Open(c);
    put(12, n / Seconds([&] { typed->InsertSorted(rnd, 1'000'000'000); }));
    check(e.Get(probes), probes.size(), "sorted inserts");
    e.Close();
    fs::remove_all(c);
  }
}

std::string Human(double v, bool bytes) {
  char buf[32];
  if (bytes) {
    std::snprintf(buf, sizeof buf, "%.1f MB", v / 1e6);
  } else if (v >= 1e6) {
    std::snprintf(buf, sizeof buf, "%.2fM", v / 1e6);
  } else if (v >= 1e3) {
    std::snprintf(buf, sizeof buf, "%.1fk", v / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  }
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = 1'000'000;
  if (const char* env = std::getenv("QV_BENCH_KEYS")) n = std::stoull(env);
  if (argc > 1) n = std::stoull(argv[1]);
  const fs::path base = fs::path(std::getenv("QV_BENCH_DIR") ? std::getenv("QV_BENCH_DIR")
                                                             : fs::temp_directory_path().string()) /
                        ("bench_trie_" + std::to_string(::getpid()));
  fs::create_directories(base);

  std::vector<std::unique_ptr<Engine>> engines;
  engines.push_back(std::make_unique<QuarnelEngine>());
  engines.push_back(std::make_unique<TypedEngine>());
#ifdef QV_HAVE_LMDB
  engines.push_back(std::make_unique<LmdbEngine>());
#else
  std::printf("LMDB not found (liblmdb-dev): skipped\n");
#endif
#ifdef QV_HAVE_LEVELDB
  engines.push_back(std::make_unique<LevelDbEngine>());
#else
  std::printf("LevelDB not found (libleveldb-dev): skipped\n");
#endif
#ifdef QV_HAVE_ROCKSDB
  engines.push_back(std::make_unique<RocksDbEngine>());
#else
  std::printf("RocksDB not found (librocksdb-dev): skipped\n");
#endif
#ifdef QV_HAVE_SQLITE
  engines.push_back(std::make_unique<SqliteEngine>());
#else
  std::printf("SQLite not found (libsqlite3-dev): skipped\n");
#endif

  const std::string ns = Human(double(n), false);
  std::vector<Row> rows = {
      {ns + " sequential inserts, one commit (ops/s)", true, {}},
      {"  bytes on disk after them", false, {}},
      {"full forward read (rows/s)", true, {}},
      {ns + " random inserts, one commit (ops/s)", true, {}},
      {"  bytes on disk after them", false, {}},
      {"random point gets, warm (ops/s)", true, {}},
      {"10k inserts, one durable commit each (ops/s)", true, {}},
      {"  bytes on disk after them", false, {}},
      {"random point gets of missing keys, warm (ops/s)", true, {}},
      {"typed: gets, lazy values (ops/s)", true, {}, 5},
      {"typed: gets, lazy values, writer's view (ops/s)", true, {}, 5},
      {"typed: gets, eager values, writer's view (ops/s)", true, {}, 5},
      {"typed: " + ns + " random inserts via the sorter (ops/s)", true, {}, 3},
  };
  std::printf("keys: %zu, values: %zu bytes, databases in %s\n", n, kValueSize, base.c_str());
  std::vector<std::string> ran;
  const std::string only = std::getenv("QV_BENCH_ONLY") ? std::getenv("QV_BENCH_ONLY") : "";
  for (auto& e : engines) {
    if (!only.empty() && ("," + only + ",").find("," + e->Name() + ",") == std::string::npos)
      continue;
    std::printf("running %s ...\n", e->Name().c_str());
    std::fflush(stdout);
    try {
      RunEngine(*e, base, n, rows);
      ran.push_back(e->Name());
    } catch (const std::exception& ex) {
      std::printf("  %s failed: %s (left out of the table)\n", e->Name().c_str(), ex.what());
      for (auto& r : rows) r.values.erase(e->Name());
      e->Close();
    }
  }
  fs::remove_all(base);

  std::printf("\n%-46s", "workload");
  for (const auto& name : ran) std::printf("%11s", name.c_str());
  std::printf("%13s%13s\n", "vs best peer", "typed/trie");
  for (const Row& r : rows) {
    std::printf("%-46s", r.name.c_str());
    const bool bytes = !r.higherIsBetter;
    double best = 0;
    bool havePeer = false;
    for (const auto& name : ran) {
      auto it = r.values.find(name);
      std::printf("%11s", it == r.values.end() ? "-" : Human(it->second, bytes).c_str());
      if (name == "quarnel" || name == "typed" || it == r.values.end()) continue;
      if (!havePeer || (r.higherIsBetter ? it->second > best : it->second < best))
        best = it->second;
      havePeer = true;
    }
    auto q = r.values.find("quarnel");
    if (havePeer && q != r.values.end() && best > 0) {
      std::printf("%12.2fx", q->second / best);
    } else {
      std::printf("%13s", "");
    }
    auto ty = r.values.find("typed");
    const auto& trieValues = r.trieRow >= 0 ? rows[r.trieRow].values : r.values;
    if (r.trieRow >= 0) q = trieValues.find("quarnel");
    if (q != trieValues.end() && ty != r.values.end() && q->second > 0) {
      std::printf("%12.2fx", ty->second / q->second);
    }
    std::printf("\n");
  }
  std::printf(
      "(ratio: quarnel / best peer; above 1 is better for ops/s, below 1 for bytes;\n"
      " typed/trie: the typed layer's figure over the bare trie's; the typed-only rows\n"
      " over the trie's row of the same work: random gets, random inserts)\n");
  return 0;
}
