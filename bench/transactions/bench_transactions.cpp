// Durable commits of transactions: one table and two tables per commit (two keys written in
// each table), and commits of 1, 4 and 8 threads on disjoint tables, beside the device floor
// (pwrite + fdatasync), SQLite (WAL, synchronous=FULL, one writer at a time) and LMDB (one
// write transaction at a time, a named database per table) where they are installed. Prints
// commits/s, device syncs per commit (fsync/fdatasync calls counted by interposing them in
// this program) and p50/p99 latency, then the target ratios.
//
// Each engine thread keeps one transaction and commits it again and again (a transaction stays
// usable after Commit), so table opening is not measured. The folder is QV_BENCH_DIR, else
// bench_transactions_data beside this program (keep it off tmpfs, where syncs cost nothing);
// it is removed at the end. QV_BENCH_COMMITS sets the commits per run (default 300).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Engine/EngineAccess.h"
#include "Transactions/TransactionImpl.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelEngine.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif
#ifdef QV_HAVE_LMDB
#include <lmdb.h>
#endif

namespace {

std::atomic<uint64_t> g_syncs{0};

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fdatasync(int fd) {
  static auto real = Next<int (*)(int)>("fdatasync");
  ++g_syncs;
  return real(fd);
}
extern "C" int fsync(int fd) {
  static auto real = Next<int (*)(int)>("fsync");
  ++g_syncs;
  return real(fd);
}

namespace {

using Clock = std::chrono::steady_clock;

int Commits() {
  const char* n = std::getenv("QV_BENCH_COMMITS");
  return n ? std::max(10, std::atoi(n)) : 300;
}

std::filesystem::path BaseFolder() {
  if (const char* base = std::getenv("QV_BENCH_DIR")) return base;
  return std::filesystem::canonical("/proc/self/exe").parent_path() / "bench_transactions_data";
}

std::filesystem::path Folder(const std::string& name) {
  auto dir = BaseFolder() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

struct Result {
  double commitsPerSecond = 0, syncsPerCommit = 0, p50 = 0, p99 = 0;
};

// Runs `threads` threads, each calling commit(thread, i) `commits` times.
Result Measure(int threads, int commits, const std::function<void(int, int)>& commit) {
  std::vector<std::vector<double>> micros(static_cast<size_t>(threads));
  const uint64_t syncsBefore = g_syncs.load();
  const auto t0 = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto& mine = micros[static_cast<size_t>(t)];
      mine.reserve(static_cast<size_t>(commits));
      for (int i = 0; i < commits; ++i) {
        const auto a = Clock::now();
        commit(t, i);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
      }
    });
  }
  for (auto& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<double> all;
  for (auto& m : micros) all.insert(all.end(), m.begin(), m.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.commitsPerSecond = static_cast<double>(all.size()) / seconds;
  r.syncsPerCommit =
      static_cast<double>(g_syncs.load() - syncsBefore) / static_cast<double>(all.size());
  r.p50 = all[all.size() / 2];
  r.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return r;
}

void Print(const std::string& name, const Result& r) {
  std::printf("%-44s %10.0f %12.1f %10.0f %10.0f\n", name.c_str(), r.commitsPerSecond,
              r.syncsPerCommit, r.p50, r.p99);
}

quarnel::Bytes Value(int i) {
  const std::string s = std::to_string(i);
  return quarnel::Bytes(s.begin(), s.end());
}
const quarnel::Bytes kBal{'b', 'a', 'l'}, kSeq{'s', 'e', 'q'};

// ---- the engine

Result Engine(int threads, int tablesPerCommit, int commits) {
  auto dir = Folder("quarnel");
  quarnel::QuarnelConfiguration c;
  c.QuarnelDataFolderName = dir.string();
  auto engine = quarnel::EngineAccess::Open(c, {});
  std::vector<std::unique_ptr<quarnel::Transaction>> transactions(static_cast<size_t>(threads));
  auto table = [](int t, int k) { return "t" + std::to_string(t) + "_" + std::to_string(k); };
  // Each thread's transaction is made on that thread: it belongs to it.
  Result r = Measure(threads, commits, [&](int t, int i) {
    auto& tr = transactions[static_cast<size_t>(t)];
    if (!tr) {
      tr = std::make_unique<quarnel::Transaction>(engine->GetTransaction());
      std::vector<std::string> names;
      for (int k = 0; k < tablesPerCommit; ++k) names.push_back(table(t, k));
      tr->SynchronizeTables(names);
    }
    auto& impl = quarnel::TransactionAccess::Of(*tr);
    for (int k = 0; k < tablesPerCommit; ++k) {
      auto trie = impl.GetWriteTableFromBuffer(table(t, k));
      trie->Add(kBal, Value(i));
      trie->Add(kSeq, Value(i));
    }
    tr->Commit();
    if (i == commits - 1) tr.reset();  // disposed on its own thread
  });
  return r;
}

Result Floor(int commits) {
  auto dir = Folder("floor");
  const int fd = ::open((dir / "floor").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("open");
  std::vector<uint8_t> bytes(64, 3);
  off_t end = 0;
  Result r = Measure(1, commits, [&](int, int) {
    if (::pwrite(fd, bytes.data(), bytes.size(), end) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("pwrite");
    }
    end += static_cast<off_t>(bytes.size());
    if (fdatasync(fd) != 0) throw std::runtime_error("fdatasync");
  });
  ::close(fd);
  return r;
}

#ifdef QV_HAVE_SQLITE
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "sqlite error";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

Result Sqlite(int tablesPerCommit, int commits) {
  auto dir = Folder("sqlite");
  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "db.sqlite").c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  std::vector<sqlite3_stmt*> upserts;
  for (int k = 0; k < tablesPerCommit; ++k) {
    const std::string t = "t" + std::to_string(k);
    Exec(db, ("CREATE TABLE " + t + "(k BLOB PRIMARY KEY, v BLOB)").c_str());
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, ("INSERT OR REPLACE INTO " + t + " VALUES(?1, ?2)").c_str(), -1, &s,
                       nullptr);
    upserts.push_back(s);
  }
  Result r = Measure(1, commits, [&](int, int i) {
    const quarnel::Bytes v = Value(i);
    Exec(db, "BEGIN");
    for (sqlite3_stmt* s : upserts) {
      for (const auto* key : {&kBal, &kSeq}) {
        sqlite3_bind_blob(s, 1, key->data(), static_cast<int>(key->size()), SQLITE_STATIC);
        sqlite3_bind_blob(s, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        sqlite3_step(s);
        sqlite3_reset(s);
      }
    }
    Exec(db, "COMMIT");
  });
  for (sqlite3_stmt* s : upserts) sqlite3_finalize(s);
  sqlite3_close(db);
  return r;
}
#endif

#ifdef QV_HAVE_LMDB
void Check(int rc) {
  if (rc != MDB_SUCCESS) throw std::runtime_error(mdb_strerror(rc));
}

Result Lmdb(int tablesPerCommit, int commits) {
  auto dir = Folder("lmdb");
  MDB_env* env = nullptr;
  Check(mdb_env_create(&env));
  Check(mdb_env_set_maxdbs(env, 16));
  Check(mdb_env_set_mapsize(env, size_t{1} << 30));
  Check(mdb_env_open(env, dir.c_str(), 0, 0644));
  std::vector<MDB_dbi> dbis;
  {
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env, nullptr, 0, &txn));
    for (int k = 0; k < tablesPerCommit; ++k) {
      MDB_dbi dbi;
      Check(mdb_dbi_open(txn, ("t" + std::to_string(k)).c_str(), MDB_CREATE, &dbi));
      dbis.push_back(dbi);
    }
    Check(mdb_txn_commit(txn));
  }
  Result r = Measure(1, commits, [&](int, int i) {
    quarnel::Bytes v = Value(i);
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env, nullptr, 0, &txn));
    for (MDB_dbi dbi : dbis) {
      for (const auto* key : {&kBal, &kSeq}) {
        MDB_val k{key->size(), const_cast<uint8_t*>(key->data())};
        MDB_val d{v.size(), v.data()};
        Check(mdb_put(txn, dbi, &k, &d, 0));
      }
    }
    Check(mdb_txn_commit(txn));
  });
  mdb_env_close(env);
  return r;
}
#endif

}  // namespace

