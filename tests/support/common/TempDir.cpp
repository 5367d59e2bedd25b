/*
 * Creates a uniquely named folder with mkdtemp, which fills in the pattern in place, and deletes
 * it again, ignoring removal errors.
 */
#include "support/common/TempDir.h"

#include <stdlib.h>

#include <stdexcept>

namespace qvtest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qvtest
