// One table workload on the table trie (on the file storage) and on LMDB, LevelDB,
// RocksDB and SQLite (WITHOUT ROWID, WAL), side by side: the same keys (8-byte
// big-endian and 16-byte random), 100-byte incompressible values, compression
// off, one durable commit per batch everywhere. Every engine folds each key and value it
// reads into a checksum, compared with the expected one, so each touches the bytes it hands
// out (zero-copy slices included).
//
// Each engine runs in a child process of its own, so its peak RSS is its own. Rows: inserts,
// a full forward read, point gets against table size (10k, 100k, N keys; 4M with
// QV_BENCH_LARGE=1), point gets from 1, 4 and 8 reader threads at once, durable one-insert
// commits beside the device floor, bytes on disk, peak RSS. Prints one table of figures per
// engine with the trie's ratio to the best peer and the targets beside their rows.
// "typed" is the same table through the engine's public typed layer (QuarnelEngine,
// Transaction::Insert/Select<Bytes, Bytes>): its rows show what the typed layer costs over
// the bare trie, plus its own variants (lazy and eager values, both views, the sorted buffer).
//
//   bench_trie [keys [commits]]  (default 1000000 keys, 2000 durable one-insert commits;
//                                 QV_BENCH_KEYS and QV_BENCH_COMMITS override too)
//   QV_BENCH_LARGE=1             also point gets at 4M keys (about 1 GB of disk at a time)
//   QV_BENCH_DIR=folder          where the databases go (default: the system temp folder)
//   QV_BENCH_ONLY=a,b            run only these engines (e.g. quarnel,lmdb)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PeerSupport.h"
#include "VessaTrie/OTrie.h"
#include "VessaTrie/OTrieGenerationNode.h"
#include "quarnel/Quarnel.h"
#include "support/engine/FileTrie.h"

#ifdef QV_HAVE_LEVELDB
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#endif
#ifdef QV_HAVE_ROCKSDB
#include <rocksdb/db.h>
#include <rocksdb/write_batch.h>
#endif

namespace fs = std::filesystem;
using quarnel::Bytes;
using quarnel::ByteSpan;
using quarnel::NBytes;
using qvbench::Fold;
using qvbench::Seconds;

namespace {

constexpr size_t kValueSize = 100;
constexpr size_t kMaxProbes = 200000;
constexpr size_t kLargeKeys = 4'000'000;
constexpr uint64_t kRandomBase = 1'000'000'000;   // value numbers of the random table
constexpr uint64_t kDurableBase = 2'000'000'000;  // and of the durable commits
constexpr int kThreadCounts[] = {1, 4, 8};

// The value of key number i: 100 pseudo-random bytes, the same for every engine.
void ValueFor(uint64_t i, uint8_t* out) {
  uint64_t s = i * 7919 + 1;
  for (size_t at = 0; at < kValueSize; at += 8) {
    const uint64_t r = qvbench::SplitMix(s);
    std::memcpy(out + at, &r, std::min<size_t>(8, kValueSize - at));
  }
}
uint64_t ValueFold(uint64_t i) {
  uint8_t v[kValueSize];
  ValueFor(i, v);
  return Fold(v, kValueSize);
}

// Keys of one width in one block of memory: what the engines are handed costs the same
// for all of them, and little.
class Keys {
 public:
  Keys() = default;
  Keys(size_t count, size_t width) : width_(width), count_(count), bytes_(count * width) {}
  size_t size() const { return count_; }
  ByteSpan operator[](size_t i) const { return {bytes_.data() + i * width_, width_}; }
  uint8_t* Mutable(size_t i) { return bytes_.data() + i * width_; }

 private:
  size_t width_ = 0, count_ = 0;
  std::vector<uint8_t> bytes_;
};

Keys SequentialKeys(size_t n) {
  Keys keys(n, 8);
  for (size_t i = 0; i < n; ++i) {
    for (int b = 0; b < 8; ++b) keys.Mutable(i)[b] = uint8_t(uint64_t(i) >> (56 - 8 * b));
  }
  return keys;
}

// The first n keys of one seed are the same for every n.
Keys RandomKeys(size_t n, uint64_t seed) {
  Keys keys(n, 16);
  uint64_t s = seed;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t a = qvbench::SplitMix(s), b = qvbench::SplitMix(s);
    std::memcpy(keys.Mutable(i), &a, 8);
    std::memcpy(keys.Mutable(i) + 8, &b, 8);
  }
  return keys;
}

// The first `count` of keys.
Keys Head(const Keys& keys, size_t count) {
  Keys head(count, keys[0].size());
  for (size_t i = 0; i < count; ++i) std::memcpy(head.Mutable(i), keys[i].data(), keys[i].size());
  return head;
}

