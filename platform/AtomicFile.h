// Whole-file replacement that a crash cannot tear: the bytes go to a temporary file
// beside the target ("<name>.tmp"), are flushed to the device, and the temporary file
// is renamed over the target; the folder is flushed after the rename. A reader sees
// the old file or the new one, never a mix. Any thread; blocks on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host {

enum class eAtomicWriteStep { TempWritten, TempFlushed, Renamed };

// Tests observe the steps (and may end the process at one of them).
class IAtomicWriteObserver {
 public:
  virtual void OnStep(eAtomicWriteStep step) = 0;

 protected:
  ~IAtomicWriteObserver() = default;
};

// Throws std::system_error when the file system fails; the target is then unchanged.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         IAtomicWriteObserver* observer = nullptr);

// The whole file, or nothing when it does not exist. Throws on other failures.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace host
