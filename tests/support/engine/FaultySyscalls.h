// System calls with injected faults, under the real POSIX file code.
// Fault texts (also read from QV_FSR_FAULT in worker processes):
//   "exit@N"    _exit(77) instead of the N-th mutating call (a crash at that point)
//   "eio@N"     the N-th mutating call fails with EIO
//   "enospc@N"  the N-th mutating call fails with ENOSPC (writes only; others EIO)
//   "chaos@S"   seeded short reads/writes and EINTR everywhere, and now and then a refused
//               mmap (the reader falls back to pread); nothing fails
// Mutating calls: pwrite, fdatasync, fsync, ftruncate, rename, unlink, creating open.
// Thread-safe (the counter is atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

#include "Storage/PosixFile.h"

namespace quarnel::test {

class FaultySyscalls final : public PosixSyscalls {
 public:
  static constexpr int kExitCode = 77;
  explicit FaultySyscalls(const std::string& faults);
  // From QV_FSR_FAULT; none when unset.
  static std::shared_ptr<FaultySyscalls> FromEnvironment();

  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t PRead(int fd, void* buf, size_t count, off_t offset) override;
  ssize_t PWrite(int fd, const void* buf, size_t count, off_t offset) override;
  int FDataSync(int fd) override;
  int FSync(int fd) override;
  int FTruncate(int fd, off_t length) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  void* MapReadOnly(int fd, size_t length) override;

  uint64_t MutatingCalls() const { return calls_.load(); }
  bool Fired() const { return fired_.load(); }

 private:
  enum class Mode { None, Exit, Eio, Enospc, Chaos };
  // True when this mutating call must fail (errno set); may not return (exit mode).
  bool Inject(bool isWrite);
  bool ChaosEintr();
  size_t ChaosShort(size_t count);

  Mode mode_ = Mode::None;
  uint64_t at_ = 0;
  std::atomic<uint64_t> calls_{0};
  std::atomic<bool> fired_{false};
  std::mutex rngLock_;
  std::mt19937_64 rng_;
};

}  // namespace quarnel::test
