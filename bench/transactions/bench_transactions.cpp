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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Engine/EngineAccess.h"
#include "PeerSupport.h"
#include "Transactions/TransactionImpl.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelEngine.h"

namespace {

using qvbench::Clock;

int Commits() {
  const char* n = std::getenv("QV_BENCH_COMMITS");
  return n ? std::max(10, std::atoi(n)) : 300;
}

std::filesystem::path BaseFolder() {
  return qvbench::FolderBesideProgram("bench_transactions_data");
}

std::filesystem::path Folder(const std::string& name) {
  return qvbench::FreshFolder(BaseFolder(), name);
}

struct Result {
  double commitsPerSecond = 0, syncsPerCommit = 0, p50 = 0, p99 = 0;
};

// Runs `threads` threads, each calling commit(thread, i) `commits` times.
Result Measure(int threads, int commits, const std::function<void(int, int)>& commit) {
  std::vector<std::vector<double>> micros(static_cast<size_t>(threads));
  const uint64_t syncsBefore = qvbench::DeviceSyncs();
  const double seconds = qvbench::OnThreads(threads, [&](int t) {
    auto& mine = micros[static_cast<size_t>(t)];
    mine.reserve(static_cast<size_t>(commits));
    for (int i = 0; i < commits; ++i) {
      const auto a = Clock::now();
      commit(t, i);
      mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
  });
  std::vector<double> all;
  for (auto& m : micros) all.insert(all.end(), m.begin(), m.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.commitsPerSecond = static_cast<double>(all.size()) / seconds;
  r.syncsPerCommit =
      static_cast<double>(qvbench::DeviceSyncs() - syncsBefore) / static_cast<double>(all.size());
  r.p50 = qvbench::Percentile(all, 50);
  r.p99 = qvbench::Percentile(all, 99);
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
  qvbench::SyncFloor floor(Folder("floor") / "floor", 64);
  return Measure(1, commits, [&](int, int) { floor.Commit(); });
}

#ifdef QV_HAVE_SQLITE
using qvbench::SqliteExec;

Result Sqlite(int tablesPerCommit, int commits) {
  sqlite3* db = qvbench::SqliteOpenWal(Folder("sqlite") / "db.sqlite");
  std::vector<sqlite3_stmt*> upserts;
  for (int k = 0; k < tablesPerCommit; ++k) {
    const std::string t = "t" + std::to_string(k);
    SqliteExec(db, ("CREATE TABLE " + t + "(k BLOB PRIMARY KEY, v BLOB)").c_str());
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, ("INSERT OR REPLACE INTO " + t + " VALUES(?1, ?2)").c_str(), -1, &s,
                       nullptr);
    upserts.push_back(s);
  }
  Result r = Measure(1, commits, [&](int, int i) {
    const quarnel::Bytes v = Value(i);
    SqliteExec(db, "BEGIN");
    for (sqlite3_stmt* s : upserts) {
      for (const auto* key : {&kBal, &kSeq}) {
        sqlite3_bind_blob(s, 1, key->data(), static_cast<int>(key->size()), SQLITE_STATIC);
        sqlite3_bind_blob(s, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        sqlite3_step(s);
        sqlite3_reset(s);
      }
    }
    SqliteExec(db, "COMMIT");
  });
  for (sqlite3_stmt* s : upserts) sqlite3_finalize(s);
  sqlite3_close(db);
  return r;
}
#endif

#ifdef QV_HAVE_LMDB
using qvbench::LmdbCheck;

Result Lmdb(int tablesPerCommit, int commits) {
  MDB_env* env = qvbench::LmdbOpen(Folder("lmdb"), size_t{1} << 30, 16);
  std::vector<MDB_dbi> dbis;
  {
    MDB_txn* txn = nullptr;
    LmdbCheck(mdb_txn_begin(env, nullptr, 0, &txn));
    for (int k = 0; k < tablesPerCommit; ++k) {
      MDB_dbi dbi;
      LmdbCheck(mdb_dbi_open(txn, ("t" + std::to_string(k)).c_str(), MDB_CREATE, &dbi));
      dbis.push_back(dbi);
    }
    LmdbCheck(mdb_txn_commit(txn));
  }
  Result r = Measure(1, commits, [&](int, int i) {
    quarnel::Bytes v = Value(i);
    MDB_txn* txn = nullptr;
    LmdbCheck(mdb_txn_begin(env, nullptr, 0, &txn));
    for (MDB_dbi dbi : dbis) {
      for (const auto* key : {&kBal, &kSeq}) {
        MDB_val k{key->size(), const_cast<uint8_t*>(key->data())};
        MDB_val d{v.size(), v.data()};
        LmdbCheck(mdb_put(txn, dbi, &k, &d, 0));
      }
    }
    LmdbCheck(mdb_txn_commit(txn));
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