// Point gets of a table of `table` keys (value numbers base + index): distinct keys in random
// order, with the checksum of their values.
struct Probes {
  Keys keys;
  uint64_t sum = 0;
};
Probes MakeProbes(const Keys& table, uint64_t base) {
  std::vector<uint32_t> order(table.size());
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
  order.resize(std::min(table.size(), kMaxProbes));
  Probes p{Keys(order.size(), 16), 0};
  for (size_t i = 0; i < order.size(); ++i) {
    std::memcpy(p.keys.Mutable(i), table[order[i]].data(), 16);
    p.sum += ValueFold(base + order[i]);
  }
  return p;
}

// What a read got: rows found, and the checksum of the bytes it read.
struct Read {
  uint64_t rows = 0, sum = 0;
  void Add(const uint8_t* p, size_t n) {
    ++rows;
    sum += Fold(p, n);
  }
  void Add(ByteSpan b) { Add(b.data(), b.size()); }
};

// Calls f(key) for every key, starting at key `start` and going round.
template <class F>
void EachFrom(const Keys& keys, size_t start, F&& f) {
  const size_t n = keys.size();
  for (size_t i = 0, at = n ? start % n : 0; i < n; ++i, at = at + 1 == n ? 0 : at + 1) f(keys[at]);
}

// ---- the engines ------------------------------------------------------------------

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string Name() const = 0;
  virtual void Open(const fs::path& dir) = 0;
  virtual void Close() = 0;
  // All keys in one durable commit; key i gets value number base + i.
  virtual void InsertBatch(const Keys& keys, uint64_t base) = 0;
  // One durable commit per key.
  virtual void InsertEach(const Keys& keys, uint64_t base) = 0;
  // The value of every key, in the committed view, from key `start` round. May run on several
  // threads at once.
  virtual Read Get(const Keys& keys, size_t start) = 0;
  // Every key and value in key order.
  virtual Read ScanAll() = 0;
};

