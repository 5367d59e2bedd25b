// Whole-file replacement that a crash cannot tear: the bytes go to a temporary file
// beside the target ("<name>.tmp"), are flushed to the device, and the temporary file
// is renamed over the target; the folder is flushed after the rename. A reader sees
// the old file or the new one, never a mix. Any thread; blocks on disk.
#pragma once

#include <filesystem>
#include <memory>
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

// The file operations the writer is made of, so that tests can put a disk under it
// that loses unsynced data at a power loss. Failures raise std::system_error.
class IWritableFile {
 public:
  virtual ~IWritableFile() = default;
  // Appends all of `data`.
  virtual void Write(std::string_view data) = 0;
  // Flushes the file's data through to the device (fdatasync).
  virtual void Sync() = 0;
  virtual void Close() = 0;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // Creates the file, or empties it, for writing.
  virtual std::unique_ptr<IWritableFile> Create(const std::filesystem::path& path) = 0;
  // Atomically replaces `to` with `from`.
  virtual void Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removing a missing file is not an error.
  virtual void Remove(const std::filesystem::path& path) = 0;
  // Makes the folder's entries (creations, renames) durable.
  virtual void SyncDirectory(const std::filesystem::path& folder) = 0;
};

// The system's files.
IFileSystem& SystemFiles();

// Throws std::system_error when the file system fails; the target is then unchanged and
// the temporary file is gone.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         IAtomicWriteObserver* observer = nullptr,
                         IFileSystem& files = SystemFiles());

// The whole file, or nothing when it does not exist. Throws on other failures.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace host
