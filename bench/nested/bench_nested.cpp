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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VessaTrie/NestedTables/NestedTable.h"
#include "VessaTrie/OTrie.h"
#include "support/engine/FileTrie.h"

#ifdef QV_HAVE_LMDB
#include <lmdb.h>
#endif
#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace fs = std::filesystem;
using quarnel::Bytes;
using quarnel::NBytes;

namespace {

constexpr size_t kValueSize = 100;
constexpr size_t kKeySize = 8;
constexpr size_t kMaxProbes = 200000;

uint64_t Mix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A hash of one piece of bytes read; pieces are summed, so the order rows arrive in
// does not matter, only that every byte was read.
uint64_t Fold(const uint8_t* p, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull ^ n;
  size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    uint64_t w;
    std::memcpy(&w, p + at, 8);
    h = (h ^ w) * 0x100000001B3ull;
  }
  for (; at < n; ++at) h = (h ^ p[at]) * 0x100000001B3ull;
  return h ^ (h >> 29);
}
uint64_t Fold(const Bytes& b) { return Fold(b.data(), b.size()); }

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
      const uint64_t r = Mix(s);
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
      const uint64_t r = Mix(s);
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
  static void Check(int rc) {
    if (rc != 0) throw std::runtime_error(std::string("lmdb: ") + mdb_strerror(rc));
  }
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
    Check(db_, sqlite3_open(file.c_str(), &db_));
    Exec(db_, "PRAGMA journal_mode=WAL");
    Exec(db_, "PRAGMA synchronous=FULL");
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
  static void Check(sqlite3* d, int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(d));
  }
  static void Exec(sqlite3* d, const char* sql) {
    Check(d, sqlite3_exec(d, sql, nullptr, nullptr, nullptr));
  }
  const Workload* w_ = nullptr;
  sqlite3* db_ = nullptr;
  sqlite3* reader_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* writerSelect_ = nullptr;
  sqlite3_stmt* readerSelect_ = nullptr;
};
#endif

// ---- the workload -------------------------------------------------------------------

struct Figure {
  std::string name;
  bool bytes;                            // lower is better
  std::map<std::string, double> values;  // engine -> figure
};

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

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

size_t Setting(int argc, char** argv, int arg, const char* env, size_t fallback) {
  if (argc > arg) return std::stoull(argv[arg]);
  if (const char* v = std::getenv(env)) return std::stoull(v);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t parents = Setting(argc, argv, 1, "QV_BENCH_PARENTS", 10000);
  const size_t rows = Setting(argc, argv, 2, "QV_BENCH_NESTED_ROWS", 100);
  if (parents == 0 || rows == 0) {
    std::fprintf(stderr, "bench_nested: parents and rows must be at least 1\n");
    return 2;
  }
  const char* dirEnv = std::getenv("QV_BENCH_DIR");
  const fs::path base = fs::path(dirEnv ? dirEnv : fs::temp_directory_path().string()) /
                        ("bench_nested_" + std::to_string(::getpid()));
  fs::create_directories(base);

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
       false,
       {}},
      {"  bytes on disk after them", true, {}},
      {"point gets, writer's view (ops/s)", false, {}},
      {"point gets, committed view (ops/s)", false, {}},
      {"full nested scan, committed view (rows/s)", false, {}},
  };
  std::printf("parents: %zu, rows each: %zu, values: %zu bytes, point gets: %zu, in %s\n", parents,
              rows, kValueSize, w.probes.size(), base.c_str());
  std::vector<std::string> ran;
  const std::string only = std::getenv("QV_BENCH_ONLY") ? std::getenv("QV_BENCH_ONLY") : "";
  for (auto& e : engines) {
    if (!only.empty() && ("," + only + ",").find("," + e->Name() + ",") == std::string::npos)
      continue;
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

  std::printf("\n%-56s", "nested tables");
  for (const auto& name : ran) std::printf("%11s", name.c_str());
  std::printf("%13s\n", "vs best peer");
  for (const Figure& f : figures) {
    std::printf("%-56s", f.name.c_str());
    double best = 0;
    for (const auto& name : ran) {
      const auto it = f.values.find(name);
      std::printf("%11s", it == f.values.end() ? "-" : Human(it->second, f.bytes).c_str());
      if (name == "quarnel" || it == f.values.end()) continue;
      if (best == 0 || (f.bytes ? it->second < best : it->second > best)) best = it->second;
    }
    const auto q = f.values.find("quarnel");
    if (best > 0 && q != f.values.end()) std::printf("%12.2fx", q->second / best);
    std::printf("\n");
  }
  std::printf("(ratio: quarnel / best peer; above 1 is better for ops/s, below 1 for bytes)\n");
  return 0;
}