class QuarnelEngine final : public Engine {
 public:
  std::string Name() const override { return "quarnel"; }
  void Open(const fs::path& dir) override {
    trie_ = std::make_shared<quarnel::OTrie>(std::make_unique<quarnel::test::OwnedFSR>(
        (dir / "1").string(), nullptr, quarnel::FSRThresholds{}));
  }
  void Close() override { trie_.reset(); }
  void InsertBatch(const Keys& keys, uint64_t base) override {
    NBytes k = Bytes{}, v = Bytes(kValueSize);
    for (size_t i = 0; i < keys.size(); ++i) {
      k->assign(keys[i].begin(), keys[i].end());
      ValueFor(base + i, v->data());
      trie_->Add(k, v);
    }
    trie_->Commit();
  }
  void InsertEach(const Keys& keys, uint64_t base) override {
    NBytes k = Bytes{}, v = Bytes(kValueSize);
    for (size_t i = 0; i < keys.size(); ++i) {
      k->assign(keys[i].begin(), keys[i].end());
      ValueFor(base + i, v->data());
      trie_->Add(k, v);
      trie_->Commit();
    }
  }
  Read Get(const Keys& keys, size_t start) override {
    const auto reader = trie_->GetTrieReadNode();
    NBytes k = Bytes{};
    Read r;
    EachFrom(keys, start, [&](ByteSpan key) {
      k->assign(key.begin(), key.end());
      const quarnel::OTrieRow row =
          trie_->GetKey(k, quarnel::TrieView::At(reader.root), quarnel::ValuesLoading::Eager);
      if (row.Exists() && row.Value) r.Add(*row.Value);
    });
    return r;
  }
  // The engine's own forward walk over the committed view: rows read in place in the
  // commit's mapping, each handed out owning its key and value.
  Read ScanAll() override {
    const auto reader = trie_->GetTrieReadNode();
    Read r;
    for (const quarnel::OTrieRow& row :
         trie_->IterateForward(quarnel::TrieView::At(reader.root), quarnel::ValuesLoading::Eager)) {
      if (row.Key && row.Value) r.Add(*row.Value), r.sum += Fold(*row.Key);
    }
    return r;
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
  void InsertBatch(const Keys& keys, uint64_t base) override {
    quarnel::Transaction t = engine_->GetTransaction();
    Bytes v(kValueSize);
    for (size_t i = 0; i < keys.size(); ++i) {
      ValueFor(base + i, v.data());
      t.Insert("t", Bytes(keys[i].begin(), keys[i].end()), v);
    }
    t.Commit();
  }
  void InsertSorted(const Keys& keys, uint64_t base) {
    quarnel::Transaction t = engine_->GetTransaction();
    Bytes v(kValueSize);
    for (size_t i = 0; i < keys.size(); ++i) {
      ValueFor(base + i, v.data());
      t.InsertRandomKeySorter("t", Bytes(keys[i].begin(), keys[i].end()), v);
    }
    t.Commit();
  }
  void InsertEach(const Keys& keys, uint64_t base) override {
    Bytes v(kValueSize);
    for (size_t i = 0; i < keys.size(); ++i) {
      quarnel::Transaction t = engine_->GetTransaction();
      ValueFor(base + i, v.data());
      t.Insert("t", Bytes(keys[i].begin(), keys[i].end()), v);
      t.Commit();
    }
  }
  Read Get(const Keys& keys, size_t start) override {
    return Gets(keys, start, quarnel::ValuesLoading::Eager, false);
  }
  // Reads through rows of the committed view, or of the writer's view of a transaction that
  // writes the table (it writes one key of its own first).
  Read Gets(const Keys& keys, size_t start, quarnel::ValuesLoading loading, bool writer) {
    quarnel::Transaction t = engine_->GetTransaction();
    t.ValuesLazyLoadingIsOn(loading);
    if (writer) t.Insert("t", Bytes{0xFF, 0xFF}, Bytes{1});
    Bytes k;
    Read r;
    EachFrom(keys, start, [&](ByteSpan key) {
      k.assign(key.begin(), key.end());
      auto row = t.Select<Bytes, Bytes>("t", k);
      if (row.Exists()) r.Add(row.Value());
    });
    return r;
  }
  Read ScanAll() override {
    quarnel::Transaction t = engine_->GetTransaction();
    t.ValuesLazyLoadingIsOn(quarnel::ValuesLoading::Eager);
    Read r;
    for (auto& row : t.SelectForward<Bytes, Bytes>("t")) {
      r.Add(row.Value());
      r.sum += Fold(row.Key());
    }
    return r;
  }

 private:
  std::unique_ptr<quarnel::QuarnelEngine> engine_;
};

#ifdef QV_HAVE_LMDB
class LmdbEngine final : public Engine {
 public:
  std::string Name() const override { return "lmdb"; }
  void Open(const fs::path& dir) override {
    env_ = qvbench::LmdbOpen(dir, size_t{64} << 30);
    MDB_txn* txn;
    qvbench::LmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn));
    qvbench::LmdbCheck(mdb_dbi_open(txn, nullptr, 0, &dbi_));
    qvbench::LmdbCheck(mdb_txn_commit(txn));
  }
  void Close() override {
    if (env_) mdb_env_close(env_);
    env_ = nullptr;
  }
  void InsertBatch(const Keys& keys, uint64_t base) override {
    MDB_txn* txn;
    qvbench::LmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn));
    uint8_t v[kValueSize];
    for (size_t i = 0; i < keys.size(); ++i) Put(txn, keys[i], base + i, v);
    qvbench::LmdbCheck(mdb_txn_commit(txn));
  }
  void InsertEach(const Keys& keys, uint64_t base) override {
    uint8_t v[kValueSize];
    for (size_t i = 0; i < keys.size(); ++i) {
      MDB_txn* txn;
      qvbench::LmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn));
      Put(txn, keys[i], base + i, v);
      qvbench::LmdbCheck(mdb_txn_commit(txn));
    }
  }
  // A read-only transaction per call: one per thread, as LMDB wants.
  Read Get(const Keys& keys, size_t start) override {
    MDB_txn* txn;
    qvbench::LmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn));
    Read r;
    EachFrom(keys, start, [&](ByteSpan k) {
      MDB_val key{k.size(), const_cast<uint8_t*>(k.data())}, val;
      if (mdb_get(txn, dbi_, &key, &val) == 0)
        r.Add(static_cast<const uint8_t*>(val.mv_data), val.mv_size);
    });
    mdb_txn_abort(txn);
    return r;
  }
  Read ScanAll() override {
    MDB_txn* txn;
    qvbench::LmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn));
    MDB_cursor* cur;
    qvbench::LmdbCheck(mdb_cursor_open(txn, dbi_, &cur));
    MDB_val key, val;
    Read r;
    for (int rc = mdb_cursor_get(cur, &key, &val, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) {
      r.Add(static_cast<const uint8_t*>(val.mv_data), val.mv_size);
      r.sum += Fold(static_cast<const uint8_t*>(key.mv_data), key.mv_size);
    }
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    return r;
  }

 private:
  void Put(MDB_txn* txn, ByteSpan k, uint64_t i, uint8_t* v) {
    ValueFor(i, v);
    MDB_val key{k.size(), const_cast<uint8_t*>(k.data())}, val{kValueSize, v};
    qvbench::LmdbCheck(mdb_put(txn, dbi_, &key, &val, 0));
  }
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
};
#endif

