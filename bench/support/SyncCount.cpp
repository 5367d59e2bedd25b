// Counts every device sync of a program using this support, the peers' included, by
// interposing fsync and fdatasync (the calls go on to the C library's).
#include <dlfcn.h>

#include <atomic>
#include <cstdint>

#include "BenchSupport.h"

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

namespace qvbench {

uint64_t DeviceSyncs() { return g_syncs.load(); }

}  // namespace qvbench
