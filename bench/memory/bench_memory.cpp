// The chat memory's database work on disk, as the app does it: the recall of one turn (one
// vector search for 3 hits, then the text records of each hit and its neighbours c - 2 ..
// c + 2, values read with their keys) and the per-turn insert (text record and vector in
// one durable two-table commit), over memory databases of 10k, 100k and (asked for) 1M
// memories of 256-dimension synthetic clustered embeddings.
//
// Data: 1000 centres uniform on the sphere, every memory at cosine about 0.7 to one of
// them, normalised and held as floats (the stored doubles are those floats exactly);
// queries drawn alike (fixed seeds). Ground truth: exact brute force in double over the
// same vectors, whose latency is printed as the floor. Databases are bulk-built through
// the engine (1000 memories per transaction, Dense 100 as the app sets it).
//
//   bench_memory                  10k and 100k, built afresh
//   QV_BENCH_LARGE=1              also 1M, built once (tens of minutes) and kept
//   QV_BENCH_MEMORY_SIZES=a,b     these sizes instead of 10k and 100k, built afresh
//   QV_BENCH_DIR=folder           where the databases go (default: bench-data beside the
//                                 program, in the build tree)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "GameAsset/Scripts/Manager/EngineMemoryStore.h"
#include "GameAsset/Scripts/Manager/VectorDBManager.h"
#include "quarnel/Quarnel.h"

namespace fs = std::filesystem;
using quarnel::Bytes;
using voice::VectorDBManager;

namespace {

constexpr size_t kDim = 256;
constexpr size_t kCentres = 1000;
constexpr size_t kQueries = 200;
constexpr size_t kInserts = 50;
constexpr size_t kBuildBatch = 1000;
const std::string kText = "tableText", kVector = "tableVector";

using qvbench::Clock;
using qvbench::Seconds;

class Embeddings {
 public:
  Embeddings() : rng_(20250101) {
    for (size_t i = 0; i < kCentres; ++i) centres_.push_back(Unit(Gaussian()));
  }
  // The next memory's (or query's) vector: near a random centre, normalised, as floats.
  std::vector<float> Next() {
    const std::vector<double>& c = centres_[rng_() % kCentres];
    std::vector<double> u = Gaussian();
    double along = 0;
    for (size_t i = 0; i < kDim; ++i) along += u[i] * c[i];
    for (size_t i = 0; i < kDim; ++i) u[i] -= along * c[i];
    u = Unit(u);
    std::vector<double> p(kDim);
    for (size_t i = 0; i < kDim; ++i) p[i] = 0.7 * c[i] + std::sqrt(1 - 0.49) * u[i];
    p = Unit(p);
    return std::vector<float>(p.begin(), p.end());
  }