// LevelDB and RocksDB share their interface; DB, Options, WriteBatch and Slice of one of them.
template <class Api>
class LevelEngine final : public Engine {
 public:
  explicit LevelEngine(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  void Open(const fs::path& dir) override {
    typename Api::Options o;
    o.create_if_missing = true;
    o.compression = Api::kNoCompression;
    typename Api::DB* db;
    Check(Api::DB::Open(o, dir.string(), &db));
    db_.reset(db);
  }
  void Close() override { db_.reset(); }
  void InsertBatch(const Keys& keys, uint64_t base) override {
    typename Api::WriteBatch batch;
    uint8_t v[kValueSize];
    for (size_t i = 0; i < keys.size(); ++i) {
      ValueFor(base + i, v);
      Api::Put(batch, Slice(keys[i]), Slice(ByteSpan(v, kValueSize)));
    }
    Check(db_->Write(Sync(), &batch));
  }
  void InsertEach(const Keys& keys, uint64_t base) override {
    uint8_t v[kValueSize];
    for (size_t i = 0; i < keys.size(); ++i) {
      ValueFor(base + i, v);
      Check(db_->Put(Sync(), Slice(keys[i]), Slice(ByteSpan(v, kValueSize))));
    }
  }
  // Get copies each value into the string it is given.
  Read Get(const Keys& keys, size_t start) override {
    std::string v;
    Read r;
    EachFrom(keys, start, [&](ByteSpan k) {
      if (db_->Get(typename Api::ReadOptions(), Slice(k), &v).ok())
        r.Add(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    });
    return r;
  }
  Read ScanAll() override {
    std::unique_ptr<typename Api::Iterator> it(db_->NewIterator(typename Api::ReadOptions()));
    Read r;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      r.Add(reinterpret_cast<const uint8_t*>(it->value().data()), it->value().size());
      r.sum += Fold(reinterpret_cast<const uint8_t*>(it->key().data()), it->key().size());
    }
    Check(it->status());
    return r;
  }

 private:
  static typename Api::Slice Slice(ByteSpan b) {
    return typename Api::Slice(reinterpret_cast<const char*>(b.data()), b.size());
  }
  static typename Api::WriteOptions Sync() {
    typename Api::WriteOptions w;
    w.sync = true;
    return w;
  }
  void Check(const typename Api::Status& s) const {
    if (!s.ok()) throw std::runtime_error(name_ + ": " + s.ToString());
  }
  std::string name_;
  std::unique_ptr<typename Api::DB> db_;
};

#ifdef QV_HAVE_LEVELDB
struct LevelDbApi {
  using DB = leveldb::DB;
  using Options = leveldb::Options;
  using ReadOptions = leveldb::ReadOptions;
  using WriteOptions = leveldb::WriteOptions;
  using WriteBatch = leveldb::WriteBatch;
  using Iterator = leveldb::Iterator;
  using Slice = leveldb::Slice;
  using Status = leveldb::Status;
  static constexpr auto kNoCompression = leveldb::kNoCompression;
  static void Put(WriteBatch& b, const Slice& k, const Slice& v) { b.Put(k, v); }
};
#endif
#ifdef QV_HAVE_ROCKSDB
struct RocksDbApi {
  using DB = rocksdb::DB;
  using Options = rocksdb::Options;
  using ReadOptions = rocksdb::ReadOptions;
  using WriteOptions = rocksdb::WriteOptions;
  using WriteBatch = rocksdb::WriteBatch;
  using Iterator = rocksdb::Iterator;
  using Slice = rocksdb::Slice;
  using Status = rocksdb::Status;
  static constexpr auto kNoCompression = rocksdb::kNoCompression;
  static void Put(WriteBatch& b, const Slice& k, const Slice& v) {
    const Status s = b.Put(k, v);
    if (!s.ok()) throw std::runtime_error("rocksdb: " + s.ToString());
  }
};
#endif

#ifdef QV_HAVE_SQLITE
class SqliteEngine final : public Engine {
 public:
  std::string Name() const override { return "sqlite"; }
  void Open(const fs::path& dir) override {
    file_ = dir / "t.db";
    db_ = qvbench::SqliteOpenWal(file_);
    qvbench::SqliteExec(db_,
                        "CREATE TABLE IF NOT EXISTS t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
    qvbench::SqliteCheck(db_, sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO t(k, v) VALUES(?, ?)",
                                                 -1, &insert_, nullptr));
  }
  void Close() override {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  void InsertBatch(const Keys& keys, uint64_t base) override {
    qvbench::SqliteExec(db_, "BEGIN");
    for (size_t i = 0; i < keys.size(); ++i) Put(keys[i], base + i);
    qvbench::SqliteExec(db_, "COMMIT");
  }
  void InsertEach(const Keys& keys, uint64_t base) override {
    for (size_t i = 0; i < keys.size(); ++i) Put(keys[i], base + i);  // autocommit
  }
  // A connection of its own per call (a connection serves one thread), in one read
  // transaction.
  Read Get(const Keys& keys, size_t start) override {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("sqlite: cannot open a reader");
    }
    sqlite3_stmt* select = nullptr;
    Read r;
    try {
      qvbench::SqliteCheck(
          db, sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &select, nullptr));
      qvbench::SqliteExec(db, "BEGIN");
      EachFrom(keys, start, [&](ByteSpan k) {
        sqlite3_bind_blob(select, 1, k.data(), int(k.size()), SQLITE_STATIC);
        if (sqlite3_step(select) == SQLITE_ROW)
          r.Add(static_cast<const uint8_t*>(sqlite3_column_blob(select, 0)),
                size_t(sqlite3_column_bytes(select, 0)));
        sqlite3_reset(select);
      });
      qvbench::SqliteExec(db, "COMMIT");
    } catch (...) {
      sqlite3_finalize(select);
      sqlite3_close(db);
      throw;
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return r;
  }
  Read ScanAll() override {
    sqlite3_stmt* s;
    qvbench::SqliteCheck(db_,
                         sqlite3_prepare_v2(db_, "SELECT k, v FROM t ORDER BY k", -1, &s, nullptr));
    Read r;
    while (sqlite3_step(s) == SQLITE_ROW) {
      r.Add(static_cast<const uint8_t*>(sqlite3_column_blob(s, 1)),
            size_t(sqlite3_column_bytes(s, 1)));
      r.sum += Fold(static_cast<const uint8_t*>(sqlite3_column_blob(s, 0)),
                    size_t(sqlite3_column_bytes(s, 0)));
    }
    sqlite3_finalize(s);
    return r;
  }

