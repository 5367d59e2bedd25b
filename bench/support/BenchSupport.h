// What the benchmark programs share: timing, percentiles, the same pseudo-random bytes
// everywhere, a checksum of the bytes an engine read, folders, the engine filter, the table of
// figures with the ratio to the best peer, the device floor of a durable commit and a count of
// the device syncs of this process. The file storage owning its settings (OwnedFSR) is the
// tests' (support/engine/FileTrie.h), which this library brings along.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "quarnel/Bytes.h"

namespace qvbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- time

double Seconds(Clock::time_point from, Clock::time_point to);
// How long f takes.
double Seconds(const std::function<void()>& f);
// Runs f(0) .. f(threads - 1) on threads of their own at once; the seconds until the last ends.
// The first failure of one is raised again here.
double OnThreads(int threads, const std::function<void(int)>& f);
// The sample at `percent` of samples sorted in ascending order (none: 0).
double Percentile(const std::vector<double>& sorted, unsigned percent);

// ---- bytes

// The next number of a SplitMix64 sequence at state s.
uint64_t SplitMix(uint64_t& s);
// A hash of the bytes of one key or value read. Callers sum the hashes, so the order rows
// arrive in does not matter, only that every byte was read.
uint64_t Fold(const uint8_t* p, size_t n);
inline uint64_t Fold(quarnel::ByteSpan b) { return Fold(b.data(), b.size()); }

// ---- folders and settings

// Bytes the files below dir take on disk (allocated blocks).
uint64_t BytesOnDisk(const fs::path& dir);
// A folder of this run, <QV_BENCH_DIR or the system temp folder>/<program>_<pid>, made.
fs::path RunFolder(const std::string& program);
// QV_BENCH_DIR, else <name> beside this program (kept off tmpfs, where syncs cost nothing).
fs::path FolderBesideProgram(const std::string& name);
// base/name, emptied and made.
fs::path FreshFolder(const fs::path& base, const std::string& name);
// Whether QV_BENCH_ONLY (a comma list) names `name`; all are wanted without it.
bool Wanted(const std::string& name);
// Argument number `arg`, else environment variable `env`, else fallback.
size_t Setting(int argc, char** argv, int arg, const char* env, size_t fallback);

// ---- the table of figures

enum class Kind {
  Rate,   // ops/s: higher is better
  Bytes,  // lower is better
  Ratio,  // a ratio already: higher is better
};

struct Figure {
  std::string name;
  Kind kind = Kind::Rate;
  std::map<std::string, double> values;  // engine -> figure
  std::vector<std::string> extra;        // the text of the columns after "vs best peer"
};

// A figure for a table cell: 1.2M, 3.4k, 12 MB, 0.85x.
std::string Human(double v, Kind kind);
std::string Human(double v, bool bytes);
// The best figure among the engines of `engines` not in `own`; 0 when none has one.
double BestPeer(const Figure& f, const std::vector<std::string>& engines,
                const std::set<std::string>& own);
// Prints `title`, a column per engine, then "vs best peer" (`ours` over the best engine not in
// `own`) and the extra columns.
void PrintFigures(const std::string& title, int nameWidth, const std::vector<std::string>& engines,
                  const std::vector<Figure>& figures, const std::set<std::string>& own,
                  const std::string& ours, const std::vector<std::string>& extraHeaders = {});

// ---- the device

// The fsync and fdatasync calls of this process so far, the peers' included (SyncCount.cpp
// interposes both).
uint64_t DeviceSyncs();

// The device floor of a durable commit: `bytes` appended to one file with pwrite, then
// fdatasync.
class SyncFloor {
 public:
  SyncFloor(const fs::path& file, size_t bytes);
  ~SyncFloor();
  SyncFloor(const SyncFloor&) = delete;
  SyncFloor& operator=(const SyncFloor&) = delete;
  void Commit();

 private:
  int fd_ = -1;
  std::vector<uint8_t> bytes_;
  int64_t end_ = 0;
};

}  // namespace qvbench
