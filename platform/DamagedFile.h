// Setting a damaged file aside, so a person can look at it and the app can start afresh:
// the file is renamed beside itself to "<name>.corrupt-<yyyyMMdd-HHmmss>" (with "-2",
// "-3", ... when that name is taken). An existing file is never replaced, so every
// damaged copy is kept. Any thread; blocks on disk.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace host {

struct SetAsideResult {
  bool moved = false;
  std::filesystem::path copy;  // where the file went, when moved
  std::string error;           // why it stayed where it is, when not moved
};

SetAsideResult SetAsideDamagedFile(const std::filesystem::path& path,
                                   std::time_t when = std::time(nullptr));

}  // namespace host
