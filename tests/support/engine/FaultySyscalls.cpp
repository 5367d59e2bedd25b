/*
 * Puts one planned failure, or seeded random disturbance, in front of the real POSIX calls. A
 * setting text picks the mode and a number; the overrides then ask Inject, ChaosEintr or both
 * whether to fail, and otherwise pass the call on to PosixSyscalls. Inject numbers the mutating
 * calls with one counter shared by all threads, while the chaos draws come from one generator
 * under a lock. A failed call returns before the real one, so it changes nothing on disk.
 */
#include "support/engine/FaultySyscalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace quarnel::test {

FaultySyscalls::FaultySyscalls(const std::string& setting) {
  auto at = setting.find('@');
  if (at == std::string::npos) throw std::invalid_argument("fault setting: " + setting);
  std::string kind = setting.substr(0, at);
  uint64_t n = std::stoull(setting.substr(at + 1));
  if (kind == "exit")
    mode_ = Mode::Exit;
  else if (kind == "eio")
    mode_ = Mode::Eio;
  else if (kind == "enospc")
    mode_ = Mode::Enospc;
  else if (kind == "chaos")
    mode_ = Mode::Chaos;
  else
    throw std::invalid_argument("fault setting: " + setting);
  // "eio@3" makes the third mutating call fail; in "chaos@3" the same 3 matters only as the seed
  // below.
  at_ = n;
  rng_.seed(n);
}

std::shared_ptr<FaultySyscalls> FaultySyscalls::FromEnvironment() {
  const char* setting = std::getenv("QV_FSR_FAULT");
  if (!setting || !*setting) return nullptr;
  return std::make_shared<FaultySyscalls>(setting);
}

bool FaultySyscalls::Inject(bool isWrite) {
  uint64_t n = ++calls_;
  // Equality lets the fault strike one call; later calls pass. Counting starts at 1, so a setting
  // of 0 strikes none.
  if (n != at_) return false;
  switch (mode_) {
    case Mode::Exit:
      // Skips exit handlers and stream flushing, as a crash would, and never returns, so no break
      // is needed.
      _exit(kExitCode);
    case Mode::Eio:
      fired_ = true;
      errno = EIO;
      return true;
    case Mode::Enospc:
      fired_ = true;
      errno = isWrite ? ENOSPC : EIO;
      return true;
    default:
      return false;
  }
}

bool FaultySyscalls::ChaosEintr() {
  if (mode_ != Mode::Chaos) return false;
  std::lock_guard guard(rngLock_);
  if (rng_() % 4 == 0) {
    errno = EINTR;
    return true;
  }
  return false;
}

size_t FaultySyscalls::ChaosShort(size_t count) {
  if (mode_ != Mode::Chaos || count <= 1) return count;
  std::lock_guard guard(rngLock_);
  // Never yields 0, which a reader would take for end of file: for 8 bytes it gives 8 or some
  // length from 1 to 8.
  return rng_() % 2 ? count : 1 + rng_() % count;
}

int FaultySyscalls::Open(const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) && Inject(false)) return -1;
  if (ChaosEintr()) return -1;
  return PosixSyscalls::Open(path, flags, mode);
}

ssize_t FaultySyscalls::PRead(int fd, void* buf, size_t count, off_t offset) {
  if (ChaosEintr()) return -1;
  return PosixSyscalls::PRead(fd, buf, ChaosShort(count), offset);
}

ssize_t FaultySyscalls::PWrite(int fd, const void* buf, size_t count, off_t offset) {
  if (Inject(true)) return -1;
  if (ChaosEintr()) return -1;
  return PosixSyscalls::PWrite(fd, buf, ChaosShort(count), offset);
}

int FaultySyscalls::FDataSync(int fd) {
  if (Inject(false)) return -1;
  return PosixSyscalls::FDataSync(fd);
}

int FaultySyscalls::FSync(int fd) {
  if (Inject(false)) return -1;
  return PosixSyscalls::FSync(fd);
}

int FaultySyscalls::FTruncate(int fd, off_t length) {
  if (Inject(true)) return -1;
  if (ChaosEintr()) return -1;
  return PosixSyscalls::FTruncate(fd, length);
}

int FaultySyscalls::Rename(const char* from, const char* to) {
  if (Inject(false)) return -1;
  return PosixSyscalls::Rename(from, to);
}

int FaultySyscalls::Unlink(const char* path) {
  if (Inject(false)) return -1;
  return PosixSyscalls::Unlink(path);
}

}  // namespace quarnel::test

namespace quarnel::test {

void* FaultySyscalls::MapReadOnly(int fd, size_t length) {
  if (mode_ == Mode::Chaos) {
    std::lock_guard guard(rngLock_);
    if (rng_() % 4 == 0) {
      errno = ENOMEM;
      return MAP_FAILED;
    }
  }
  return PosixSyscalls::MapReadOnly(fd, length);
}

}  // namespace quarnel::test
