/*
 * Keeps one map behind a reader-writer lock: lookups share it, while Add and Remove hold it
 * exclusively.
 */
#include "SchemeInternal/CachedTableNames.h"

namespace quarnel {

void CachedTableNames::Add(const std::string& userTableName, uint64_t fileName) {
  DbReaderWriterLock::WriteGuard guard(_sync);
  // Adding a name again replaces its number.
  cache[userTableName] = fileName;
}

void CachedTableNames::Remove(const std::string& userTableName) {
  DbReaderWriterLock::WriteGuard guard(_sync);
  cache.erase(userTableName);
}

uint64_t CachedTableNames::GetFileName(const std::string& userTableName) {
  DbReaderWriterLock::ReadGuard guard(_sync);
  const auto found = cache.find(userTableName);
  // Since 0 means absent, a stored 0 would look like a miss.
  return found == cache.end() ? 0 : found->second;
}

}  // namespace quarnel
