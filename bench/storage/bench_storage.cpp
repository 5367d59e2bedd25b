// Durable small commits: a 64-byte root overwrite plus a 100-byte append per
// commit, side by side on one folder: the file storage, the device floor (one
// pwrite + fdatasync of the same bytes) and SQLite in WAL mode with
// synchronous=FULL (when it is installed; otherwise its row is skipped). Reports commits/s, p50/p99
// latency and device syncs per commit (fsync/fdatasync calls counted by interposing them in this
// program). The folder is QV_BENCH_DIR, else bench_storage_data beside this program (keep it off
// tmpfs, where syncs cost nothing); it is removed at the end.
//
// Committed reads: random 100-byte records of a committed 10 MB table (warm), from 1, 4 and
// 8 threads, through the committed view (Table_Read) and through a held snapshot's views;
// every read sums its bytes. Reports reads/s over all threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Engine/QuarnelConfiguration.h"
#include "PeerSupport.h"
#include "Storage/FSR.h"
#include "Storage/TrieSettings.h"

namespace {

constexpr int kCommits = 1000;

std::filesystem::path BaseFolder() { return qvbench::FolderBesideProgram("bench_storage_data"); }

std::filesystem::path Folder(const char* name) { return qvbench::FreshFolder(BaseFolder(), name); }

// Times each commit; reports rate, percentiles and syncs per commit.
template <typename Commit>
void Measure(benchmark::State& state, Commit&& commit) {
  std::vector<double> micros;
  micros.reserve(kCommits);
  uint64_t syncsBefore = qvbench::DeviceSyncs();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    commit();
    auto t1 = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  double total = 0;
  for (double m : micros) total += m;
  state.counters["commits/s"] = static_cast<double>(micros.size()) / (total / 1e6);
  state.counters["p50_us"] = qvbench::Percentile(micros, 50);
  state.counters["p99_us"] = qvbench::Percentile(micros, 99);
  state.counters["syncs/commit"] = static_cast<double>(qvbench::DeviceSyncs() - syncsBefore) /
                                   static_cast<double>(micros.size());
}

void BM_FileStorage(benchmark::State& state) {
  auto dir = Folder("fsr");
  quarnel::QuarnelConfiguration config;
  quarnel::TrieSettings settings;
  quarnel::FSR storage((dir / "1").string(), settings, config);
  quarnel::Bytes root(64, 1), row(100, 2);
  Measure(state, [&] {
    ++root[0];
    storage.Table_WriteByOffset(0, root);
    storage.Table_WriteToTheEnd(row);
    storage.Commit();
  });
}

void BM_DeviceFloor(benchmark::State& state) {
  qvbench::SyncFloor floor(Folder("floor") / "floor", 164);
  Measure(state, [&] { floor.Commit(); });
}

constexpr int64_t kRecord = 100;
constexpr int64_t kRecords = 100'000;

// One committed table shared by the threads of a run; made by thread 0 before they start.
struct ReadTable {
  ReadTable() : dir(Folder("reads")), storage((dir / "1").string(), settings, config) {
    quarnel::Bytes chunk(static_cast<size_t>(kRecord * 1000));
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7);
    for (int64_t i = 0; i < kRecords / 1000; ++i) storage.Table_WriteToTheEnd(chunk);
    storage.Commit();
  }
  std::filesystem::path dir;
  quarnel::QuarnelConfiguration config;
  quarnel::TrieSettings settings;
  quarnel::FSR storage;
};
std::unique_ptr<ReadTable> g_table;

template <typename Read>
void CommittedReads(benchmark::State& state, Read&& read) {
  if (state.thread_index() == 0) g_table = std::make_unique<ReadTable>();
  std::mt19937_64 rng(static_cast<uint64_t>(state.thread_index()) + 1);
  uint64_t sum = 0;
  // g_table only inside the loop: the other threads reach it after thread 0 made the table.
  for (auto _ : state) {
    int64_t at = g_table->settings.ROOT_SIZE + static_cast<int64_t>(rng() % kRecords) * kRecord;
    sum += read(g_table->storage, at);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) g_table.reset();
}

uint64_t Sum(const uint8_t* p, size_t n) {
  uint64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return s;
}

void BM_CommittedRead(benchmark::State& state) {
  CommittedReads(state, [](quarnel::FSR& s, int64_t at) {
    quarnel::Bytes b = s.Table_Read(true, at, kRecord);
    return Sum(b.data(), b.size());
  });
}

void BM_SnapshotView(benchmark::State& state) {
  quarnel::StorageSnapshot snapshot;
  quarnel::Bytes scratch;
  CommittedReads(state, [&](quarnel::FSR& s, int64_t at) {
    if (!snapshot) snapshot = s.TakeSnapshot();
    quarnel::ByteSpan v = snapshot.View(at, kRecord, scratch);
    return Sum(v.data(), v.size());
  });
}

#ifdef QV_HAVE_SQLITE
using qvbench::SqliteExec;

void BM_SqliteWalFull(benchmark::State& state) {
  sqlite3* db = qvbench::SqliteOpenWal(Folder("sqlite") / "db.sqlite");
  SqliteExec(db, "CREATE TABLE root(id INTEGER PRIMARY KEY, v BLOB); CREATE TABLE rows(v BLOB);");
  SqliteExec(db, "INSERT INTO root VALUES(1, zeroblob(64));");
  sqlite3_stmt *update = nullptr, *insert = nullptr;
  sqlite3_prepare_v2(db, "UPDATE root SET v = ?1 WHERE id = 1", -1, &update, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO rows VALUES(?1)", -1, &insert, nullptr);
  std::vector<uint8_t> root(64, 1), row(100, 2);
  Measure(state, [&] {
    ++root[0];
    SqliteExec(db, "BEGIN");
    sqlite3_bind_blob(update, 1, root.data(), 64, SQLITE_STATIC);
    sqlite3_step(update);
    sqlite3_reset(update);
    sqlite3_bind_blob(insert, 1, row.data(), 100, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    SqliteExec(db, "COMMIT");
  });
  sqlite3_finalize(update);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
#endif

BENCHMARK(BM_FileStorage)->Iterations(kCommits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceFloor)->Iterations(kCommits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommittedRead)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_SnapshotView)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
#ifdef QV_HAVE_SQLITE
BENCHMARK(BM_SqliteWalFull)->Iterations(kCommits)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef QV_HAVE_SQLITE
  std::printf("SQLite not found (libsqlite3-dev): skipped\n");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(BaseFolder());
  return 0;
}
