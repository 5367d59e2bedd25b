// The POSIX implementation of IFileSystem: open(O_RDWR|O_CREAT|O_CLOEXEC) with
// flock(LOCK_EX|LOCK_NB), pread/pwrite loops over short counts and EINTR,
// fdatasync, fsync of a folder after changing its entries, and read-only
// MAP_SHARED mappings for the committed reads (a failed mmap is no error: the
// reader falls back to pread).
//
// Every system call goes through PosixSyscalls, so a test can inject short
// counts, EINTR, ENOSPC, EIO or a process exit at a chosen call while the loops
// and error paths above stay the real ones. Thread-safe as IFile describes.
#pragma once

#include <sys/types.h>

#include <memory>

#include "Storage/IFile.h"

namespace quarnel {

// The raw calls, in their POSIX shape (-1 and errno on failure).
class PosixSyscalls {
 public:
  virtual ~PosixSyscalls() = default;
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual int Close(int fd);
  virtual int Flock(int fd, int operation);
  virtual ssize_t PRead(int fd, void* buf, size_t count, off_t offset);
  virtual ssize_t PWrite(int fd, const void* buf, size_t count, off_t offset);
  virtual int FDataSync(int fd);
  virtual int FSync(int fd);
  virtual int FTruncate(int fd, off_t length);
  virtual off_t FileSize(int fd);  // fstat's size
  virtual int Rename(const char* from, const char* to);
  virtual int Unlink(const char* path);
  virtual int MkDir(const char* path, mode_t mode);
  // mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0): MAP_FAILED and errno on failure.
  virtual void* MapReadOnly(int fd, size_t length);
  virtual int Unmap(void* address, size_t length);
};

class PosixFileSystem final : public IFileSystem {
 public:
  explicit PosixFileSystem(std::shared_ptr<PosixSyscalls> sys = nullptr);

  Opened OpenExclusive(const std::string& path) override;
  bool Exists(const std::string& path) override;
  void Remove(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void SyncDirectory(const std::string& folder) override;
  void CreateDirectories(const std::string& folder) override;
  std::vector<std::string> ListFiles(const std::string& folder) override;

  // The process-wide file system over the real calls.
  static std::shared_ptr<IFileSystem> Default();

 private:
  std::shared_ptr<PosixSyscalls> sys_;
};

}  // namespace quarnel
