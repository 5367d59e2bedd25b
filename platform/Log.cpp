/*
 * Writes log lines to a file or stderr, or collects them in memory; a mutex in each log lets
 * several threads use it.
 */
#include "platform/Log.h"

#include <algorithm>

namespace host {

FileLog::FileLog() : file_(stderr) {}

FileLog::FileLog(const std::filesystem::path& path) {
  file_ = std::fopen(path.c_str(), "ae");
  owned_ = file_ != nullptr;
  // owned_ is false here, so the destructor leaves stderr open.
  if (file_ == nullptr) file_ = stderr;
}

FileLog::~FileLog() {
  if (owned_) std::fclose(file_);
}

void FileLog::Write(std::string_view line) {
  // Held across all three calls, so lines from different threads do not mix.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

void MemoryLog::Write(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> MemoryLog::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Counts lines equal to the whole text, while Contains accepts a part of one.
size_t MemoryLog::Count(std::string_view line) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
}

bool MemoryLog::Contains(std::string_view part) const {
  std::lock_guard lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

void MemoryLog::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace host