int main() {
  const int n = Commits();
  std::printf("%-44s %10s %12s %10s %10s\n", "durable commits", "commits/s", "syncs/commit",
              "p50 us", "p99 us");
  const Result floor = Floor(n);
  Print("device floor (pwrite + fdatasync)", floor);
  const Result one = Engine(1, 1, n);
  Print("quarnel, one table", one);
  const Result two = Engine(1, 2, n);
  Print("quarnel, two tables (journal)", two);
  double sqliteOne = 0;
#ifdef QV_HAVE_SQLITE
  const Result s1 = Sqlite(1, n);
  sqliteOne = s1.commitsPerSecond;
  Print("sqlite WAL synchronous=FULL, one table", s1);
  Print("sqlite WAL synchronous=FULL, two tables", Sqlite(2, n));
#else
  std::printf("sqlite: not installed, skipped\n");
#endif
#ifdef QV_HAVE_LMDB
  Print("lmdb, one named database", Lmdb(1, n));
  Print("lmdb, two named databases", Lmdb(2, n));
#else
  std::printf("lmdb: not installed, skipped\n");
#endif
  Result eight;
  for (int threads : {1, 4, 8}) {
    const Result r = Engine(threads, 1, std::max(10, n / threads));
    if (threads == 8) eight = r;
    Print("quarnel, " + std::to_string(threads) + " threads, disjoint tables", r);
  }
  const double target = 0.9 * floor.commitsPerSecond / std::max(1.0, one.syncsPerCommit);
  std::printf("\none writer / (0.9 x floor / syncs per commit): %.2f (target >= 1)\n",
              one.commitsPerSecond / target);
  if (sqliteOne > 0) {
    std::printf("8 writers on disjoint tables / sqlite one writer: %.2f (target >= 1)\n",
                eight.commitsPerSecond / sqliteOne);
  }
  std::filesystem::remove_all(BaseFolder());
  return 0;
}
