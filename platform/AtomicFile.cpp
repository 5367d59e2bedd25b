/*
 * Replaces a file's content through a temporary neighbour, so a reader of the path finds either
 * the old content or the new. The writer goes through the file and file system interfaces, with
 * POSIX calls behind the default ones, and reports its progress to an optional observer. Its order
 * matters: write, sync, close, rename, then sync the folder. Failures up to the rename remove the
 * temporary file and reach the caller.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace host {

namespace {

// Reads errno, so call it straight after the failed system call.
[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class SystemFile final : public IWritableFile {
 public:
  SystemFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  void Write(std::string_view data) override {
    while (!data.empty()) {
      // May take fewer bytes than asked; the loop sends the rest.
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("write", path_);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  void Sync() override {
    if (::fdatasync(fd_.get()) != 0) Fail("fdatasync", path_);
  }
  void Close() override {
    // The descriptor is released before closing, so the destructor won't close it again even when
    // this throws, and a second Close does nothing.
    if (fd_.get() >= 0 && ::close(fd_.release()) != 0) Fail("close", path_);
  }

 private:
  Fd fd_;
  std::filesystem::path path_;
};

class SystemFileSystem final : public IFileSystem {
 public:
  std::unique_ptr<IWritableFile> Create(const std::filesystem::path& path) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("open", path);
    return std::make_unique<SystemFile>(fd, path);
  }
  void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) Fail("rename", to);
  }
  void Remove(const std::filesystem::path& path) override {
    // A missing file counts as removed, so cleanup also works when creating it had failed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("unlink", path);
  }
  void SyncDirectory(const std::filesystem::path& folder) override {
    Fd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() < 0) Fail("open", folder);
    if (::fsync(d.get()) != 0) Fail("fsync", folder);
  }
};

}  // namespace

IFileSystem& SystemFiles() {
  static SystemFileSystem files;
  return files;
}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         IAtomicWriteObserver* observer, IFileSystem& files) {
  std::filesystem::path temp = path;
  // Appended to the full name ("a.json" becomes "a.json.tmp"), which keeps both in one folder, as
  // a rename can't cross file systems.
  temp += ".tmp";
  try {
    std::unique_ptr<IWritableFile> file = files.Create(temp);
    file->Write(data);
    if (observer != nullptr) observer->OnStep(eAtomicWriteStep::TempWritten);
    // The rename must never publish bytes the device does not hold yet.
    file->Sync();
    if (observer != nullptr) observer->OnStep(eAtomicWriteStep::TempFlushed);
    // Closed before the rename, so a close error still leaves the old file in place.
    file->Close();
    files.Rename(temp, path);
  } catch (...) {
    try {
      files.Remove(temp);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  // The new content is already in place here; an exception from the observer reaches the caller
  // but undoes nothing.
  if (observer != nullptr) observer->OnStep(eAtomicWriteStep::Renamed);
  std::filesystem::path dir = path.parent_path();
  // A bare file name has an empty parent, which can't be opened as a folder.
  if (dir.empty()) dir = ".";
  try {
    files.SyncDirectory(dir);
  } catch (const std::system_error&) {
    // Best effort: the rename itself has happened.
  }
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("open", path);
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) Fail("read", path);
  // An empty file gives an empty string, unlike a missing one, which gives nullopt.
  return std::move(s).str();
}

}  // namespace host
