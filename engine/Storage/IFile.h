// The file access of the storage layer, as a small interface so that tests can
// put a fault injector or a simulated disk (lost or torn unsynced writes) under
// the real storage code.
//
// IFile: one open file, locked against every other opener. Reads and writes are
// positional and complete (the implementation loops over short counts); Sync
// makes the file's data durable. Errors raise std::system_error (or, for a
// simulated crash, the simulator's own exception). ReadAt and the bytes of a
// mapping may be read on several threads at once; the other calls come from one
// writer at a time.
//
// FileMapping: the first bytes of a file mapped read-only (shared with the file's
// writes: an overwrite in place shows through at once). It stays readable until
// its last holder drops it, after the file is closed, replaced or renamed
// too, so only the file's length when it was mapped is mapped: a file never
// shrinks below a live mapping (the storage truncates only files it does not map),
// and growth past it is not visible through it, so no access can fault for a
// missing page. A media error on a mapped page cannot be reported as an error:
// the process takes SIGBUS, where ReadAt would have raised EIO.
//
// IFileSystem: opening (open-or-create), and the directory operations whose
// durability needs SyncDirectory of the parent folder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quarnel/Bytes.h"

namespace quarnel {

class FileMapping {
 public:
  virtual ~FileMapping() = default;
  ByteSpan Contents() const { return bytes_; }

 protected:
  ByteSpan bytes_;
};

class IFile {
 public:
  virtual ~IFile() = default;

  // Fills `dst` from `offset`; returns fewer bytes only at the end of the file.
  virtual size_t ReadAt(int64_t offset, std::span<uint8_t> dst) = 0;
  // Writes all of `data` at `offset`, extending the file as needed.
  virtual void WriteAt(int64_t offset, ByteSpan data) = 0;
  virtual int64_t Size() = 0;
  virtual void Truncate(int64_t size) = 0;
  // Flushes the file's data through to the device (fdatasync).
  virtual void Sync() = 0;
  // Idempotent; releases the lock.
  virtual void Close() = 0;
  // The first `length` bytes (at most the file's size) mapped read-only, or none when
  // this kind of file has no mapping (memory, remote) or the mapping failed: the
  // caller reads with ReadAt then.
  virtual std::shared_ptr<const FileMapping> MapForReading(int64_t /*length*/) { return nullptr; }
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  struct Opened {
    std::unique_ptr<IFile> file;
    bool created = false;  // the directory entry is new: sync the folder to keep it
  };

  // Open-or-create for reading and writing, shared with nobody: fails while any
  // other opener (this process included) holds the file.
  virtual Opened OpenExclusive(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Removing a missing file is not an error.
  virtual void Remove(const std::string& path) = 0;
  // Atomically replaces `to` with `from`.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  // Makes the folder's entries (creations, removals, renames) durable.
  virtual void SyncDirectory(const std::string& folder) = 0;
  virtual void CreateDirectories(const std::string& folder) = 0;
  // Names (without the folder) of the files directly inside `folder`; none when it is missing.
  virtual std::vector<std::string> ListFiles(const std::string& folder) = 0;
};

// The folder that holds `path` ("." for a bare name).
std::string ParentFolder(const std::string& path);

}  // namespace quarnel
