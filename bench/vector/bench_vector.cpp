// Similarity search over synthetic clustered unit vectors: the vector index against
// hnswlib and FAISS, side by side, one thread each.
//
// Data: 256 dimensions, 1000 centres uniform on the sphere, every point at cosine about
// 0.7 to its centre, normalised; N = 10k and 100k points and 1000 held-out queries drawn
// alike (fixed seeds). Ground truth: exact brute force in double. For each configuration:
// recall@3 and recall@10 (as sets, since the index's order is not global), queries per
// second, p50/p99 latency, build time and bytes per vector.
//
// The vector index runs over its table seam: "memory" is the in-memory table of the tests,
// "disk" the table trie over the file storage, committed after each batch of 100; both
// until the index is reached through the engine's transactions.
//
//   bench_vector               (size 10000; QV_BENCH_LARGE=1 adds 100000; QV_BENCH_SIZES=a,b overrides)
//   QV_BENCH_DIR=folder        where the disk tables go (default: the system temp folder)
//   QV_BENCH_ONLY=a,b          run only these families (quarnel, hnswlib, faiss)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "VectorLayer/VectorsOperations.h"
#include "VessaTrie/OTrie.h"
#include "support/engine/FileTrie.h"
#include "support/engine/MemoryVectorTable.h"

#ifdef QV_HAVE_HNSWLIB
#include <hnswlib/hnswlib.h>
#endif
#ifdef QV_HAVE_FAISS
#include <faiss/IndexFlat.h>
#include <faiss/IndexHNSW.h>
#include <faiss/IndexIVFFlat.h>
#include <faiss/impl/io.h>
#include <faiss/index_io.h>
#include <omp.h>
#endif

namespace fs = std::filesystem;
using quarnel::Bytes;
using quarnel::ByteSpan;
using quarnel::NBytes;
namespace vl = quarnel::VectorLayer;

