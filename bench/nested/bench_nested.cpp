// Nested tables side by side: P parents with C rows each, on the table trie (the rows
// in nested table 0 of each parent's key, on the file storage), on SQLite (one
// WITHOUT ROWID table keyed (parent, child), WAL, synchronous=FULL) and on LMDB (keys
// parent key + child key, default sync). Parent keys are 8 random bytes, child keys
// 8-byte big-endian, values 100 incompressible bytes; one durable commit per parent.
// Every read folds the bytes it got into a checksum, checked against the expected one,
// so each engine touches what it reads. Prints ops/s per engine, bytes on disk, and
// the trie's ratio to the best peer.
//
//   bench_nested [parents [rows]]   (default 10000 x 100; QV_BENCH_PARENTS and
//                                    QV_BENCH_NESTED_ROWS override too)
//   QV_BENCH_DIR=folder             where the databases go (default: the temp folder)
//   QV_BENCH_ONLY=a,b               run only these engines (e.g. quarnel,sqlite)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "PeerSupport.h"
#include "VessaTrie/NestedTables/NestedTable.h"
#include "VessaTrie/OTrie.h"
#include "support/engine/FileTrie.h"

namespace fs = std::filesystem;
using quarnel::Bytes;
using quarnel::NBytes;
using qvbench::BytesOnDisk;
using qvbench::Fold;
using qvbench::Seconds;

namespace {

constexpr size_t kValueSize = 100;
constexpr size_t kKeySize = 8;
constexpr size_t kMaxProbes = 200000;

// Everything the engines write and read: the same keys and values for all of them.
struct Workload {
  size_t parents = 0, rows = 0;
  std::vector<Bytes> parentKeys;  // in insertion order
  std::vector<Bytes> childKeys;   // the same for every parent
  struct Probe {
    uint32_t parent, child;
  };
  std::vector<Probe> probes;
  uint64_t probeSum = 0, scanSum = 0;

  // The value of row `child` of parent number `parent`.
  void Value(size_t parent, size_t child, uint8_t* out) const {
    uint64_t s = (uint64_t(parent) * rows + child) * 7919 + 1;
    for (size_t at = 0; at < kValueSize; at += 8) {
      const uint64_t r = qvbench::SplitMix(s);
      std::memcpy(out + at, &r, std::min<size_t>(8, kValueSize - at));
    }
  }
  Bytes Value(size_t parent, size_t child) const {
    Bytes v(kValueSize);
    Value(parent, child, v.data());
    return v;
  }

  Workload(size_t p, size_t c) : parents(p), rows(c), parentKeys(p, Bytes(kKeySize)) {
    uint64_t s = 42;
    for (auto& k : parentKeys) {
      const uint64_t r = qvbench::SplitMix(s);
      std::memcpy(k.data(), &r, kKeySize);
    }
    std::sort(parentKeys.begin(), parentKeys.end());
    parentKeys.erase(std::unique(parentKeys.begin(), parentKeys.end()), parentKeys.end());
    if (parentKeys.size() != p) throw std::runtime_error("parent keys collide");
    std::shuffle(parentKeys.begin(), parentKeys.end(), std::mt19937_64(1));
    for (size_t j = 0; j < c; ++j) {
      Bytes k(kKeySize);
      for (size_t b = 0; b < kKeySize; ++b) k[b] = uint8_t(uint64_t(j) >> (56 - 8 * b));
      childKeys.push_back(k);
    }
    std::mt19937_64 rng(7);
    const size_t n = std::min(p * c, kMaxProbes);
    for (size_t i = 0; i < n; ++i) probes.push_back({uint32_t(rng() % p), uint32_t(rng() % c)});
    for (const auto& q : probes) probeSum += Fold(Value(q.parent, q.child));
    for (size_t i = 0; i < p; ++i)
      for (size_t j = 0; j < c; ++j) scanSum += Fold(childKeys[j]) + Fold(Value(i, j));
  }
};

struct Read {
  uint64_t rows = 0, sum = 0;
};

// ---- the engines ------------------------------------------------------------------

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string Name() const = 0;
  virtual void Open(const fs::path& dir, const Workload& w) = 0;
  virtual void Close() = 0;
  // The rows of parent number `parent` in one durable commit.
  virtual void InsertParent(size_t parent) = 0;
  // Reads the value of every probe: in the writer's view on the writing thread, else in
  // the committed view (called on another thread).
  virtual Read Get(bool writersView) = 0;
  // Every nested row, child key and value, in the committed view.
  virtual Read Scan() = 0;
};

