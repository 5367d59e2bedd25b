// Ordered reads through the engine's typed scans beside LMDB cursors, LevelDB and RocksDB
// iterators and SQLite WITHOUT ROWID range queries, on the same data: 8-byte keys (a 3-byte
// bucket, then a 5-byte sequence number; 4096 buckets), 100-byte values. Rows (each value read):
//   seek+10     a seek to a random key, then 10 next rows
//   range asc   1,000-row ranges from a random key, ascending; range desc the same descending
//   prefix      every row of a random 3-byte bucket
//   merge 8     one full range over 8 tables of N/8 rows each (the peers: a heap over their
//               cursors; SQLite: 8 tables, 8 statements, one heap)
//   dictionary  InsertDictionary of 100,000 entries with removal, against plain inserts
// Prints rows/s per engine and the engine's ratio to the best peer.
//
//   bench_scans [rows]     (default 1000000; QV_BENCH_KEYS overrides too)
//   QV_BENCH_DIR=folder    where the databases go (default: the system temp folder)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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

namespace {

// The scans here count a row only when its value has this many bytes, so a row that came back
// without its full value would lower the rate.
constexpr size_t kValueSize = 100;
constexpr int kTables = 8;
constexpr uint64_t kBuckets = 4096;

// Spreads consecutive ids over the buckets: the id modulo 4096 is the bucket and the quotient the
// sequence number. Both are written high byte first, so comparing keys byte by byte orders them by
// bucket, then sequence. Id 4097 has bucket 1 and sequence 1 and becomes 00 00 01 00 00 00 00 01.
// Loading ids in rising order therefore does not insert keys in rising order.
Bytes KeyOf(uint64_t i) {
  const uint64_t bucket = i % kBuckets, seq = i / kBuckets;
  Bytes k(8);
  for (int b = 0; b < 3; ++b) k[b] = uint8_t(bucket >> (16 - 8 * b));
  for (int b = 0; b < 5; ++b) k[3 + b] = uint8_t(seq >> (32 - 8 * b));
  return k;
}
// The bytes depend on the id alone, so the engines store identical data without a shared copy of
// it. The unsigned arithmetic wraps modulo 2^64, and each byte is the top byte of the next state.
Bytes ValueOf(uint64_t i) {
  Bytes v(kValueSize);
  uint64_t s = i * 7919 + 1;
  for (auto& b : v) b = uint8_t((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  return v;
}
std::string TableName(int t) { return "m" + std::to_string(t); }

// One ordered cursor of a peer over one table.
class Cursor {
 public:
  // Callers hold cursors through this base, so the destructor must be virtual for the transaction,
  // iterator or statement inside to be released.
  virtual ~Cursor() = default;
  // The first key >= k (ascending) or the last key <= k (descending); Step goes on in that
  // direction.
  virtual bool Seek(const Bytes& k, bool asc = true) = 0;
  // May be called only after a Seek or Step that returned true; the workloads stop at the first
  // false, and Key and ValueSize follow the same rule.
  virtual bool Step() = 0;
  virtual Bytes Key() = 0;
  virtual size_t ValueSize() = 0;
};

class Peer {
 public:
  virtual ~Peer() = default;
  virtual std::string Name() const = 0;
  virtual void Open(const fs::path& dir) = 0;
  // Table 0 is the main table; 1..8 the merge tables.
  virtual void Load(int table, const std::vector<uint64_t>& ids) = 0;
  // Needs an earlier Load of the same table, which is where the peers create the handle, database
  // or SQL table used here. The cursor must be destroyed before its peer, since it works on the
  // peer's open database.
  virtual std::unique_ptr<Cursor> Open(int table) = 0;
};

// ---- the workloads over a peer's cursors

struct Workload {
  // SeekNext uses the whole list and Range its first tenth: of 10,000 starts, 1,000 begin a range.
  std::vector<uint64_t> starts;  // random ids
  std::vector<uint64_t> buckets;
};

// The limit is 11 because the sought row counts too: one seek row plus the 10 next. Near the end
// of the table a failed Step ends the loop early, and the rate uses the rows really read.
size_t SeekNext(Peer& p, const Workload& w) {
  auto c = p.Open(0);
  size_t rows = 0;
  for (uint64_t s : w.starts) {
    bool ok = c->Seek(KeyOf(s));
    for (int i = 0; ok && i < 11; ++i, ok = c->Step()) rows += c->ValueSize() == kValueSize;
  }
  return rows;
}
// One cursor serves the whole run and is sought again for each range. A range that starts near the
// end of the table in its direction gives fewer than 1,000 rows.
size_t Range(Peer& p, const Workload& w, bool asc) {
  auto c = p.Open(0);
  size_t rows = 0;
  for (size_t q = 0; q < w.starts.size() / 10; ++q) {
    bool ok = c->Seek(KeyOf(w.starts[q]), asc);
    for (int i = 0; ok && i < 1000; ++i, ok = c->Step()) {
      rows += c->ValueSize() == kValueSize;
    }
  }
  return rows;
}
// The peers have no prefix scan in this interface, so the cursor seeks to the lowest possible key
// of the bucket and walks until the first three bytes change. The row that ends the walk has been
// reached but is not counted. A bucket without rows ends at once.
size_t Prefix(Peer& p, const Workload& w) {
  auto c = p.Open(0);
  size_t rows = 0;
  for (uint64_t b : w.buckets) {
    const Bytes key = KeyOf(b);
    const Bytes prefix(key.begin(), key.begin() + 3);
    Bytes start = prefix;
    // Padding with zeros gives the smallest 8-byte key with this prefix, so the seek cannot skip a
    // row of the bucket.
    start.resize(8, 0);
    for (bool ok = c->Seek(start); ok; ok = c->Step()) {
      const Bytes k = c->Key();
      if (!std::equal(prefix.begin(), prefix.end(), k.begin())) break;
      rows += c->ValueSize() == kValueSize;
    }
  }
  return rows;
}
// The heap holds at most one entry per cursor: the key it stands on and its index. Popping the
// smallest key, counting that row and pushing the same cursor's next key yields the rows in global
// key order. A cursor that runs out is not pushed again, so the loop ends when the last one is
// empty.
size_t Merge(Peer& p) {
  std::vector<std::unique_ptr<Cursor>> cs;
  using Item = std::pair<Bytes, int>;
  // std::greater turns the default max-heap into a min-heap; equal keys would come out in order of
  // cursor index.
  std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
  for (int t = 1; t <= kTables; ++t) {
    // Kept even if its table is empty, so that position t - 1 in the vector stays right for the
    // later tables.
    cs.push_back(p.Open(t));
    if (cs.back()->Seek(Bytes(8, 0))) heap.emplace(cs.back()->Key(), t - 1);
  }
  size_t rows = 0;
  while (!heap.empty()) {
    const int t = heap.top().second;
    heap.pop();
    // Must come before Step, which moves the cursor off the row just popped.
    rows += cs[t]->ValueSize() == kValueSize;
    if (cs[t]->Step()) heap.emplace(cs[t]->Key(), t);
  }
  return rows;
}

// ---- the engine's typed scans

class Typed {
 public:
  void Open(const fs::path& dir) {
    engine_ = std::make_unique<quarnel::QuarnelEngine>(dir.string());
  }
  // Writes the table in one transaction. Table 0 becomes "t" and tables 1..8 become "m0".."m7",
  // the names that Merge rebuilds, so the two must change together.
  void Load(int table, const std::vector<uint64_t>& ids) {
    quarnel::Transaction t = engine_->GetTransaction();
    const std::string name = table == 0 ? "t" : TableName(table - 1);
    for (uint64_t i : ids) t.Insert(name, KeyOf(i), ValueOf(i));
    t.Commit();
  }
  // The scans below read the value of every row they visit, so values are set to load eagerly
  // before the transaction is handed out.
  quarnel::Transaction Reader() {
    quarnel::Transaction t = engine_->GetTransaction();
    t.ValuesLazyLoadingIsOn(quarnel::ValuesLoading::Eager);
    return t;
  }
  size_t SeekNext(const Workload& w) {
    quarnel::Transaction t = Reader();
    size_t rows = 0;
    for (uint64_t s : w.starts) {
      int n = 0;
      for (auto& row : t.SelectForwardStartFrom<Bytes, Bytes>("t", KeyOf(s), true)) {
        rows += row.Value().size() == kValueSize;
        // Eleven rows, the same limit as the peers' SeekNext, so the two rates compare like with
        // like.
        if (++n == 11) break;
      }
    }
    return rows;
  }
  size_t Range(const Workload& w, bool asc) {
    quarnel::Transaction t = Reader();
    size_t rows = 0;
    for (size_t q = 0; q < w.starts.size() / 10; ++q) {
      const Bytes k = KeyOf(w.starts[q]);
      int n = 0;
      // Both selects give the same sequence type, so one loop with one limit serves the two
      // directions.
      auto seq = asc ? t.SelectForwardStartFrom<Bytes, Bytes>("t", k, true)
                     : t.SelectBackwardStartFrom<Bytes, Bytes>("t", k, true);
      for (auto& row : seq) {
        rows += row.Value().size() == kValueSize;
        if (++n == 1000) break;
      }
    }
    return rows;
  }
  // The engine gets the 3-byte prefix itself and ends the sequence, so no key is compared here as
  // it is for the peers.
  size_t Prefix(const Workload& w) {
    quarnel::Transaction t = Reader();
    size_t rows = 0;
    for (uint64_t b : w.buckets) {
      const Bytes k = KeyOf(b);
      for (auto& row :
           t.SelectForwardStartsWith<Bytes, Bytes>("t", Bytes(k.begin(), k.begin() + 3))) {
        rows += row.Value().size() == kValueSize;
      }
    }
    return rows;
  }
  // The merge happens inside the engine: one select takes the eight table names, so there is no
  // heap on this side. The bounds, eight 0x00 bytes and eight 0xFF bytes, enclose any 8-byte key.
  size_t Merge() {
    quarnel::Transaction t = Reader();
    std::vector<std::string> names;
    for (int i = 0; i < kTables; ++i) names.push_back(TableName(i));
    size_t rows = 0;
    for (auto& row : t.Multi_SelectForwardFromTo<Bytes, Bytes>(names, Bytes(8, 0), true,
                                                               Bytes(8, 0xFF), true)) {
      rows += row.Value().size() == kValueSize;
    }
    return rows;
  }
  // InsertDictionary with removal over a table holding the same keys, against inserts.
  std::pair<size_t, size_t> Dictionary(bool withDictionary) {
    std::map<Bytes, Bytes> d;
    for (uint64_t i = 0; i < 100000; ++i) d.emplace(KeyOf(i * 3), ValueOf(i));
    quarnel::Transaction t = engine_->GetTransaction();
    if (withDictionary) {
      t.InsertDictionary("d", d, true);
    } else {
      for (auto& [k, v] : d) t.Insert("e", k, v);
    }
    t.Commit();
    return {d.size(), 0};
  }

 private:
  std::unique_ptr<quarnel::QuarnelEngine> engine_;
};

// ---- peers

#ifdef QV_HAVE_LMDB
class Lmdb final : public Peer {
 public:
  ~Lmdb() override {
    // The pointer is still null if Open never ran. LMDB requires transactions and cursors to be
    // finished before the environment is closed.
    if (env_) mdb_env_close(env_);
  }
  std::string Name() const override { return "lmdb"; }
  void Open(const fs::path& dir) override {
    Check(mdb_env_create(&env_));
    // The map size is the upper limit of the database, here 64 GiB; writes past it fail with
    // MDB_MAP_FULL, and LMDB's small default would not hold the default row count.
    Check(mdb_env_set_mapsize(env_, size_t{64} << 30));
    // Named databases need this limit set before the environment is opened; nine are used, the
    // main table and eight merge tables.
    Check(mdb_env_set_maxdbs(env_, 16));
    // MDB_NOSYNC skips the flush at commit, as only reads are measured. MDB_NOTLS ties a read
    // transaction to its object instead of its thread; Merge needs that, as it holds eight read
    // transactions on one thread.
    Check(mdb_env_open(env_, dir.c_str(), MDB_NOSYNC | MDB_NOTLS, 0664));
  }
  // Loads the table in one write transaction. The handle opened in it stays usable after the
  // commit, which is why it can be kept in dbi_ for later cursors.
  void Load(int table, const std::vector<uint64_t>& ids) override {
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn));
    Check(mdb_dbi_open(txn, std::to_string(table).c_str(), MDB_CREATE, &dbi_[table]));
    for (uint64_t i : ids) {
      Bytes k = KeyOf(i), v = ValueOf(i);
      // MDB_val only points at the bytes, so k and v must live until mdb_put has copied them.
      MDB_val key{k.size(), k.data()}, val{v.size(), v.data()};
      Check(mdb_put(txn, dbi_[table], &key, &val, 0));
    }
    Check(mdb_txn_commit(txn));
  }
  class Cur final : public Cursor {
   public:
    // Each cursor has a read transaction of its own, and so its own snapshot for as long as it
    // lives.
    Cur(MDB_env* env, MDB_dbi dbi) {
      Check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn_));
      Check(mdb_cursor_open(txn_, dbi, &cur_));
    }
    ~Cur() override {
      // LMDB does not free a cursor of a read-only transaction when that transaction ends, so it
      // is closed explicitly.
      mdb_cursor_close(cur_);
      mdb_txn_abort(txn_);
    }
    // MDB_SET_RANGE finds the first key >= k, so a descending seek has to correct it. With keys
    // 10, 20 and 30, seeking 25 lands on 30 and steps back to 20; seeking 35 finds nothing and
    // takes the last key, 30; seeking 5 lands on 10 and the step back fails, so the result is
    // false.
    bool Seek(const Bytes& k, bool asc) override {
      asc_ = asc;
      // Borrows the caller's bytes for the lookup only; on success LMDB points key_ at the stored
      // key. The cast is needed because mv_data is not const.
      key_ = {k.size(), const_cast<uint8_t*>(k.data())};
      if (!Get(MDB_SET_RANGE)) return !asc && Get(MDB_LAST);
      if (!asc && Key() > k) return Get(MDB_PREV);
      return true;
    }
    bool Step() override { return Get(asc_ ? MDB_NEXT : MDB_PREV); }
    // Returns a copy, since the mapped bytes belong to the read transaction while Merge keeps keys
    // in its heap.
    Bytes Key() override {
      const uint8_t* p = static_cast<const uint8_t*>(key_.mv_data);
      return Bytes(p, p + key_.mv_size);
    }
    size_t ValueSize() override { return val_.mv_size; }