 private:
  void Put(ByteSpan k, uint64_t i) {
    uint8_t v[kValueSize];
    ValueFor(i, v);
    sqlite3_bind_blob(insert_, 1, k.data(), int(k.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, v, int(kValueSize), SQLITE_TRANSIENT);
    if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(insert_);
  }
  fs::path file_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};
#endif

std::vector<std::unique_ptr<Engine>> AllEngines() {
  std::vector<std::unique_ptr<Engine>> engines;
  engines.push_back(std::make_unique<QuarnelEngine>());
  engines.push_back(std::make_unique<TypedEngine>());
#ifdef QV_HAVE_LMDB
  engines.push_back(std::make_unique<LmdbEngine>());
#else
  std::printf("LMDB not found (liblmdb-dev): skipped\n");
#endif
#ifdef QV_HAVE_LEVELDB
  engines.push_back(std::make_unique<LevelEngine<LevelDbApi>>("leveldb"));
#else
  std::printf("LevelDB not found (libleveldb-dev): skipped\n");
#endif
#ifdef QV_HAVE_ROCKSDB
  engines.push_back(std::make_unique<LevelEngine<RocksDbApi>>("rocksdb"));
#else
  std::printf("RocksDB not found (librocksdb-dev): skipped\n");
#endif
#ifdef QV_HAVE_SQLITE
  engines.push_back(std::make_unique<SqliteEngine>());
#else
  std::printf("SQLite not found (libsqlite3-dev): skipped\n");
#endif
  return engines;
}

// ---- the rows -----------------------------------------------------------------------

// What one run measures: the table sizes of the point-get rows, ascending; sizes[main] is n,
// the main table, which the other reading rows use too.
struct Plan {
  size_t n = 0;
  size_t commits = 0;  // durable one-insert commits
  std::vector<size_t> sizes;
  size_t main = 0;
};

// The rows of the table: the point-get rows of the sizes are numbered from kSizes on, the
// reader threads' rows after them (ThreadsRow).
enum Rows : size_t {
  kSeqInsert,
  kSeqBytes,
  kScan,
  kRndInsert,
  kRndBytes,
  kMiss,
  kDurable,
  kDurableBytes,
  kFloor,
  kTypedLazy,
  kTypedLazyWriter,
  kTypedEagerWriter,
  kTypedSorted,
  kScaling,
  kRss,
  kSizes,
};
size_t ThreadsRow(const Plan& p, size_t t) { return kSizes + p.sizes.size() + t; }

std::vector<qvbench::Figure> MakeFigures(const Plan& p) {
  using K = qvbench::Kind;
  const std::string ns = qvbench::Human(double(p.n), K::Rate);
  std::vector<qvbench::Figure> f;
  auto row = [&](std::string name, K kind) { f.push_back({std::move(name), kind, {}, {}}); };
  row(ns + " sequential inserts, one commit (ops/s)", K::Rate);
  row("  bytes on disk after them", K::Bytes);
  row("full forward read (rows/s)", K::Rate);
  row(ns + " random inserts, one commit (ops/s)", K::Rate);
  row("  bytes on disk after them", K::Bytes);
  row("random point gets of missing keys, warm (ops/s)", K::Rate);
  row(qvbench::Human(double(p.commits), K::Rate) + " inserts, one durable commit each (ops/s)",
      K::Rate);
  row("  bytes on disk after them", K::Bytes);
  row("  device floor just before them (commits/s)", K::Rate);
  row("typed: gets, lazy values (ops/s)", K::Rate);
  row("typed: gets, lazy values, writer's view (ops/s)", K::Rate);
  row("typed: gets, eager values, writer's view (ops/s)", K::Rate);
  row("typed: " + ns + " random inserts via the sorter (ops/s)", K::Rate);
  row("point gets, 8 reader threads over 1", K::Ratio);
  row("peak RSS of the engine's process", K::Bytes);
  for (size_t s : p.sizes)
    row("random point gets at " + qvbench::Human(double(s), K::Rate) + " keys, warm (ops/s)",
        K::Rate);
  for (int t : kThreadCounts)
    row("point gets, " + std::to_string(t) + " reader thread" + (t > 1 ? "s" : "") +
            " (ops/s, all)",
        K::Rate);
  return f;
}

// The order rows are printed in.
std::vector<size_t> PrintOrder(const Plan& p) {
  std::vector<size_t> order = {kSeqInsert, kSeqBytes, kScan, kRndInsert, kRndBytes};
  for (size_t i = 0; i < p.sizes.size(); ++i) order.push_back(kSizes + i);
  order.push_back(kMiss);
  for (size_t t = 0; t < std::size(kThreadCounts); ++t) order.push_back(ThreadsRow(p, t));
  for (size_t r : {kScaling, kDurable, kFloor, kDurableBytes, kTypedLazy, kTypedLazyWriter,
                   kTypedEagerWriter, kTypedSorted, kRss})
    order.push_back(r);
  return order;
}

// ---- one engine's run, in a child process ---------------------------------------------

// What every engine is handed, made in its own process (so counted in its RSS alike).
struct Workload {
  Workload(size_t n, size_t commits)
      : seq(SequentialKeys(n)), rnd(RandomKeys(n, 42)), more(RandomKeys(commits, 4242)) {
    for (size_t i = 0; i < n; ++i) seqSum += Fold(seq[i]) + ValueFold(i);
  }
  Keys seq, rnd, more;
  uint64_t seqSum = 0;
};

// Writes figures to the parent as lines "<row> <value>"; a failure as "error <text>".
class Results {
 public:
  explicit Results(int fd) : fd_(fd) {}
  void Put(size_t row, double v) {
    char line[64];
    const int len = std::snprintf(line, sizeof line, "%zu %.17g\n", row, v);
    Write(line, size_t(len));
  }
  void Error(const std::string& text) {
    std::string line = "error " + text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    Write(line.data(), line.size());
  }