 private:
  std::vector<double> Gaussian() {
    std::normal_distribution<double> g(0, 1);
    std::vector<double> v(kDim);
    for (double& x : v) x = g(rng_);
    return v;
  }
  static std::vector<double> Unit(std::vector<double> v) {
    double n = 0;
    for (double x : v) n += x * x;
    for (double& x : v) x /= std::sqrt(n);
    return v;
  }
  std::mt19937_64 rng_;
  std::vector<std::vector<double>> centres_;
};

std::vector<double> AsDoubles(const float* v) { return std::vector<double>(v, v + kDim); }

std::string MemoryJson(size_t id) {
  return VectorDBManager::MemoryItemJson(
      {"user", "memory number " + std::to_string(id) + " about something said once",
       "20250101_000000"});
}

voice::MemoryStoreConfig Config(const fs::path& folder) {
  voice::MemoryStoreConfig c;
  c.folder = folder;
  return c;
}

// Memories 1..n, vector i at points[(i - 1) * kDim].
void Build(const fs::path& folder, const std::vector<float>& points, size_t n) {
  quarnel::QuarnelConfiguration config =
      voice::EngineMemoryStore::EngineConfiguration(Config(folder));
  config.VectorLayerConfig.RandomSeed = 7;
  quarnel::QuarnelEngine engine(config);
  for (size_t first = 1; first <= n; first += kBuildBatch) {
    quarnel::Transaction t = engine.GetTransaction();
    t.SynchronizeTables({kVector, kText});
    std::vector<quarnel::VectorPair> pairs;
    for (size_t id = first; id < first + kBuildBatch && id <= n; ++id) {
      t.Insert(kText, VectorDBManager::TextKey(int(id)), MemoryJson(id));
      pairs.emplace_back(VectorDBManager::ExternalId(int(id)), AsDoubles(&points[(id - 1) * kDim]));
    }
    t.VectorsInsert(kVector, pairs);
    t.Commit();
  }
}

double Percentile(std::vector<double> v, unsigned percent) {
  std::sort(v.begin(), v.end());
  return qvbench::Percentile(v, percent);
}

struct Row {
  size_t n = 0;
  double buildSeconds = -1;  // -1: kept from an earlier run
  double recall3 = 0, recallP50 = 0, recallP99 = 0, reads = 0;
  double insertP50 = 0, insertP99 = 0;
  double scanP50 = 0;
  uint64_t folderBytes = 0;
};

// The ids of the 3 nearest by exact dot product, and how long the scan took.
std::vector<size_t> Exact3(const std::vector<float>& points, size_t n, const float* q,
                           double* seconds) {
  const auto t0 = Clock::now();
  std::vector<std::pair<double, size_t>> best;  // (-dot, id), at most 3
  for (size_t i = 0; i < n; ++i) {
    const float* p = &points[i * kDim];
    double dot = 0;
    for (size_t j = 0; j < kDim; ++j) dot += double(p[j]) * double(q[j]);
    if (best.size() < 3 || -dot < best.back().first) {
      if (best.size() == 3) best.pop_back();
      best.emplace_back(-dot, i + 1);
      std::sort(best.begin(), best.end());
    }
  }
  *seconds = Seconds(t0, Clock::now());
  std::vector<size_t> ids;
  for (const auto& b : best) ids.push_back(b.second);
  return ids;
}

Row Measure(size_t n, const fs::path& folder, bool keep) {
  Row r;
  r.n = n;
  Embeddings gen;
  std::vector<float> points;
  points.reserve(n * kDim);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<float> v = gen.Next();
    points.insert(points.end(), v.begin(), v.end());
  }
  std::vector<std::vector<float>> queries;
  for (size_t i = 0; i < kQueries; ++i) queries.push_back(gen.Next());

  const fs::path complete = folder / "bench-complete";
  if (!keep || !fs::exists(complete)) {
    fs::remove_all(folder);
    const auto t0 = Clock::now();
    Build(folder, points, n);
    r.buildSeconds = Seconds(t0, Clock::now());
    if (keep) std::ofstream(complete) << n << "\n";
  }

  voice::EngineMemoryStore store(Config(folder));
  if (store.GetTransaction()->Count(kText) != n) {
    std::fprintf(stderr, "%s does not hold %zu memories: remove it\n", folder.c_str(), n);
    std::exit(1);
  }
  // The recall, as the manager's search reads it.
  std::vector<double> recallTimes, scanTimes;
  double hits = 0, reads = 0;
  for (const auto& q : queries) {
    const auto t0 = Clock::now();
    auto t = store.GetTransaction();
    t->SetValuesLazyLoadingIsOn(false);
    std::vector<int> taken;
    const std::vector<Bytes> found = t->VectorsSearchSimilar(kVector, AsDoubles(q.data()), 3);
    for (const Bytes& ext : found) {
      const int c = VectorDBManager::From_4_bytes_array_BigEndian(ext);
      for (int d = c - 2; d <= c + 2; ++d) {
        if (d <= 0 || std::find(taken.begin(), taken.end(), d) != taken.end()) continue;
        taken.push_back(d);
        if (auto value = t->Select(kText, VectorDBManager::TextKey(d))) {
          VectorDBManager::ParseMemoryItem(*value);
          ++reads;
        }
      }
    }
    t->Dispose();
    recallTimes.push_back(Seconds(t0, Clock::now()));
    double scan = 0;
    const std::vector<size_t> exact = Exact3(points, n, q.data(), &scan);
    scanTimes.push_back(scan);
    const std::set<size_t> truth(exact.begin(), exact.end());
    for (const Bytes& ext : found)
      hits += truth.count(size_t(VectorDBManager::From_4_bytes_array_BigEndian(ext)));
  }
  r.recall3 = hits / (3.0 * kQueries);
  r.recallP50 = Percentile(recallTimes, 50) * 1e3;
  r.recallP99 = Percentile(recallTimes, 99) * 1e3;
  r.reads = reads / kQueries;
  r.scanP50 = Percentile(scanTimes, 50) * 1e3;
  r.folderBytes = qvbench::BytesOnDisk(folder);

