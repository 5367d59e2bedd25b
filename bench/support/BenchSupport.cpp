/*
 * Gives the benchmarks their common ground: timing, repeatable numbers, folders, settings, the
 * result table and a raw cost of durable writes. PrintFigures draws the table from the figures it
 * is given, formatting values through Human and taking the value to compare with from BestPeer.
 * The environment decides where data goes and which parts run. SyncFloor keeps a file open and
 * appends to it, so its commits depend on the offset left by the one before.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

namespace qvbench {

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double Seconds(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return Seconds(t0, Clock::now());
}

// The time runs from before the first thread is created until the last is joined, so starting
// threads is included. An exception leaving a thread would end the program, so each worker stores
// its own in its own slot, which needs no lock. After the joins the one with the lowest thread
// number is rethrown.
double OnThreads(int threads, const std::function<void(int)>& f) {
  std::vector<std::exception_ptr> errors(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  const auto t0 = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      try {
        f(t);
      } catch (...) {
        errors[static_cast<size_t>(t)] = std::current_exception();
      }
    });
  }
  for (auto& w : workers) w.join();
  const double seconds = Seconds(t0, Clock::now());
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
  return seconds;
}

// Expects ascending order. Of 1,000 values, percent 99 takes index 990; percent 100 would give
// 1000 and is held to 999.
double Percentile(const std::vector<double>& sorted, unsigned percent) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

// The caller owns the state and each call advances it, so threads need a state each; the same
// start gives the same sequence.
uint64_t SplitMix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Takes eight bytes at a time, then the rest singly: 20 bytes are two words and four bytes. The
// length is mixed in at the start. memcpy permits unaligned input.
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

// Counts allocated blocks, which st_blocks gives in units of 512 bytes, so holes in sparse files
// do not count.
uint64_t BytesOnDisk(const fs::path& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0)
      total += uint64_t(st.st_blocks) * 512;
  }
  return total;
}

fs::path RunFolder(const std::string& program) {
  const char* dir = std::getenv("QV_BENCH_DIR");
  const fs::path base = fs::path(dir ? dir : fs::temp_directory_path().string()) /
                        (program + "_" + std::to_string(::getpid()));
  fs::create_directories(base);
  return base;
}

// QV_BENCH_DIR is returned as it stands, without name appended. The folder is not created here.
fs::path FolderBesideProgram(const std::string& name) {
  if (const char* base = std::getenv("QV_BENCH_DIR")) return base;
  return fs::canonical("/proc/self/exe").parent_path() / name;
}

// Deletes whatever base / name held before.
fs::path FreshFolder(const fs::path& base, const std::string& name) {
  const fs::path dir = base / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

bool Wanted(const std::string& name) {
  const char* only = std::getenv("QV_BENCH_ONLY");
  if (only == nullptr || *only == 0) return true;
  // The commas on both sides force whole names to match: with "read,scan" set, "scan" is found but
  // "sca" is not.
  return ("," + std::string(only) + ",").find("," + name + ",") != std::string::npos;
}

size_t Setting(int argc, char** argv, int arg, const char* env, size_t fallback) {
  if (argc > arg) return std::stoull(argv[arg]);
  if (const char* v = std::getenv(env)) return std::stoull(v);
  return fallback;
}

// Units are decimal: 1500 as a rate prints "1.5k", and 1,500,000 bytes print "1.5 MB".
std::string Human(double v, Kind kind) {
  char buf[32];
  if (kind == Kind::Bytes) {
    std::snprintf(buf, sizeof buf, "%.1f MB", v / 1e6);
  } else if (kind == Kind::Ratio) {
    std::snprintf(buf, sizeof buf, "%.2fx", v);
  } else if (v >= 1e6) {
    std::snprintf(buf, sizeof buf, "%.2fM", v / 1e6);
  } else if (v >= 1e3) {
    std::snprintf(buf, sizeof buf, "%.1fk", v / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  }
  return buf;
}

std::string Human(double v, bool bytes) { return Human(v, bytes ? Kind::Bytes : Kind::Rate); }

// Best means smallest for bytes and largest otherwise. The have flag lets the first peer's value
// in, as no size could be below the initial 0. Without any peer value the result is 0.
double BestPeer(const Figure& f, const std::vector<std::string>& engines,
                const std::set<std::string>& own) {
  double best = 0;
  bool have = false;
  for (const auto& name : engines) {
    const auto it = f.values.find(name);
    if (own.count(name) || it == f.values.end()) continue;
    if (!have || (f.kind == Kind::Bytes ? it->second < best : it->second > best)) best = it->second;
    have = true;
  }
  return best;
}

void PrintFigures(const std::string& title, int nameWidth, const std::vector<std::string>& engines,
                  const std::vector<Figure>& figures, const std::set<std::string>& own,
                  const std::string& ours, const std::vector<std::string>& extraHeaders) {
  // Each extra column as wide as its header or its widest text.
  std::vector<int> widths;
  for (const auto& h : extraHeaders) widths.push_back(int(h.size()));
  for (const Figure& f : figures)
    for (size_t i = 0; i < f.extra.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], int(f.extra[i].size()));
  std::printf("\n%-*s", nameWidth, title.c_str());
  for (const auto& name : engines) std::printf("%11s", name.c_str());
  std::printf("%13s", "vs best peer");
  for (size_t i = 0; i < extraHeaders.size(); ++i)
    std::printf("  %*s", widths[i], extraHeaders[i].c_str());
  std::printf("\n");
  for (const Figure& f : figures) {
    std::printf("%-*s", nameWidth, f.name.c_str());
    for (const auto& name : engines) {
      const auto it = f.values.find(name);
      std::printf("%11s", it == f.values.end() ? "-" : Human(it->second, f.kind).c_str());
    }
    const double best = BestPeer(f, engines, own);
    const auto q = f.values.find(ours);
    // A best of 0 is no divisor, so the column stays blank. For bytes, a ratio below 1 means less
    // space than the best peer.
    if (best > 0 && q != f.values.end()) {
      std::printf("%12.2fx", q->second / best);
    } else {
      std::printf("%13s", "");
    }
    for (size_t i = 0; i < f.extra.size() && i < widths.size(); ++i)
      std::printf("  %*s", widths[i], f.extra[i].c_str());
    std::printf("\n");
  }
}

SyncFloor::SyncFloor(const fs::path& file, size_t bytes) : bytes_(bytes, 3) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error("open " + file.string());
}

SyncFloor::~SyncFloor() {
  if (fd_ >= 0) ::close(fd_);
}

// Writes at the end of the last commit, so the file grows each time. A short write counts as a
// failure, and end_ moves only after a full one.
void SyncFloor::Commit() {
  if (::pwrite(fd_, bytes_.data(), bytes_.size(), end_) != static_cast<ssize_t>(bytes_.size())) {
    throw std::runtime_error("pwrite");
  }
  end_ += static_cast<int64_t>(bytes_.size());
  if (::fdatasync(fd_) != 0) throw std::runtime_error("fdatasync");
}

}  // namespace qvbench