// The trie: each parent key's value holds the root slot of its nested table 0.
class QuarnelEngine final : public Engine {
 public:
  std::string Name() const override { return "quarnel"; }
  void Open(const fs::path& dir, const Workload& w) override {
    w_ = &w;
    master_ = quarnel::test::OpenFileTrie((dir / "1").string());
  }
  void Close() override {
    if (master_) master_->Dispose();
    master_.reset();
  }
  void InsertParent(size_t parent) override {
    const auto table = master_->GetTable(w_->parentKeys[parent], 0, true);
    NBytes v = Bytes(kValueSize);
    for (size_t j = 0; j < w_->rows; ++j) {
      w_->Value(parent, j, v->data());
      table->Insert(w_->childKeys[j], v);
    }
    master_->Commit();
    table->CloseTable();
  }
  // The view follows the thread: the master's nested writer reads its own view.
  Read Get(bool) override {
    Read r;
    for (const auto& q : w_->probes) {
      const auto table = master_->GetTable(w_->parentKeys[q.parent], 0, false);
      const NBytes v = table->Select(w_->childKeys[q.child]).Value();
      if (v) ++r.rows, r.sum += Fold(*v);
      table->CloseTable();
    }
    return r;
  }
  Read Scan() override {
    Read r;
    for (auto& parent :
         master_->IterateForward(quarnel::TrieView::Committed(), quarnel::ValuesLoading::Lazy)) {
      const auto table = master_->GetTable(*parent.Key, 0, false);
      table->ValuesLazyLoadingIsOn = false;
      for (auto& row : table->SelectForward()) {
        const NBytes v = row.Value();
        ++r.rows;
        r.sum += Fold(*row.Key()) + (v ? Fold(*v) : 0);
      }
      table->CloseTable();
    }
    return r;
  }

 private:
  const Workload* w_ = nullptr;
  std::shared_ptr<quarnel::OTrie> master_;
};

#ifdef QV_HAVE_LMDB
// One database; a row's key is its parent key followed by its child key.
class LmdbEngine final : public Engine {
 public:
  std::string Name() const override { return "lmdb"; }
  void Open(const fs::path& dir, const Workload& w) override {
    w_ = &w;
    env_ = qvbench::LmdbOpen(dir, size_t{64} << 30);
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn));
    Check(mdb_dbi_open(txn, nullptr, 0, &dbi_));
    Check(mdb_txn_commit(txn));
  }
  void Close() override {
    if (env_) mdb_env_close(env_);
    env_ = nullptr;
  }
  void InsertParent(size_t parent) override {
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn));
    uint8_t k[2 * kKeySize], v[kValueSize];
    for (size_t j = 0; j < w_->rows; ++j) {
      RowKey(parent, j, k);
      w_->Value(parent, j, v);
      MDB_val key{sizeof k, k}, val{kValueSize, v};
      Check(mdb_put(txn, dbi_, &key, &val, 0));
    }
    Check(mdb_txn_commit(txn));
  }
  // The writer's view is a write transaction's, left without changes.
  Read Get(bool writersView) override {
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, writersView ? 0 : MDB_RDONLY, &txn));
    Read r;
    uint8_t k[2 * kKeySize];
    for (const auto& q : w_->probes) {
      RowKey(q.parent, q.child, k);
      MDB_val key{sizeof k, k}, val;
      if (mdb_get(txn, dbi_, &key, &val) == 0)
        ++r.rows, r.sum += Fold(static_cast<const uint8_t*>(val.mv_data), val.mv_size);
    }
    mdb_txn_abort(txn);
    return r;
  }
  Read Scan() override {
    MDB_txn* txn;
    Check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn));
    MDB_cursor* cur;
    Check(mdb_cursor_open(txn, dbi_, &cur));
    MDB_val key, val;
    Read r;
    for (int rc = mdb_cursor_get(cur, &key, &val, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) {
      ++r.rows;
      r.sum += Fold(static_cast<const uint8_t*>(key.mv_data) + kKeySize, key.mv_size - kKeySize) +
               Fold(static_cast<const uint8_t*>(val.mv_data), val.mv_size);
    }
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    return r;
  }

 private:
  static void Check(int rc) { qvbench::LmdbCheck(rc); }
  void RowKey(size_t parent, size_t child, uint8_t* out) const {
    std::memcpy(out, w_->parentKeys[parent].data(), kKeySize);
    std::memcpy(out + kKeySize, w_->childKeys[child].data(), kKeySize);
  }
  const Workload* w_ = nullptr;
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
};
#endif

