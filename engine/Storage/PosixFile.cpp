/*
 * Opens, locks, reads, writes and maps files through a replaceable set of system calls, and turns
 * their errno failures into std::system_error. OpenExclusive yields a PosixFile that owns a
 * descriptor already holding the flock; closing or destroying the file gives both up. The file
 * system, its files and their mappings share one PosixSyscalls object, which therefore lives as
 * long as the last of them. Creating, renaming or removing an entry does not sync the folder: the
 * caller follows up with SyncDirectory.
 */
#include "Storage/PosixFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace quarnel {
namespace {

// Reads the current errno, so a caller must not run anything that may change it between the failed
// call and this one.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path);
}

// Owns one mapped range and unmaps it on destruction. It does not need the descriptor, so a reader
// may keep it after the file is closed.
class PosixMapping final : public FileMapping {
 public:
  PosixMapping(std::shared_ptr<PosixSyscalls> sys, void* address, size_t length)
      : sys_(std::move(sys)), address_(address), length_(length) {
    bytes_ = ByteSpan(static_cast<const uint8_t*>(address), length);
  }
  ~PosixMapping() override {
    if (address_) sys_->Unmap(address_, length_);
  }

 private:
  std::shared_ptr<PosixSyscalls> sys_;
  void* address_;
  size_t length_;
};

// What an empty file maps to (mmap refuses a length of 0).
class EmptyMapping final : public FileMapping {};

// Owns the descriptor from construction to Close. Reads and writes carry their own offsets, so no
// shared file position is moved.
class PosixFile final : public IFile {
 public:
  PosixFile(std::shared_ptr<PosixSyscalls> sys, int fd, std::string path)
      : sys_(std::move(sys)), fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { Close(); }

