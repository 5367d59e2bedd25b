// The engine's catalogue under load, on the file storage:
//  - opens and closes per second: each thread opens a table through the catalogue and gives
//    the open back, over 64 existing tables, with 1, 4 and 8 threads; once with every table
//    kept open by a holder (the common case: an open table costs a lookup and a count) and
//    once with none (each close closes the files, each open opens them again);
//  - engine start-up time (open to ready, then Dispose) with 10, 1,000 and 10,000 tables in
//    the catalogue.
//
//   bench_engine               QV_BENCH_DIR=folder  where the databases go (default: temp)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Engine/EngineAccess.h"
#include "Engine/SchemeImpl.h"
#include "SchemeInternal/OpenTable.h"
#include "quarnel/QuarnelEngine.h"

namespace fs = std::filesystem;
using namespace quarnel;
using Clock = std::chrono::steady_clock;

namespace {

fs::path BenchRoot() {
  const char* dir = std::getenv("QV_BENCH_DIR");
  fs::path root = fs::path(dir ? dir : fs::temp_directory_path().string()) / "qv_bench_engine";
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void OpensAndCloses(const fs::path& root, bool keptOpen) {
  const fs::path db = root / (keptOpen ? "open" : "closed");
  QuarnelEngine engine(db.string());
  SchemeImpl& scheme = *EngineAccess::Catalogue(engine);
  constexpr int kTables = 64;
  OpenTableCounts holders;
  for (int t = 0; t < kTables; ++t) {
    auto table = scheme.GetTable("t" + std::to_string(t));
    if (keptOpen) {
      holders.Add(table);
    } else {
      OpenTableCounts once;
      once.Add(table);
      scheme.CloseTables(once);
    }
  }
  for (int threads : {1, 4, 8}) {
    const auto span = std::chrono::milliseconds(keptOpen ? 500 : 1000);
    std::atomic<uint64_t> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int w = 0; w < threads; ++w) {
      workers.emplace_back([&, w] {
        uint64_t n = 0;
        for (int i = w; !stop.load(std::memory_order_relaxed); i += threads) {
          OpenTableCounts counts;
          counts.Add(scheme.GetTable("t" + std::to_string(i % kTables)));
          scheme.CloseTables(counts);
          ++n;
        }
        done += n;
      });
    }
    std::this_thread::sleep_for(span);
    stop = true;
    for (auto& w : workers) w.join();
    const double secs = Seconds(Clock::now() - start);
    std::printf("  %-28s %d thread%s  %12.0f open+close/s\n",
                keptOpen ? "tables held open" : "tables closed between", threads,
                threads == 1 ? " " : "s", static_cast<double>(done.load()) / secs);
  }
  scheme.CloseTables(holders);
}

void StartUp(const fs::path& root, int tables) {
  const fs::path db = root / ("startup" + std::to_string(tables));
  {
    QuarnelEngine engine(db.string());
    SchemeImpl& scheme = *EngineAccess::Catalogue(engine);
    for (int t = 0; t < tables; ++t) {
      OpenTableCounts counts;
      counts.Add(scheme.GetTable("table/" + std::to_string(t)));
      scheme.CloseTables(counts);
    }
  }
  constexpr int kRuns = 5;
  double best = 1e9, total = 0;
  for (int r = 0; r < kRuns; ++r) {
    const auto start = Clock::now();
    QuarnelEngine engine(db.string());
    engine.Scheme();
    const double secs = Seconds(Clock::now() - start);
    engine.Dispose();
    best = std::min(best, secs);
    total += secs;
  }
  // The catalogue is read lazily; a first open and the listing show what a full read costs.
  QuarnelEngine engine(db.string());
  const auto start = Clock::now();
  const size_t listed = engine.Scheme().GetUserTableNamesStartingWith("").size();
  const double listSecs = Seconds(Clock::now() - start);
  std::printf(
      "  %6d tables  start-up best %8.3f ms  mean %8.3f ms   listing all %zu names %8.3f ms\n",
      tables, best * 1e3, total / kRuns * 1e3, listed, listSecs * 1e3);
}

}  // namespace

int main() {
  const fs::path root = BenchRoot();
  std::printf("bench_engine: catalogue opens/closes and start-up (file storage, %s)\n",
              root.string().c_str());
  std::printf("opens and closes through the catalogue (64 tables):\n");
  OpensAndCloses(root, true);
  OpensAndCloses(root, false);
  std::printf("engine start-up:\n");
  for (int tables : {10, 1000, 10000}) StartUp(root, tables);
  fs::remove_all(root);
  return 0;
}