#ifdef QV_HAVE_SQLITE
// One WITHOUT ROWID table keyed (parent, child); the committed view reads through a
// second connection, the writer's view inside a write transaction of the writing one.
class SqliteEngine final : public Engine {
 public:
  std::string Name() const override { return "sqlite"; }
  void Open(const fs::path& dir, const Workload& w) override {
    w_ = &w;
    const std::string file = (dir / "t.db").string();
    db_ = qvbench::SqliteOpenWal(file);
    Exec(db_,
         "CREATE TABLE IF NOT EXISTS t(p BLOB, c BLOB, v BLOB, PRIMARY KEY(p, c)) WITHOUT ROWID");
    Check(db_, sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO t(p, c, v) VALUES(?, ?, ?)", -1,
                                  &insert_, nullptr));
    Check(db_, sqlite3_prepare_v2(db_, kSelect, -1, &writerSelect_, nullptr));
    Check(reader_, sqlite3_open(file.c_str(), &reader_));
    Check(reader_, sqlite3_prepare_v2(reader_, kSelect, -1, &readerSelect_, nullptr));
  }
  void Close() override {
    for (sqlite3_stmt* s : {insert_, writerSelect_, readerSelect_}) sqlite3_finalize(s);
    insert_ = writerSelect_ = readerSelect_ = nullptr;
    for (sqlite3* d : {reader_, db_})
      if (d) sqlite3_close(d);
    reader_ = db_ = nullptr;
  }
  void InsertParent(size_t parent) override {
    Exec(db_, "BEGIN");
    uint8_t v[kValueSize];
    const Bytes& p = w_->parentKeys[parent];
    for (size_t j = 0; j < w_->rows; ++j) {
      w_->Value(parent, j, v);
      const Bytes& c = w_->childKeys[j];
      sqlite3_bind_blob(insert_, 1, p.data(), int(p.size()), SQLITE_STATIC);
      sqlite3_bind_blob(insert_, 2, c.data(), int(c.size()), SQLITE_STATIC);
      sqlite3_bind_blob(insert_, 3, v, int(kValueSize), SQLITE_STATIC);
      if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
      sqlite3_reset(insert_);
    }
    Exec(db_, "COMMIT");
  }
  Read Get(bool writersView) override {
    sqlite3* d = writersView ? db_ : reader_;
    sqlite3_stmt* s = writersView ? writerSelect_ : readerSelect_;
    Exec(d, writersView ? "BEGIN IMMEDIATE" : "BEGIN");
    Read r;
    for (const auto& q : w_->probes) {
      const Bytes& p = w_->parentKeys[q.parent];
      const Bytes& c = w_->childKeys[q.child];
      sqlite3_bind_blob(s, 1, p.data(), int(p.size()), SQLITE_STATIC);
      sqlite3_bind_blob(s, 2, c.data(), int(c.size()), SQLITE_STATIC);
      if (sqlite3_step(s) == SQLITE_ROW) {
        ++r.rows;
        r.sum += Fold(static_cast<const uint8_t*>(sqlite3_column_blob(s, 0)),
                      size_t(sqlite3_column_bytes(s, 0)));
      }
      sqlite3_reset(s);
    }
    Exec(d, "COMMIT");
    return r;
  }
  Read Scan() override {
    sqlite3_stmt* s;
    Check(reader_,
          sqlite3_prepare_v2(reader_, "SELECT c, v FROM t ORDER BY p, c", -1, &s, nullptr));
    Read r;
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++r.rows;
      r.sum += Fold(static_cast<const uint8_t*>(sqlite3_column_blob(s, 0)),
                    size_t(sqlite3_column_bytes(s, 0))) +
               Fold(static_cast<const uint8_t*>(sqlite3_column_blob(s, 1)),
                    size_t(sqlite3_column_bytes(s, 1)));
    }
    sqlite3_finalize(s);
    return r;
  }

 private:
  static constexpr const char* kSelect = "SELECT v FROM t WHERE p = ? AND c = ?";
  static void Check(sqlite3* d, int rc) { qvbench::SqliteCheck(d, rc); }
  static void Exec(sqlite3* d, const char* sql) { qvbench::SqliteExec(d, sql); }
  const Workload* w_ = nullptr;
  sqlite3* db_ = nullptr;
  sqlite3* reader_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* writerSelect_ = nullptr;
  sqlite3_stmt* readerSelect_ = nullptr;
};
#endif

// ---- the workload -------------------------------------------------------------------