  // Loops until dst is full or the file ends: if 10 bytes are asked for and pread gives 4, the
  // next call asks for 6 at offset + 4. The result is below dst.size() only at the end of the
  // file, and the rest of dst is then left untouched.
  size_t ReadAt(int64_t offset, std::span<uint8_t> dst) override {
    size_t done = 0;
    while (done < dst.size()) {
      ssize_t n = sys_->PRead(fd_, dst.data() + done, dst.size() - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
      if (n < 0) {
        // A signal interrupted the call before any byte was transferred, so the same range is
        // asked for again.
        if (errno == EINTR) continue;
        Fail("pread", path_);
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  // Returns only once all bytes are handed to the kernel; they are durable only after Sync. If it
  // throws midway, a leading part of the data may already be in the file.
  void WriteAt(int64_t offset, ByteSpan data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = sys_->PWrite(fd_, data.data() + done, data.size() - done,
                               static_cast<off_t>(offset + static_cast<int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("pwrite", path_);
      }
      if (n == 0) {
        // A count of 0 sets no errno and would repeat forever, so it is reported as an I/O error.
        errno = EIO;
        Fail("pwrite wrote nothing to", path_);
      }
      done += static_cast<size_t>(n);
    }
  }

  int64_t Size() override {
    off_t size = sys_->FileSize(fd_);
    if (size < 0) Fail("fstat", path_);
    return static_cast<int64_t>(size);
  }

  void Truncate(int64_t size) override {
    while (sys_->FTruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) Fail("ftruncate", path_);
    }
  }

  void Sync() override {
    // Never retried: after a failed fdatasync the kernel may have dropped the dirty pages.
    if (sys_->FDataSync(fd_) != 0) Fail("fdatasync", path_);
  }

  // Maps from the start of the file. A null result means that no mapping could be had, and the
  // caller has to read by ReadAt instead.
  std::shared_ptr<const FileMapping> MapForReading(int64_t length) override {
    if (fd_ < 0 || length < 0) return nullptr;
    if (length == 0) return std::make_shared<EmptyMapping>();
    void* address = sys_->MapReadOnly(fd_, static_cast<size_t>(length));
    // mmap reports failure by MAP_FAILED, which is not a null pointer.
    if (address == MAP_FAILED) return nullptr;
    return std::make_shared<PosixMapping>(sys_, address, static_cast<size_t>(length));
  }

  void Close() override {
    // Makes a second Close harmless, which the destructor relies on after an explicit one. Without
    // it a reused descriptor number could be closed.
    if (fd_ < 0) return;
    // A mapping a snapshot still holds keeps the open file, and with it the flock, alive
    // after close: the table lets its file go now (reads through a closed table raise).
    sys_->Flock(fd_, LOCK_UN);
    sys_->Close(fd_);  // an error here cannot be acted upon
    fd_ = -1;
  }

 private:
  std::shared_ptr<PosixSyscalls> sys_;
  int fd_;
  std::string path_;
};

}  // namespace

// A bare name such as "a.db" has an empty parent and gives ".", a folder that can be opened and
// synced; "/x/a.db" gives "/x".
std::string ParentFolder(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

int PosixSyscalls::Open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int PosixSyscalls::Close(int fd) { return ::close(fd); }
int PosixSyscalls::Flock(int fd, int operation) { return ::flock(fd, operation); }
ssize_t PosixSyscalls::PRead(int fd, void* buf, size_t count, off_t offset) {
  return ::pread(fd, buf, count, offset);
}
ssize_t PosixSyscalls::PWrite(int fd, const void* buf, size_t count, off_t offset) {
  return ::pwrite(fd, buf, count, offset);
}
int PosixSyscalls::FDataSync(int fd) { return ::fdatasync(fd); }
int PosixSyscalls::FSync(int fd) { return ::fsync(fd); }
int PosixSyscalls::FTruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
off_t PosixSyscalls::FileSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}
int PosixSyscalls::Rename(const char* from, const char* to) { return ::rename(from, to); }
int PosixSyscalls::Unlink(const char* path) { return ::unlink(path); }
int PosixSyscalls::MkDir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
void* PosixSyscalls::MapReadOnly(int fd, size_t length) {
  return ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
}
int PosixSyscalls::Unmap(void* address, size_t length) { return ::munmap(address, length); }

PosixFileSystem::PosixFileSystem(std::shared_ptr<PosixSyscalls> sys)
    : sys_(sys ? std::move(sys) : std::make_shared<PosixSyscalls>()) {}

// The local static is initialised once, even when several threads make the first call.
std::shared_ptr<IFileSystem> PosixFileSystem::Default() {
  static const std::shared_ptr<IFileSystem> instance = std::make_shared<PosixFileSystem>();
  return instance;
}

// Opens first and locks second, so the file may be created before the lock is known to be free.
// Contents are not touched here, which leaves a file in use by another holder unchanged.
IFileSystem::Opened PosixFileSystem::OpenExclusive(const std::string& path) {
  Opened result;
  int fd;
  // Without O_CREAT first, so we know whether the folder gained an entry.
  do {
    fd = sys_->Open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  // Only a missing file leads to creation; other errors, such as denied access, go on to Fail with
  // their errno.
  if (fd < 0 && errno == ENOENT) {
    do {
      fd = sys_->Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    result.created = true;
  }
  if (fd < 0) Fail("open", path);
  int rc;
  do {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for its holder.
    rc = sys_->Flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Close may overwrite errno, so the flock error is saved and put back for Fail.
    int error = errno;
    sys_->Close(fd);
    errno = error;
    Fail(error == EWOULDBLOCK ? "file is in use:" : "flock", path);
  }
  result.file = std::make_unique<PosixFile>(sys_, fd, path);
  return result;
}

bool PosixFileSystem::Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A file that is already gone counts as removed, so a repeated removal succeeds.
void PosixFileSystem::Remove(const std::string& path) {
  if (sys_->Unlink(path.c_str()) != 0 && errno != ENOENT) Fail("unlink", path);
}

// Replaces an existing target in one atomic step, as POSIX rename does.
void PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  if (sys_->Rename(from.c_str(), to.c_str()) != 0) Fail("rename " + from + " to", to);
}

// Makes earlier changes to the folder's entries durable; syncing a file alone need not cover its
// name in the folder.
void PosixFileSystem::SyncDirectory(const std::string& folder) {
  int fd;
  do {
    fd = sys_->Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail("open folder", folder);
  int rc = sys_->FSync(fd);
  int error = errno;
  sys_->Close(fd);
  if (rc != 0) {
    errno = error;
    Fail("fsync folder", folder);
  }
}

// Builds the path part by part: "a/b/c" tries "a", then "a/b", then "a/b/c".
void PosixFileSystem::CreateDirectories(const std::string& folder) {
  std::filesystem::path path(folder);
  std::filesystem::path built;
  for (const auto& part : path) {
    built /= part;
    if (Exists(built.string())) continue;
    // EEXIST is accepted because another process may create the folder between the check and this
    // call.
    if (sys_->MkDir(built.string().c_str(), 0755) != 0 && errno != EEXIST) {
      Fail("mkdir", built.string());
    }
  }
}

// Gives bare names of regular files directly in the folder, in no set order. A missing folder
// gives an empty list.
std::vector<std::string> PosixFileSystem::ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return names;
    throw std::system_error(error, "list folder " + folder);
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) throw std::system_error(error, "list folder " + folder);
    if (it->is_regular_file(error)) names.push_back(it->path().filename().string());
  }
  return names;
}

}  // namespace quarnel