namespace {

// Measures how well and how fast several nearest-neighbour indexes answer the same queries. For
// each size, main builds one Data set with its exact answers and hands it to the runners, which
// build an index, time the build, measure its bytes and pass a search callback to Score. Score
// expects ids that are positions in Data::points, so each runner stores a point under its loop
// index or in insertion order. The resulting rows are plain Result values that Print lays out as a
// table. The build must be finished before scoring, since Score times only searches.
constexpr size_t kDim = 256;
constexpr size_t kCentres = 1000;
constexpr size_t kQueries = 1000;
constexpr size_t kBatch = 100;
// Used both as the number of results requested and as the depth of the ground truth. Score divides
// by a literal 10.0 for recall@10, so the two must change together.
constexpr size_t kK = 10;

using qvbench::Clock;
using qvbench::Seconds;

// Takes its argument by value and scales that copy, so the caller's vector is untouched. The input
// must not be all zeros, because the length is the divisor.
std::vector<double> Normalised(std::vector<double> v) {
  double n = 0;
  for (double x : v) n += x * x;
  n = std::sqrt(n);
  for (double& x : v) x /= n;
  return v;
}

// Independent normal components have no preferred direction, so normalising this vector gives a
// point uniform on the sphere.
std::vector<double> Gaussian(std::mt19937_64& rng) {
  std::normal_distribution<double> g(0, 1);
  std::vector<double> v(kDim);
  for (double& x : v) x = g(rng);
  return v;
}

// A point at cosine 0.7 to its centre: 0.7 c + sqrt(1 - 0.49) u, u a unit vector
// orthogonal to c.
std::vector<double> PointNear(const std::vector<double>& c, std::mt19937_64& rng) {
  std::vector<double> u = Gaussian(rng);
  // Because c has unit length, the dot product is the length of u's projection on it. Subtracting
  // that multiple of c leaves u orthogonal to c.
  double along = 0;
  for (size_t i = 0; i < kDim; ++i) along += u[i] * c[i];
  for (size_t i = 0; i < kDim; ++i) u[i] -= along * c[i];
  u = Normalised(u);
  std::vector<double> p(kDim);
  // The two weights keep the sum at unit length: 0.49 + 0.51 = 1 when c and u are orthogonal unit
  // vectors. The final normalisation only removes rounding error.
  const double s = std::sqrt(1 - 0.49);
  for (size_t i = 0; i < kDim; ++i) p[i] = 0.7 * c[i] + s * u[i];
  return Normalised(p);
}

// truth runs parallel to queries, and its entries are indexes into points.
struct Data {
  std::vector<std::vector<double>> points, queries;
  std::vector<std::vector<size_t>> truth;  // the 10 nearest by exact dot product
};

Data MakeData(size_t n) {
  // One generator feeds centres, points and queries in that order. The centres are therefore the
  // same for every n, while the queries depend on n because they are drawn after the points.
  std::mt19937_64 rng(20240601);
  std::vector<std::vector<double>> centres;
  for (size_t i = 0; i < kCentres; ++i) centres.push_back(Normalised(Gaussian(rng)));
  Data d;
  std::uniform_int_distribution<size_t> pick(0, kCentres - 1);
  for (size_t i = 0; i < n; ++i) d.points.push_back(PointNear(centres[pick(rng)], rng));
  for (size_t i = 0; i < kQueries; ++i) d.queries.push_back(PointNear(centres[pick(rng)], rng));
  for (const auto& q : d.queries) {
    std::vector<std::pair<double, size_t>> all(n);
    for (size_t i = 0; i < n; ++i) {
      double dot = 0;
      for (size_t j = 0; j < kDim; ++j) dot += d.points[i][j] * q[j];
      // The dot product is negated so that an ascending sort puts the most similar point first:
      // 0.9 and 0.4 become -0.9 and -0.4. Equal products are ordered by the smaller index.
      all[i] = {-dot, i};
    }
    // Only the first kK places need sorting, which is cheaper than ordering all n. This needs n to
    // be at least kK.
    std::partial_sort(all.begin(), all.begin() + kK, all.end());
    std::vector<size_t> top;
    for (size_t i = 0; i < kK; ++i) top.push_back(all[i].second);
    d.truth.push_back(top);
  }
  return d;
}

struct Result {
  std::string name;
  double build = 0, recall3 = 0, recall10 = 0, qps = 0, p50 = 0, p99 = 0, bytesPerVector = 0;
};

// Runs `search` (query index -> ids, nearest first as the method gives them) over every
// query and scores it against the truth.
template <class Search>
void Score(const Data& d, Result& r, Search&& search) {
  // Fills in the recall, throughput and latency fields of r; name, build and bytesPerVector are
  // left to the caller.
  std::vector<double> latencies;
  double hits3 = 0, hits10 = 0;
  const auto start = Clock::now();
  for (size_t q = 0; q < d.queries.size(); ++q) {
    const auto t0 = Clock::now();
    std::vector<size_t> ids = search(q);
    // The clock is read before the hits are counted, so a latency covers the search call alone.
    latencies.push_back(Seconds(t0, Clock::now()));
    // The truth is ordered nearest first, so its first three entries are the exact top 3.
    const std::set<size_t> t3(d.truth[q].begin(), d.truth[q].begin() + 3);
    const std::set<size_t> t10(d.truth[q].begin(), d.truth[q].end());
    // A search that returns too few ids simply scores fewer hits, since the divisors below stay
    // fixed. With 1000 queries, 2700 hits give a recall@3 of 2700 / 3000 = 0.9.
    for (size_t i = 0; i < ids.size() && i < 3; ++i) hits3 += t3.count(ids[i]);
    for (size_t i = 0; i < ids.size() && i < kK; ++i) hits10 += t10.count(ids[i]);
  }
  const double total = Seconds(start, Clock::now());
  std::sort(latencies.begin(), latencies.end());
  r.recall3 = hits3 / (3.0 * d.queries.size());
  r.recall10 = hits10 / (10.0 * d.queries.size());
  r.qps = d.queries.size() / total;
  // Seconds become microseconds here, the unit of the printed columns.
  r.p50 = qvbench::Percentile(latencies, 50) * 1e6;
  r.p99 = qvbench::Percentile(latencies, 99) * 1e6;
}

using qvbench::Wanted;

// The external id of a point is its index in four bytes, and IdOf reverses this after a search.
// The index must fit an int32_t.
Bytes IdBytes(size_t i) {
  return quarnel::BytesProcessing::To_4_bytes_array_BigEndian(static_cast<int32_t>(i));
}
size_t IdOf(const Bytes& b) {
  return static_cast<size_t>(quarnel::BytesProcessing::To_Int32_BigEndian(b));
}

// ---- the vector index ----

// The index's table on the table trie, read in the writer's view.
class TrieVectorTable final : public vl::IVectorTable {
 public:
  explicit TrieVectorTable(const std::string& path)
      : trie_(std::make_shared<quarnel::OTrie>(
            std::make_unique<quarnel::test::OwnedFSR>(path, nullptr, quarnel::FSRThresholds{}))) {}
  NBytes Select(ByteSpan key) override {
    quarnel::OTrieRow row = trie_->GetKey(
        Bytes(key.begin(), key.end()), quarnel::TrieView::Writer(), quarnel::ValuesLoading::Eager);
    // An absent key gives nullopt, whereas a key stored without a value gives an empty array, so
    // the caller can tell the two apart.
    if (!row.Exists()) return std::nullopt;
    return row.Value ? row.Value : Bytes{};
  }
  void Insert(ByteSpan key, ByteSpan value) override {
    trie_->Add(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
  }
  void RemoveKey(ByteSpan key) override { trie_->Remove(Bytes(key.begin(), key.end())); }
  // RunQuarnel calls this through its concrete pointer after each batch, inside the timed build.
  void Commit() { trie_->Commit(); }

 private:
  std::shared_ptr<quarnel::OTrie> trie_;
};

Result RunQuarnel(const Data& d, int32_t dense, bool disk, const fs::path& dir) {
  Result r;
  r.name = std::string("quarnel Dense ") + std::to_string(dense) + (disk ? " disk" : " memory");
  quarnel::test::MemoryVectorDb db;
  // The index works through table alone. Exactly one of memory and trie is also set, keeping the
  // concrete type needed for Records() or Commit().
  std::shared_ptr<vl::IVectorTable> table;
  std::shared_ptr<quarnel::test::MemoryVectorTransaction> memory;
  std::shared_ptr<TrieVectorTable> trie;
  // A folder of its own for each dense value and size, so configurations never share a table.
  const fs::path file =
      dir / ("vectors_" + std::to_string(dense) + "_" + std::to_string(d.points.size()));
  if (disk) {
    // Clears what an earlier run may have left, which would otherwise be reopened and counted in
    // the size.
    fs::remove_all(file);
    fs::create_directories(file);
    trie = std::make_shared<TrieVectorTable>((file / "1").string());
    table = trie;
  } else {
    memory = std::make_shared<quarnel::test::MemoryVectorTransaction>(db);
    table = memory;
  }
  // The same seed for every configuration, so runs differ by their settings and not by the random
  // start.
  vl::VectorRandom random(7);
  const auto t0 = Clock::now();
  // The last batch may be short: 250 points go in as 100, 100 and 50.
  for (size_t start = 0; start < d.points.size(); start += kBatch) {
    std::vector<vl::VectorPair> pairs;
    for (size_t i = start; i < std::min(d.points.size(), start + kBatch); ++i)
      pairs.push_back({IdBytes(i), d.points[i]});
    vl::VectorsInsert(*table, dense, random, pairs, false);
    if (trie) trie->Commit();
  }
  r.build = Seconds(t0, Clock::now());
  if (disk) {
    // The disk figure is the size of all files in the folder, so it includes whatever the storage
    // adds around the records.
    uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(file))
      if (e.is_regular_file()) bytes += e.file_size();
    r.bytesPerVector = static_cast<double>(bytes) / d.points.size();
  } else {
    // The memory figure counts key and value bytes only, without container overhead, so it is not
    // directly comparable with the disk one.
    size_t bytes = 0;
    for (const auto& [k, v] : memory->Records()) bytes += k.size() + v.size();
    r.bytesPerVector = static_cast<double>(bytes) / d.points.size();
  }
  Score(d, r, [&](size_t q) {
    std::vector<size_t> ids;
    for (const Bytes& id : vl::VectorsSearchSimilar(table, d.queries[q], kK, std::nullopt))
      ids.push_back(IdOf(id));
    return ids;
  });
  if (disk) fs::remove_all(file);
  return r;
}

// Packs the vectors into one contiguous array, row after row, as the peers' interfaces take them.
// Vector q starts at offset q * kDim.
std::vector<float> AsFloats(const std::vector<std::vector<double>>& v) {
  std::vector<float> out;
  out.reserve(v.size() * kDim);
  for (const auto& x : v)
    for (double e : x) out.push_back(static_cast<float>(e));
  return out;
}

#ifdef QV_HAVE_HNSWLIB
std::vector<Result> RunHnswlib(const Data& d, const fs::path& dir) {
  const std::vector<float> points = AsFloats(d.points), queries = AsFloats(d.queries);
  hnswlib::InnerProductSpace space(kDim);
  // The arguments after the space are the capacity, M, efConstruction and the random seed. The
  // capacity must cover every point added below.
  hnswlib::HierarchicalNSW<float> index(&space, d.points.size(), 16, 200, 100);
  const auto t0 = Clock::now();
  // The label is the point's index, so search results compare directly with the truth.
  for (size_t i = 0; i < d.points.size(); ++i) index.addPoint(points.data() + i * kDim, i);
  const double build = Seconds(t0, Clock::now());
  const fs::path saved = dir / "hnswlib.index";
  // The size of the saved file stands for the index's size; the file is removed once measured.
  index.saveIndex(saved.string());
  const double bytesPerVector = static_cast<double>(fs::file_size(saved)) / d.points.size();
  fs::remove(saved);
  std::vector<Result> out;
  // ef affects searching only, so one graph serves all three rows and they share its build time
  // and size.
  for (size_t ef : {10, 50, 100}) {
    Result r;
    r.name = "hnswlib M16 efC200 ef" + std::to_string(ef);
    r.build = build;
    r.bytesPerVector = bytesPerVector;
    index.setEf(ef);
    Score(d, r, [&](size_t q) {
      auto heap = index.searchKnn(queries.data() + q * kDim, kK);
      std::vector<size_t> ids(heap.size());
      // searchKnn returns a heap with the farthest result on top, so the ids are filled from the
      // back. With ten results the first one popped lands in ids[9] and the nearest in ids[0].
      for (size_t i = ids.size(); i-- > 0; heap.pop()) ids[i] = heap.top().second;
      return ids;
    });
    out.push_back(r);
  }
  return out;
}
#endif

#ifdef QV_HAVE_FAISS
// Serialises the index into memory and returns the total byte count; callers divide it by the
// number of points.
double FaissBytes(const faiss::Index& index) {
  faiss::VectorIOWriter w;
  faiss::write_index(&index, &w);
  return static_cast<double>(w.data.size());
}

template <class Configure>
void FaissScore(const Data& d, faiss::Index& index, const std::vector<float>& queries, Result& r,
                Configure&& configure) {
  // Search-time parameters must be in place before the first query is timed.
  configure();
  Score(d, r, [&](size_t q) {
    std::vector<float> dist(kK);
    std::vector<faiss::Index::idx_t> labels(kK);
    // One query per call, so that each latency belongs to a single search.
    index.search(1, queries.data() + q * kDim, kK, dist.data(), labels.data());
    std::vector<size_t> ids;
    // FAISS pads missing results with the label -1, for example when the probed lists hold fewer
    // than kK points.
    for (faiss::Index::idx_t l : labels)
      if (l >= 0) ids.push_back(static_cast<size_t>(l));
    return ids;
  });
}

std::vector<Result> RunFaiss(const Data& d) {
  // FAISS runs in parallel through OpenMP by default, which would make the comparison unequal.
  omp_set_num_threads(1);
  const std::vector<float> points = AsFloats(d.points), queries = AsFloats(d.queries);
  const auto n = static_cast<faiss::Index::idx_t>(d.points.size());
  std::vector<Result> out;
  {
    faiss::IndexFlatIP flat(kDim);
    const auto t0 = Clock::now();
    flat.add(n, points.data());
    Result r;
    r.name = "faiss IndexFlatIP (exact)";
    r.build = Seconds(t0, Clock::now());
    r.bytesPerVector = FaissBytes(flat) / d.points.size();
    FaissScore(d, flat, queries, r, [] {});
    out.push_back(r);
  }
  {
    faiss::IndexFlatIP quantizer(kDim);
    // Aims at about 100 points per list: 10000 points give 100 lists.
    const size_t nlist = d.points.size() / 100;
    // The index keeps a pointer to the quantizer, which must outlive it; declaring the quantizer
    // first ensures that.
    faiss::IndexIVFFlat ivf(&quantizer, kDim, nlist, faiss::METRIC_INNER_PRODUCT);
    const auto t0 = Clock::now();
    // The lists' centroids must be trained before points can be assigned to them. Both steps count
    // as build time.
    ivf.train(n, points.data());
    ivf.add(n, points.data());
    const double build = Seconds(t0, Clock::now());
    for (size_t nprobe : {1, 4, 16}) {
      Result r;
      r.name = "faiss IVFFlat nlist" + std::to_string(nlist) + " nprobe" + std::to_string(nprobe);
      r.build = build;
      r.bytesPerVector = FaissBytes(ivf) / d.points.size();
      FaissScore(d, ivf, queries, r, [&] { ivf.nprobe = nprobe; });
      out.push_back(r);
    }
  }
  {
    faiss::IndexHNSWFlat hnsw(kDim, 16, faiss::METRIC_INNER_PRODUCT);
    // Must be set before add, which builds the graph with it.
    hnsw.hnsw.efConstruction = 200;
    const auto t0 = Clock::now();
    hnsw.add(n, points.data());
    Result r;
    r.name = "faiss HNSWFlat M16 efC200 efS50";
    r.build = Seconds(t0, Clock::now());
    r.bytesPerVector = FaissBytes(hnsw) / d.points.size();
    FaissScore(d, hnsw, queries, r, [&] { hnsw.hnsw.efSearch = 50; });
    out.push_back(r);
  }
  return out;
}
#endif

void Print(const std::vector<Result>& rows) {
  std::printf("  %-36s %9s %9s %10s %9s %9s %9s %10s\n", "configuration", "recall@3", "recall@10",
              "QPS", "p50 us", "p99 us", "build s", "B/vector");
  for (const Result& r : rows)
    std::printf("  %-36s %9.3f %9.3f %10.0f %9.0f %9.0f %9.2f %10.0f\n", r.name.c_str(), r.recall3,
                r.recall10, r.qps, r.p50, r.p99, r.build, r.bytesPerVector);
  // Pushes each table out at once, so progress shows during a long run even when the output is
  // redirected.
  std::fflush(stdout);
}

}  // namespace