using qvbench::Figure;

// Runs `f` on a thread of its own: a reader, never the writer.
template <class F>
auto OnReader(F f) {
  decltype(f()) result{};
  std::exception_ptr error;
  std::thread t([&] {
    try {
      result = f();
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
  return result;
}

enum { kInsert, kInsertBytes, kGetWriter, kGetCommitted, kScan };

void RunEngine(Engine& e, const Workload& w, const fs::path& base, std::vector<Figure>& figures) {
  const std::string name = e.Name();
  auto check = [&](const Read& got, uint64_t rows, uint64_t sum, const char* what) {
    if (got.rows != rows || got.sum != sum) {
      throw std::runtime_error(name + ": " + what + " read " + std::to_string(got.rows) + " of " +
                               std::to_string(rows) + " rows" +
                               (got.sum != sum ? ", wrong bytes" : ""));
    }
  };
  const fs::path dir = base / name;
  fs::create_directories(dir);
  e.Open(dir, w);
  const size_t total = w.parents * w.rows;
  const double inserting = Seconds([&] {
    for (size_t i = 0; i < w.parents; ++i) e.InsertParent(i);
  });
  figures[kInsert].values[name] = total / inserting;
  figures[kInsertBytes].values[name] = double(BytesOnDisk(dir));

  const size_t probes = w.probes.size();
  Read got;
  e.Get(true);  // warm
  figures[kGetWriter].values[name] = probes / Seconds([&] { got = e.Get(true); });
  check(got, probes, w.probeSum, "writer's view gets");
  figures[kGetCommitted].values[name] =
      probes / Seconds([&] { got = OnReader([&] { return e.Get(false); }); });
  check(got, probes, w.probeSum, "committed view gets");
  figures[kScan].values[name] = total / Seconds([&] { got = OnReader([&] { return e.Scan(); }); });
  check(got, total, w.scanSum, "scan");
  e.Close();
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t parents = qvbench::Setting(argc, argv, 1, "QV_BENCH_PARENTS", 10000);
  const size_t rows = qvbench::Setting(argc, argv, 2, "QV_BENCH_NESTED_ROWS", 100);
  if (parents == 0 || rows == 0) {
    std::fprintf(stderr, "bench_nested: parents and rows must be at least 1\n");
    return 2;
  }
  const fs::path base = qvbench::RunFolder("bench_nested");

  std::vector<std::unique_ptr<Engine>> engines;
  engines.push_back(std::make_unique<QuarnelEngine>());
#ifdef QV_HAVE_SQLITE
  engines.push_back(std::make_unique<SqliteEngine>());
#else
  std::printf("SQLite not found (libsqlite3-dev): skipped\n");
#endif
#ifdef QV_HAVE_LMDB
  engines.push_back(std::make_unique<LmdbEngine>());
#else
  std::printf("LMDB not found (liblmdb-dev): skipped\n");
#endif

  const Workload w(parents, rows);
  std::vector<Figure> figures = {
      {std::to_string(parents) + " parents x " + std::to_string(rows) +
           " rows, durable commit each (rows/s)",
       qvbench::Kind::Rate,
       {},
       {}},
      {"  bytes on disk after them", qvbench::Kind::Bytes, {}, {}},
      {"point gets, writer's view (ops/s)", qvbench::Kind::Rate, {}, {}},
      {"point gets, committed view (ops/s)", qvbench::Kind::Rate, {}, {}},
      {"full nested scan, committed view (rows/s)", qvbench::Kind::Rate, {}, {}},
  };
  std::printf("parents: %zu, rows each: %zu, values: %zu bytes, point gets: %zu, in %s\n", parents,
              rows, kValueSize, w.probes.size(), base.c_str());
  std::vector<std::string> ran;
  for (auto& e : engines) {
    if (!qvbench::Wanted(e->Name())) continue;
    std::printf("running %s ...\n", e->Name().c_str());
    std::fflush(stdout);
    try {
      RunEngine(*e, w, base, figures);
      ran.push_back(e->Name());
    } catch (const std::exception& ex) {
      std::printf("  %s failed: %s (left out of the table)\n", e->Name().c_str(), ex.what());
      for (auto& f : figures) f.values.erase(e->Name());
      e->Close();
    }
  }
  fs::remove_all(base);

  qvbench::PrintFigures("nested tables", 56, ran, figures, {"quarnel"}, "quarnel");
  std::printf("(ratio: quarnel / best peer; above 1 is better for ops/s, below 1 for bytes)\n");
  return 0;
}