 private:
  void Write(const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w <= 0) return;
      p += w, n -= size_t(w);
    }
  }
  int fd_;
};

// The device floor of a durable commit, measured on `file` (then removed): one append of a
// record's bytes and its sync. Measured beside each engine's durable commits, since the
// device's pace varies with what else runs.
double FloorRate(const fs::path& file) {
  constexpr int kCommits = 500;
  double rate = 0;
  {
    qvbench::SyncFloor floor(file, 164);
    rate = kCommits / Seconds([&] {
             for (int i = 0; i < kCommits; ++i) floor.Commit();
           });
  }
  fs::remove(file);
  return rate;
}

void RunEngine(Engine& e, const Plan& plan, const fs::path& base, Results& out) {
  const size_t n = plan.n;
  const Workload w(n, plan.commits);
  const std::string name = e.Name();
  auto check = [&](const Read& got, uint64_t rows, uint64_t sum, const char* what) {
    if (got.rows != rows || got.sum != sum) {
      throw std::runtime_error(what + std::string(" read ") + std::to_string(got.rows) + " of " +
                               std::to_string(rows) + " rows" +
                               (got.rows == rows ? ", wrong bytes" : ""));
    }
  };
  Read got;

  const fs::path a = qvbench::FreshFolder(base, name + "-seq");
  e.Open(a);
  out.Put(kSeqInsert, n / Seconds([&] { e.InsertBatch(w.seq, 0); }));
  out.Put(kSeqBytes, double(qvbench::BytesOnDisk(a)));
  out.Put(kScan, n / Seconds([&] { got = e.ScanAll(); }));
  check(got, n, w.seqSum, "forward read");
  e.Close();
  fs::remove_all(a);

  // The other tables of the point-get rows, each its own database.
  for (size_t i = 0; i < plan.sizes.size(); ++i) {
    if (i == plan.main) continue;
    const size_t size = plan.sizes[i];
    const Keys keys = size <= n ? Head(w.rnd, size) : RandomKeys(size, 42);
    const Probes probes = MakeProbes(keys, kRandomBase);
    const fs::path d = qvbench::FreshFolder(base, name + "-" + std::to_string(size));
    e.Open(d);
    e.InsertBatch(keys, kRandomBase);
    e.Get(probes.keys, 0);  // warm
    out.Put(kSizes + i, probes.keys.size() / Seconds([&] { got = e.Get(probes.keys, 0); }));
    check(got, probes.keys.size(), probes.sum, "gets");
    e.Close();
    fs::remove_all(d);
  }

  const Probes probes = MakeProbes(w.rnd, kRandomBase);
  const Keys misses = RandomKeys(probes.keys.size(), 999);
  const fs::path b = qvbench::FreshFolder(base, name + "-rnd");
  e.Open(b);
  out.Put(kRndInsert, n / Seconds([&] { e.InsertBatch(w.rnd, kRandomBase); }));
  out.Put(kRndBytes, double(qvbench::BytesOnDisk(b)));
  e.Get(probes.keys, 0);  // warm
  out.Put(kSizes + plan.main, probes.keys.size() / Seconds([&] { got = e.Get(probes.keys, 0); }));
  check(got, probes.keys.size(), probes.sum, "gets");
  out.Put(kMiss, misses.size() / Seconds([&] { got = e.Get(misses, 0); }));
  check(got, 0, 0, "missing keys");

  // Each thread reads every probe, starting at its own place.
  double one = 0;
  for (size_t t = 0; t < std::size(kThreadCounts); ++t) {
    const int threads = kThreadCounts[t];
    std::vector<Read> reads(static_cast<size_t>(threads));
    const double s = qvbench::OnThreads(threads, [&](int i) {
      reads[size_t(i)] = e.Get(probes.keys, probes.keys.size() * size_t(i) / size_t(threads));
    });
    for (const Read& r : reads) check(r, probes.keys.size(), probes.sum, "reader threads' gets");
    const double rate = double(threads) * probes.keys.size() / s;
    out.Put(ThreadsRow(plan, t), rate);
    if (threads == 1) one = rate;
    if (threads == 8 && one > 0) out.Put(kScaling, rate / one);
  }

  if (auto* typed = dynamic_cast<TypedEngine*>(&e)) {
    using L = quarnel::ValuesLoading;
    const struct {
      size_t row;
      L loading;
      bool writer;
    } variants[] = {{kTypedLazy, L::Lazy, false},
                    {kTypedLazyWriter, L::Lazy, true},
                    {kTypedEagerWriter, L::Eager, true}};
    for (const auto& v : variants) {
      out.Put(v.row, probes.keys.size() /
                         Seconds([&] { got = typed->Gets(probes.keys, 0, v.loading, v.writer); }));
      check(got, probes.keys.size(), probes.sum, "typed gets");
    }
  }
  out.Put(kFloor, FloorRate(b / "floor"));
  out.Put(kDurable, w.more.size() / Seconds([&] { e.InsertEach(w.more, kDurableBase); }));
  out.Put(kDurableBytes, double(qvbench::BytesOnDisk(b)));
  e.Close();
  fs::remove_all(b);

  if (auto* typed = dynamic_cast<TypedEngine*>(&e)) {
    const fs::path c = qvbench::FreshFolder(base, name + "-sorted");
    e.Open(c);
    out.Put(kTypedSorted, n / Seconds([&] { typed->InsertSorted(w.rnd, kRandomBase); }));
    check(e.Get(probes.keys, 0), probes.keys.size(), probes.sum, "sorted inserts");
    e.Close();
    fs::remove_all(c);
  }
}

