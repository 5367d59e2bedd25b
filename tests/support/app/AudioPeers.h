// Test helpers for audio tests that use real peer programs (sox, soxi, lame, espeak-ng):
// running a program with an argument vector (no shell) and a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvtest {

struct ProgramResult {
  int exitCode = -1;   // -1 when the program could not be started or was killed
  std::string output;  // standard output and standard error together
};

// Runs argv[0] found on PATH with the given arguments and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv);
bool HaveProgram(const std::string& name);

std::vector<uint8_t> ReadAll(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace qvtest
