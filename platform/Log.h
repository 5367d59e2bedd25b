// The host log: plain text lines, all at one level. The app writes lines such as
// "Microphone Start"; tests read them back from MemoryLog. Main thread only,
// except where a type says otherwise.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class ILog {
 public:
  virtual ~ILog() = default;
  virtual void Write(std::string_view line) = 0;
};

// Real log: appends each line to a file (or to stderr when no path is given) and
// flushes it, so the last lines survive a crash. Safe from any thread.
class FileLog final : public ILog {
 public:
  FileLog();  // stderr
  explicit FileLog(const std::filesystem::path& path);
  ~FileLog() override;
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  void Write(std::string_view line) override;

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool owned_ = false;
};

// Fake log for tests: keeps every line. Safe from any thread.
class MemoryLog final : public ILog {
 public:
  void Write(std::string_view line) override;

  std::vector<std::string> Lines() const;
  // Number of lines equal to `line`.
  size_t Count(std::string_view line) const;
  // Whether some line contains `part`.
  bool Contains(std::string_view part) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace host
