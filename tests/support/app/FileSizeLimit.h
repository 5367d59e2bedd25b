// While it lives, no file of this process may grow past `bytes` (RLIMIT_FSIZE): a write
// beyond the limit writes what fits and then fails with EFBIG, as on a full disk, since
// SIGXFSZ is ignored meanwhile. Restores the old limit and signal action when it ends.
// The limit covers the whole process: hold it only around the write under test.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace qvtest {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit");
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = SIG_DFL;
};

}  // namespace qvtest
