// Maps a table file's name (no folder, no extension) to the number that backup
// elements carry, and back: the engine's system files have fixed negative
// numbers, user tables are named by their decimal number. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel {

class BackupFileNamesParser {
 public:
  static constexpr uint64_t kSchema = static_cast<uint64_t>(-2);
  static constexpr uint64_t kTransactionsJournal = static_cast<uint64_t>(-3);
  static constexpr uint64_t kTextIndexer = static_cast<uint64_t>(-4);
  static constexpr uint64_t kResources = static_cast<uint64_t>(-5);

  // Raises std::invalid_argument for a name that is neither a system file nor a decimal number.
  uint64_t ParseFilename(std::string_view fileName) const;
  std::string ParseFilenameBack(uint64_t fileNumber) const;
};

}  // namespace quarnel