// Runs `body` in a child process; reads the figures it writes; returns its peak RSS in bytes
// (0 when it could not be run) and the failure it reported, if any.
double InChild(const std::function<void(Results&)>& body,
               const std::function<void(size_t, double)>& figure, std::string& error) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(fds[0]);
    Results out(fds[1]);
    int status = 0;
    try {
      body(out);
    } catch (const std::exception& ex) {
      out.Error(ex.what());
      status = 1;
    }
    std::fflush(stdout);
    ::_exit(status);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, size_t(got));
  }
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("error ", 0) == 0) {
      error = line.substr(6);
    } else if (!line.empty()) {
      size_t row = 0;
      double v = 0;
      if (std::sscanf(line.c_str(), "%zu %lg", &row, &v) == 2) figure(row, v);
    }
  }
  if (error.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    error = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exited with " + std::to_string(WEXITSTATUS(status));
  return double(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

// ---- the table -------------------------------------------------------------------------

// A target of a row: the trie's figure over what it is measured against, at least `atLeast`.
struct Target {
  enum Against { kBestPeer, kItself, kFloor } against;
  double atLeast;
  std::string text;
};

// The targets of this plan's rows.
std::map<size_t, Target> Targets(const Plan& plan) {
  std::map<size_t, Target> t = {
      {kSeqInsert, {Target::kBestPeer, 1.0, ">= 1.0x best peer"}},
      {kScan, {Target::kBestPeer, 1.0, ">= 1.0x best peer"}},
      {kRndInsert, {Target::kBestPeer, 0.5, ">= 0.5x best peer"}},
      {kScaling, {Target::kItself, 6.0, ">= 6x one thread"}},
      // four ordered syncs a commit
      {kDurable, {Target::kFloor, 0.9, ">= 0.9x floor/4"}},
  };
  for (size_t i = 0; i < plan.sizes.size(); ++i) {
    if (plan.sizes[i] == 1'000'000) t[kSizes + i] = {Target::kBestPeer, 1.0, ">= 1.0x best peer"};
    if (plan.sizes[i] == kLargeKeys) t[kSizes + i] = {Target::kBestPeer, 0.8, ">= 0.8x best peer"};
  }
  return t;
}

// The rows in order, with the typed layer's ratio to the trie and the targets beside them.
void PrintTable(const Plan& plan, const std::vector<qvbench::Figure>& figures,
                const std::vector<std::string>& ran) {
  const std::set<std::string> own = {"quarnel", "typed"};
  const auto targets = Targets(plan);
  std::vector<qvbench::Figure> printed;
  size_t width = 8;
  auto ratio = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", v);
    return std::string(buf);
  };
  for (size_t row : PrintOrder(plan)) {
    qvbench::Figure f = figures[row];
    width = std::max(width, f.name.size() + 1);
    std::string target, now;
    const auto q = f.values.find("quarnel");
    if (const auto t = targets.find(row); t != targets.end()) {
      target = t->second.text;
      double r = 0;
      if (q != f.values.end()) {
        switch (t->second.against) {
          case Target::kItself:
            r = q->second;
            break;
          case Target::kFloor: {
            const auto floor = figures[kFloor].values.find("quarnel");
            r = floor == figures[kFloor].values.end() ? 0 : q->second / (floor->second / 4);
            break;
          }
          case Target::kBestPeer:
            const double best = qvbench::BestPeer(f, ran, own);
            r = best > 0 ? q->second / best : 0;
            break;
        }
      }
      if (r > 0) now = ratio(r) + (r >= t->second.atLeast ? " met" : " below");
    }
    // typed over the trie: the same row, or for the typed-only rows the trie's row of the
    // same work.
    std::string typed;
    const size_t trieRow =
        row == kTypedSorted ? kRndInsert
        : row == kTypedLazy || row == kTypedLazyWriter || row == kTypedEagerWriter
            ? kSizes + plan.main
            : row;
    const auto tq = figures[trieRow].values.find("quarnel");
    const auto ty = f.values.find("typed");
    if (tq != figures[trieRow].values.end() && ty != f.values.end() && tq->second > 0)
      typed = ratio(ty->second / tq->second);
    f.extra = {typed, target, now};
    printed.push_back(std::move(f));
  }
  qvbench::PrintFigures("workload", int(width), ran, printed, own, "quarnel",
                        {"typed/trie", "target", "now"});
  std::printf(
      "(vs best peer: quarnel / the best of the peers; above 1 is better for ops/s and\n"
      " ratios, below 1 for bytes; typed/trie: the typed layer's figure over the bare trie's,\n"
      " for the typed-only rows over the trie's row of the same work; now: the trie's ratio\n"
      " the target speaks of, the durable row's over the device floor just before them / 4,\n"
      " the four ordered syncs of a commit; peak RSS counts the workload's keys too, see above)\n");
}

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  plan.n = qvbench::Setting(argc, argv, 1, "QV_BENCH_KEYS", 1'000'000);
  plan.commits = qvbench::Setting(argc, argv, 2, "QV_BENCH_COMMITS", 2000);
  if (plan.n == 0 || plan.commits == 0) {
    std::fprintf(stderr, "bench_trie: keys and commits must be at least 1\n");
    return 2;
  }
  const char* large = std::getenv("QV_BENCH_LARGE");
  const bool withLarge = large && std::string(large) == "1";
  plan.sizes = {10'000, 100'000, plan.n};
  if (withLarge) plan.sizes.push_back(kLargeKeys);
  std::sort(plan.sizes.begin(), plan.sizes.end());
  plan.sizes.erase(std::unique(plan.sizes.begin(), plan.sizes.end()), plan.sizes.end());
  plan.main = size_t(std::find(plan.sizes.begin(), plan.sizes.end(), plan.n) - plan.sizes.begin());
  const fs::path base = qvbench::RunFolder("bench_trie");

  std::vector<qvbench::Figure> figures = MakeFigures(plan);
  std::printf("keys: %zu, values: %zu bytes, databases in %s%s\n", plan.n, kValueSize, base.c_str(),
              withLarge ? "" : " (QV_BENCH_LARGE=1 adds point gets at 4M keys)");

  // What the workload alone holds, in a process that builds it and no engine.
  {
    std::string error;
    const double rss = InChild([&](Results&) { const Workload w(plan.n, plan.commits); },
                               [](size_t, double) {}, error);
    std::printf("peak RSS of a process holding the workload alone (keys): %s\n",
                qvbench::Human(rss, qvbench::Kind::Bytes).c_str());
  }

  std::vector<std::string> ran;
  for (auto& e : AllEngines()) {
    if (!qvbench::Wanted(e->Name())) continue;
    std::printf("running %s ...\n", e->Name().c_str());
    const std::string name = e->Name();
    std::string error;
    std::map<size_t, double> got;
    const double rss = InChild([&](Results& out) { RunEngine(*e, plan, base, out); },
                               [&](size_t row, double v) { got[row] = v; }, error);
    if (!error.empty()) {
      std::printf("  %s failed: %s (left out of the table)\n", name.c_str(), error.c_str());
      continue;
    }
    for (const auto& [row, v] : got)
      if (row < figures.size()) figures[row].values[name] = v;
    figures[kRss].values[name] = rss;
    ran.push_back(name);
  }
  fs::remove_all(base);

  PrintTable(plan, figures, ran);
  return 0;
}
