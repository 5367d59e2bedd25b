// The resource store's Select of cached names from 1, 4 and 8 threads: a cache hit takes
// the store's lock in shared mode, so hits on many threads should add up rather than take
// turns. For scale, the same selects served from the file (HoldInMemory false) on one thread.
// Prints selects per second, and each thread count's throughput against one thread.
//
//   bench_resources [selects per thread]   (default 400000; QV_BENCH_KEYS overrides too)
//   QV_BENCH_DIR=folder                     where the file goes (default: the system temp folder)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Engine/ResourceStore.h"
#include "Storage/StorageConfiguration.h"

namespace fs = std::filesystem;
using quarnel::QuarnelResources;

namespace {

constexpr int kNames = 1000;

std::string NameOf(int i) { return "setting/" + std::to_string(100000 + i); }

double SelectsPerSecond(QuarnelResources& store, int threads, long perThread,
                        QuarnelResources::Settings settings) {
  std::vector<std::thread> pool;
  std::vector<size_t> touched(threads, 0);
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      size_t sum = 0;
      for (long k = 0; k < perThread; ++k) {
        // every engine touches the bytes it reads
        const std::string v =
            store.Select<std::string>(NameOf(int((k * 7 + t * 131) % kNames)), settings);
        sum += v.size() + uint8_t(v.empty() ? 0 : v[0]);
      }
      touched[t] = sum;
    });
  }
  for (auto& th : pool) th.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  size_t all = 0;
  for (size_t s : touched) all += s;
  if (all == 0) std::fprintf(stderr, "nothing read\n");
  return double(threads) * double(perThread) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  long perThread = 400000;
  if (const char* env = std::getenv("QV_BENCH_KEYS")) perThread = std::atol(env);
  if (argc > 1) perThread = std::atol(argv[1]);
  const fs::path base = std::getenv("QV_BENCH_DIR") ? fs::path(std::getenv("QV_BENCH_DIR"))
                                                    : fs::temp_directory_path();
  const fs::path folder = base / ("qv_bench_resources_" + std::to_string(getpid()));
  fs::create_directories(folder);
  {
    quarnel::StorageConfiguration configuration;
    auto store = quarnel::OpenQuarnelResources(folder.string(), configuration);
    std::map<std::string, std::string> values;
    for (int i = 0; i < kNames; ++i)
      values.emplace(NameOf(i), std::string(100, char('a' + i % 26)));
    store->Insert(values);  // cached as written

    std::printf("resource Select of %d cached names, %ld selects per thread\n", kNames, perThread);
    std::printf("%-34s %14s %10s\n", "case", "selects/s", "vs 1 thread");
    double one = 0;
    for (int threads : {1, 4, 8}) {
      const double rate = SelectsPerSecond(*store, threads, perThread, {});
      if (threads == 1) one = rate;
      std::printf("%-34s %14.0f %9.2fx\n",
                  ("cached, " + std::to_string(threads) + " thread(s)").c_str(), rate, rate / one);
    }
    QuarnelResources::Settings fromFile;
    fromFile.HoldInMemory = false;
    store.reset();
    store = quarnel::OpenQuarnelResources(folder.string(), configuration);  // empty cache
    const double cold = SelectsPerSecond(*store, 1, perThread / 20, fromFile);
    std::printf("%-34s %14.0f %9.2fx\n", "from the file, 1 thread", cold, cold / one);
  }
  fs::remove_all(folder);
  return 0;
}