   private:
    // Any result but 0 counts as no row, which includes MDB_NOTFOUND at either end of the table.
    bool Get(MDB_cursor_op op) { return mdb_cursor_get(cur_, &key_, &val_, op) == 0; }
    MDB_txn* txn_ = nullptr;
    MDB_cursor* cur_ = nullptr;
    MDB_val key_{}, val_{};
    bool asc_ = true;
  };
  std::unique_ptr<Cursor> Open(int table) override {
    return std::make_unique<Cur>(env_, dbi_[table]);
  }

 private:
  static void Check(int rc) {
    if (rc != 0) throw std::runtime_error(std::string("lmdb: ") + mdb_strerror(rc));
  }
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_[kTables + 1] = {};
};
#endif

// LevelDB and RocksDB share one iterator shape: one database per table.
template <class DB, class Options, class ReadOptions, class WriteOptions, class Batch, class Slice>
class Lsm final : public Peer {
 public:
  explicit Lsm(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  // Only notes the folder; the databases are opened one by one in Load, in subfolders named after
  // the table number.
  void Open(const fs::path& dir) override { dir_ = dir; }
  void Load(int table, const std::vector<uint64_t>& ids) override {
    Options o;
    o.create_if_missing = true;
    DB* db = nullptr;
    if (!DB::Open(o, (dir_ / std::to_string(table)).string(), &db).ok()) {
      throw std::runtime_error(name_ + ": open failed");
    }
    // Takes ownership at once, so the database is closed even if the write below throws.
    dbs_[table].reset(db);
    // The whole table goes in as a single batch, which copies the bytes of every Put and so holds
    // all rows in memory until the write: about 108 MB of keys and values for 1,000,000 rows.
    Batch batch;
    for (uint64_t i : ids) {
      const Bytes k = KeyOf(i), v = ValueOf(i);
      batch.Put(Slice(reinterpret_cast<const char*>(k.data()), k.size()),
                Slice(reinterpret_cast<const char*>(v.data()), v.size()));
    }
    if (!db->Write(WriteOptions(), &batch).ok()) throw std::runtime_error(name_ + ": write");
  }
  class Cur final : public Cursor {
   public:
    explicit Cur(DB& db) : it_(db.NewIterator(ReadOptions())) {}
    // Seek finds the first key >= k. Going down, no such key means that the last row is the
    // answer, and a larger key means one step back; an exact match stays. Stepping back from the
    // first row leaves the iterator invalid, which gives false.
    bool Seek(const Bytes& k, bool asc) override {
      asc_ = asc;
      it_->Seek(Slice(reinterpret_cast<const char*>(k.data()), k.size()));
      if (!it_->Valid()) {
        if (asc) return false;
        it_->SeekToLast();
      } else if (!asc && Key() > k) {
        it_->Prev();
      }
      return it_->Valid();
    }
    // The iterator must be valid before it is moved, so a caller may not step again after false.
    bool Step() override {
      if (asc_) {
        it_->Next();
      } else {
        it_->Prev();
      }
      return it_->Valid();
    }
    // Copies the key because the slice is good only until the iterator moves.
    Bytes Key() override {
      const auto k = it_->key();
      return Bytes(k.data(), k.data() + k.size());
    }
    size_t ValueSize() override { return it_->value().size(); }

   private:
    using It = std::remove_pointer_t<decltype(std::declval<DB&>().NewIterator(ReadOptions()))>;
    // The two libraries have separate iterator classes, so the type is taken from what NewIterator
    // returns. The cursor owns the iterator, which must be deleted before its database.
    std::unique_ptr<It> it_;
    bool asc_ = true;
  };
  std::unique_ptr<Cursor> Open(int table) override { return std::make_unique<Cur>(*dbs_[table]); }

 private:
  std::string name_;
  fs::path dir_;
  std::unique_ptr<DB> dbs_[kTables + 1];
};

#ifdef QV_HAVE_SQLITE
class Sqlite final : public Peer {
 public:
  // sqlite3_close refuses while prepared statements remain, so cursors have to be gone by now.
  ~Sqlite() override {
    if (db_) sqlite3_close(db_);
  }
  std::string Name() const override { return "sqlite"; }
  void Open(const fs::path& dir) override {
    if (sqlite3_open((dir / "s.db").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite");
    Exec("PRAGMA journal_mode=WAL");
  }
  void Load(int table, const std::vector<uint64_t>& ids) override {
    const std::string t = "t" + std::to_string(table);
    // WITHOUT ROWID keeps the rows in the primary key's own tree, so a range scan reads values in
    // key order without a second lookup.
    Exec(("CREATE TABLE " + t + "(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID").c_str());
    // Without an explicit transaction every INSERT would be a commit of its own.
    Exec("BEGIN");
    sqlite3_stmt* s;
    sqlite3_prepare_v2(db_, ("INSERT INTO " + t + " VALUES(?, ?)").c_str(), -1, &s, nullptr);
    for (uint64_t i : ids) {
      const Bytes k = KeyOf(i), v = ValueOf(i);
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bindings do not depend on the
      // lifetime of k and v.
      sqlite3_bind_blob(s, 1, k.data(), int(k.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 2, v.data(), int(v.size()), SQLITE_TRANSIENT);
      sqlite3_step(s);
      // A statement that has run must be reset before it can be bound and run again.
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
  }
  // A range query per seek: ascending "k >= ?" or descending "k <= ?" from the sought key.
  class Cur final : public Cursor {
   public:
    Cur(sqlite3* db, int table) : db_(db), t_("t" + std::to_string(table)) {}
    ~Cur() override { sqlite3_finalize(s_); }
    bool Seek(const Bytes& k, bool asc) override { return Query(k, asc); }
    bool Step() override { return sqlite3_step(s_) == SQLITE_ROW; }
    Bytes Key() override {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, 0));
      return Bytes(p, p + sqlite3_column_bytes(s_, 0));
    }
    size_t ValueSize() override { return size_t(sqlite3_column_bytes(s_, 1)); }

   private:
    // The direction is part of the SQL text, so each seek prepares a new statement, and that cost
    // is in the measured rate. SQLite compares blobs byte by byte, the order KeyOf is built for.
    // The closing Step moves to the first row and reports whether there is one.
    bool Query(const Bytes& k, bool asc) {
      // Drops the statement of the previous seek; on the first seek s_ is null, which
      // sqlite3_finalize accepts.
      sqlite3_finalize(s_);
      const std::string sql = "SELECT k, v FROM " + t_ +
                              (asc ? " WHERE k >= ? ORDER BY k" : " WHERE k <= ? ORDER BY k DESC");
      sqlite3_prepare_v2(db_, sql.c_str(), -1, &s_, nullptr);
      sqlite3_bind_blob(s_, 1, k.data(), int(k.size()), SQLITE_TRANSIENT);
      return Step();
    }
    sqlite3* db_;
    std::string t_;
    sqlite3_stmt* s_ = nullptr;
  };
  std::unique_ptr<Cursor> Open(int table) override { return std::make_unique<Cur>(db_, table); }

 private:
  void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3* db_ = nullptr;
};
#endif

// Rows per second of one run (the run answers how many rows it read).
double Rate(const std::function<size_t()>& run) {
  const auto t0 = std::chrono::steady_clock::now();
  const size_t n = run();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return s > 0 ? double(n) / s : 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? std::stoull(argv[1]) : 1000000;
  // Read after the argument, so the variable wins when both are given.
  if (const char* env = std::getenv("QV_BENCH_KEYS")) n = std::stoull(env);
  // The process id keeps runs at the same time apart; a folder left by an earlier process with the
  // same id is removed next.
  const fs::path base = fs::path(std::getenv("QV_BENCH_DIR") ? std::getenv("QV_BENCH_DIR")
                                                             : fs::temp_directory_path().string()) /
                        ("bench_scans_" + std::to_string(::getpid()));
  fs::remove_all(base);

  std::vector<uint64_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = i;
  std::vector<std::vector<uint64_t>> parts(kTables);
  // As 4096 is a multiple of 8, a bucket falls wholly into one table: bucket 9 goes to parts[1].
  // The merge therefore reads a whole bucket from one table, about 244 rows of 1,000,000, before
  // it moves to another. No key is in two tables.
  for (size_t i = 0; i < n; ++i) parts[i % kTables].push_back(i);
  // The fixed seed gives the same starts and buckets on every run with the same row count, and the
  // one Workload is shared by all engines.
  std::mt19937_64 rng(42);
  Workload w;
  for (int i = 0; i < 10000; ++i) w.starts.push_back(rng() % n);
  for (int i = 0; i < 200; ++i) w.buckets.push_back(rng() % kBuckets);

  const char* rowsNames[] = {"seek+10", "range asc", "range desc", "prefix", "merge 8"};
  std::map<std::string, std::vector<double>> results;

  {
    Typed q;
    fs::create_directories(base / "quarnel");
    q.Open(base / "quarnel");
    q.Load(0, all);
    for (int t = 0; t < kTables; ++t) q.Load(t + 1, parts[t]);
    // The rates stand in the order of rowsNames, since the printing loop matches them by index;
    // the peers' list below must keep that order too.
    results["quarnel"] = {Rate([&] { return q.SeekNext(w); }),
                          Rate([&] { return q.Range(w, true); }),
                          Rate([&] { return q.Range(w, false); }),
                          Rate([&] { return q.Prefix(w); }), Rate([&] { return q.Merge(); })};
    const double withDict = Rate([&] { return q.Dictionary(true).first; });
    const double plain = Rate([&] { return q.Dictionary(false).first; });
    std::printf(
        "InsertDictionary of 100000 entries with removal: %.0f entries/s; plain inserts "
        "%.0f/s (ratio %.2f)\n",
        withDict, plain, plain > 0 ? withDict / plain : 0);
  }
  std::vector<std::unique_ptr<Peer>> peers;
#ifdef QV_HAVE_LMDB
  peers.push_back(std::make_unique<Lmdb>());
#endif
#ifdef QV_HAVE_LEVELDB
  peers.push_back(
      std::make_unique<Lsm<leveldb::DB, leveldb::Options, leveldb::ReadOptions,
                           leveldb::WriteOptions, leveldb::WriteBatch, leveldb::Slice>>("leveldb"));
#endif
#ifdef QV_HAVE_ROCKSDB
  peers.push_back(
      std::make_unique<Lsm<rocksdb::DB, rocksdb::Options, rocksdb::ReadOptions,
                           rocksdb::WriteOptions, rocksdb::WriteBatch, rocksdb::Slice>>("rocksdb"));
#endif
#ifdef QV_HAVE_SQLITE
  peers.push_back(std::make_unique<Sqlite>());
#endif
  for (auto& p : peers) {
    fs::create_directories(base / p->Name());
    p->Open(base / p->Name());
    // Loading stays outside Rate, so only the reads are timed.
    p->Load(0, all);
    for (int t = 0; t < kTables; ++t) p->Load(t + 1, parts[t]);
    results[p->Name()] = {Rate([&] { return SeekNext(*p, w); }),
                          Rate([&] { return Range(*p, w, true); }),
                          Rate([&] { return Range(*p, w, false); }),
                          Rate([&] { return Prefix(*p, w); }), Rate([&] { return Merge(*p); })};
  }
  // Closes the peers' databases before their folder is removed at the end.
  peers.clear();

  std::printf("%zu rows; rows/s (values read)\n%-12s", n, "");
  // The map iterates in name order here and in the rows below, which keeps the headers over their
  // columns.
  for (auto& [name, r] : results) std::printf("%12s", name.c_str());
  std::printf("%14s\n", "vs best peer");
  for (int i = 0; i < 5; ++i) {
    std::printf("%-12s", rowsNames[i]);
    double best = 0;
    for (auto& [name, r] : results) {
      std::printf("%12.0f", r[i]);
      if (name != "quarnel") best = std::max(best, r[i]);
    }
    // With no peer built in, best stays 0 and the ratio column is left blank.
    if (best > 0) std::printf("%14.2f", results["quarnel"][i] / best);
    std::printf("\n");
  }
  fs::remove_all(base);
  return 0;
}
