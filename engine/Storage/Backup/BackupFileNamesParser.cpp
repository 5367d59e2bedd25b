#include "Storage/Backup/BackupFileNamesParser.h"

#include <stdexcept>

namespace quarnel {
namespace {

struct SystemFile {
  std::string_view name;
  uint64_t number;
};
constexpr SystemFile kSystemFiles[] = {
    {"_QuarnelSchema", BackupFileNamesParser::kSchema},
    {"_QuarnelTranJrnl", BackupFileNamesParser::kTransactionsJournal},
    {"_QuarnelTextIndexer", BackupFileNamesParser::kTextIndexer},
    {"_QuarnelResources", BackupFileNamesParser::kResources},
};

}  // namespace

uint64_t BackupFileNamesParser::ParseFilename(std::string_view fileName) const {
  for (const auto& f : kSystemFiles) {
    if (f.name == fileName) return f.number;
  }
  if (fileName.empty() || fileName.size() > 20) {
    throw std::invalid_argument("not a table file name: " + std::string(fileName));
  }
  uint64_t v = 0;
  for (char c : fileName) {
    if (c < '0' || c > '9') throw std::invalid_argument("not a table file name: " + std::string(fileName));
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) {
      throw std::invalid_argument("table file number out of range: " + std::string(fileName));
    }
    v = v * 10 + digit;
  }
  return v;
}

std::string BackupFileNamesParser::ParseFilenameBack(uint64_t fileNumber) const {
  for (const auto& f : kSystemFiles) {
    if (f.number == fileNumber) return std::string(f.name);
  }
  return std::to_string(fileNumber);
}

}  // namespace quarnel