  // Per-turn inserts, then taken out again so that a kept database stays as built.
  std::vector<double> insertTimes;
  for (size_t i = 0; i < kInserts; ++i) {
    const std::vector<float> v = gen.Next();
    const auto t0 = Clock::now();
    VectorDBManager::StoreMemory(store, kVector, kText, MemoryJson(n + 1 + i), AsDoubles(v.data()));
    insertTimes.push_back(Seconds(t0, Clock::now()));
  }
  r.insertP50 = Percentile(insertTimes, 50) * 1e3;
  r.insertP99 = Percentile(insertTimes, 99) * 1e3;
  quarnel::Transaction t = store.Engine().GetTransaction();
  t.SynchronizeTables({kVector, kText});
  std::vector<Bytes> extra;
  for (size_t id = n + 1; id <= n + kInserts; ++id) {
    t.RemoveKey(kText, VectorDBManager::TextKey(int(id)));
    extra.push_back(VectorDBManager::ExternalId(int(id)));
  }
  t.VectorsRemove(kVector, extra);
  t.Commit();
  return r;
}

bool Large() {
  const char* large = std::getenv("QV_BENCH_LARGE");
  return large != nullptr && std::string(large) == "1";
}

std::vector<size_t> Sizes() {
  std::vector<size_t> sizes{10000, 100000};
  if (const char* s = std::getenv("QV_BENCH_MEMORY_SIZES")) {
    sizes.clear();
    std::string text(s);
    for (size_t pos = 0; pos < text.size();) {
      const size_t comma = text.find(',', pos);
      sizes.push_back(std::stoul(text.substr(pos, comma - pos)));
      pos = comma == std::string::npos ? text.size() : comma + 1;
    }
  }
  if (Large()) sizes.push_back(1000000);
  return sizes;
}

}  // namespace

int main() {
  const fs::path data = qvbench::FolderBesideProgram("bench-data");
  const fs::path scratch = data / ("run_" + std::to_string(getpid()));
  std::printf(
      "chat memory on disk: %zu-d clustered embeddings, Dense 100, %zu recalls (3 hits and "
      "their neighbours), %zu durable inserts, one thread\n",
      kDim, kQueries, kInserts);
  if (!Large()) std::printf("(QV_BENCH_LARGE=1 adds 1M memories, kept in %s)\n", data.c_str());
  std::vector<Row> rows;
  for (size_t n : Sizes()) {
    const bool keep = n >= 1000000;
    const fs::path folder = (keep ? data : scratch) / ("DBVector-" + std::to_string(n));
    rows.push_back(Measure(n, folder, keep));
    if (!keep) fs::remove_all(folder);
    std::fflush(stdout);
  }
  fs::remove_all(scratch);
  std::printf("%10s %9s %9s %10s %10s %7s %10s %10s %10s %11s\n", "memories", "build s", "recall@3",
              "recall p50", "recall p99", "reads", "insert p50", "insert p99", "scan p50",
              "folder MB");
  for (const Row& r : rows) {
    char build[32];
    if (r.buildSeconds < 0)
      std::snprintf(build, sizeof build, "kept");
    else
      std::snprintf(build, sizeof build, "%.1f", r.buildSeconds);
    std::printf("%10zu %9s %9.3f %8.2fms %8.2fms %7.1f %8.2fms %8.2fms %8.2fms %11.1f\n", r.n,
                build, r.recall3, r.recallP50, r.recallP99, r.reads, r.insertP50, r.insertP99,
                r.scanP50, r.folderBytes / 1e6);
  }
  return 0;
}
