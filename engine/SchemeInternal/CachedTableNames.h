// Catalogue key ("@ut" + name) -> table file number, for the tables created since start-up,
// so that their next opens skip the catalogue file. A table found in the catalogue file is
// not added. Own lock: any thread; never blocks for long, never throws (but bad_alloc).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "Utils/Concurrency/DbReaderWriterLock.h"

namespace quarnel {

class CachedTableNames {
 public:
  void Add(const std::string& userTableName, uint64_t fileName);
  void Remove(const std::string& userTableName);
  // The stored number, 0 when there is none.
  uint64_t GetFileName(const std::string& userTableName);

 private:
  DbReaderWriterLock _sync;
  std::map<std::string, uint64_t, std::less<>> cache;
};

}  // namespace quarnel
