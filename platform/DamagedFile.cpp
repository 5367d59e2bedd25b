#include "platform/DamagedFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

constexpr int kMaxSuffix = 1000;

// Renames without ever replacing `to`; 0 or an errno value.
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name as well.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    int e = errno;
    ::unlink(to.c_str());
    return e;
  }
  return 0;
}

}  // namespace

SetAsideResult SetAsideDamagedFile(const std::filesystem::path& path, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = path.string() + ".corrupt-" + stamp;
  SetAsideResult result;
  for (int n = 1; n <= kMaxSuffix; ++n) {
    std::filesystem::path to = n == 1 ? base : base + "-" + std::to_string(n);
    int e = RenameNoReplace(path, to);
    if (e == 0) {
      result.moved = true;
      result.copy = to;
      return result;
    }
    if (e != EEXIST) {
      result.error = std::strerror(e);
      return result;
    }
  }
  result.error = "no free name for the copy";
  return result;
}

}  // namespace host