int main() {
  // 100k takes tens of minutes with the peers' graph builds: asked for, not by default.
  const char* large = std::getenv("QV_BENCH_LARGE");
  std::vector<size_t> sizes{10000};
  // Unset, empty or starting with '0' all leave the large size out.
  if (large && *large && *large != '0') sizes.push_back(100000);
  else std::printf("(QV_BENCH_LARGE=1 adds N = 100000)\n");
  if (const char* s = std::getenv("QV_BENCH_SIZES")) {
    // An explicit list replaces everything chosen so far, including the large size.
    sizes.clear();
    std::string text(s);
    for (size_t pos = 0; pos < text.size();) {
      // For "500,2000" the first comma is at 3, giving 500 and moving pos to 4. No further comma
      // is found, so substr runs to the end, giving 2000, and pos becomes the text's length, which
      // ends the loop.
      size_t comma = text.find(',', pos);
      sizes.push_back(std::stoul(text.substr(pos, comma - pos)));
      pos = comma == std::string::npos ? text.size() : comma + 1;
    }
  }
  const char* dirEnv = std::getenv("QV_BENCH_DIR");
  const fs::path dir = dirEnv ? fs::path(dirEnv) : fs::temp_directory_path() / "qv_bench_vector";
  fs::create_directories(dir);
#ifndef QV_HAVE_HNSWLIB
  std::printf("hnswlib not built in (install libhnswlib-dev: scripts/install-deps --bench)\n");
#endif
#ifndef QV_HAVE_FAISS
  std::printf("FAISS not built in (install libfaiss-dev: scripts/install-deps --bench)\n");
#endif
  for (size_t n : sizes) {
    std::printf("N = %zu, %zu dimensions, %zu queries, top %zu, one thread\n", n, kDim, kQueries,
                kK);
    // Generated once per size and shared by all families, so they face identical points, queries
    // and truth.
    const Data d = MakeData(n);
    std::vector<Result> rows;
    if (Wanted("quarnel"))
      for (int32_t dense : {100, 1000})
        for (bool disk : {false, true}) {
          rows.push_back(RunQuarnel(d, dense, disk, dir));
          // Each of these rows is shown as soon as it is ready, and appears again in the summary.
          Print({rows.back()});
        }
#ifdef QV_HAVE_HNSWLIB
    if (Wanted("hnswlib"))
      for (const Result& r : RunHnswlib(d, dir)) rows.push_back(r);
#endif
#ifdef QV_HAVE_FAISS
    if (Wanted("faiss"))
      for (const Result& r : RunFaiss(d)) rows.push_back(r);
#endif
    std::printf("summary, N = %zu:\n", n);
    Print(rows);
  }
  fs::remove_all(dir);
  return 0;
}
