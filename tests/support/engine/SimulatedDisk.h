// An in-memory disk with power loss, under the real storage code.
//
// Each file keeps its durable bytes plus the writes and truncations made since
// its last Sync; folder entries (create, remove, rename) stay pending until
// SyncDirectory of their folder. PowerLoss() builds the next boot's disk: every
// pending write is kept, dropped or torn at 512-byte sectors (any subset, in
// order), pending truncations are kept or dropped, and a random prefix of the
// pending folder changes survives (metadata is journaled in order).
//
// CrashAt(n) makes the n-th mutating call (write, truncate, sync, create,
// remove, rename, folder sync) throw SimulatedCrash without taking effect; from
// then on every call on the disk and its open files throws, until PowerLoss.
// Files opened before a PowerLoss stay dead. One mutex guards everything, so
// readers on other threads are fine.
//
// MapForReading maps the disk's own bytes: a copy of the file's current bytes
// that every later write into its range updates, as a shared mapping shows the
// page cache. A truncation below a live mapping throws std::logic_error (a real
// mapping would fault on the lost pages). A mapping's bytes change under the
// disk's mutex, which its readers do not take: with a writer on another thread,
// use real files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Storage/IFile.h"

namespace quarnel::test {

struct SimulatedCrash : std::runtime_error {
  SimulatedCrash() : std::runtime_error("simulated crash") {}
};

class SimulatedDisk final : public IFileSystem, public std::enable_shared_from_this<SimulatedDisk> {
 public:
  static constexpr int64_t kSector = 512;

  Opened OpenExclusive(const std::string& path) override;
  bool Exists(const std::string& path) override;
  void Remove(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void SyncDirectory(const std::string& folder) override;
  void CreateDirectories(const std::string&) override {}
  std::vector<std::string> ListFiles(const std::string& folder) override;

  // 0 = never. Counting restarts at every call.
  void CrashAt(uint64_t n);
  uint64_t MutatingCalls() const;
  bool Crashed() const;
  // The disk as the next boot finds it; open files die.
  void PowerLoss(std::mt19937_64& rng);
  // The same, with exactly the first `folderChangesKept` pending folder changes surviving
  // (at most PendingFolderChanges()), so that a test can go through every one.
  void PowerLoss(std::mt19937_64& rng, size_t folderChangesKept);
  size_t PendingFolderChanges() const;
  // An independent disk in the same state, open files not carried over (a test's branch point).
  std::shared_ptr<SimulatedDisk> Clone() const;
  // The bytes a file has now (current view), or none.
  std::optional<Bytes> Contents(const std::string& path) const;
  // Writes a file durably (test setup).
  void Put(const std::string& path, const Bytes& bytes);

 private:
  friend class SimFile;
  struct Pending {
    bool truncate = false;
    int64_t offset = 0;  // or the new size
    Bytes bytes;
  };
  struct SimMapping;
  struct Inode {
    Bytes durable;
    Bytes current;
    std::vector<Pending> pending;
    bool locked = false;
    std::vector<std::weak_ptr<SimMapping>> mappings;  // live mappings of the current bytes
  };
  struct DirOp {
    enum Kind { Link, Unlink, Rename } kind;
    std::string from, to;
    int inode = 0;
  };

  void Step();  // counts a mutating call; throws at the crash point
  void CheckAlive(uint64_t epoch) const;
  static void Apply(Bytes& bytes, const Pending& p);

  mutable std::mutex mu_;
  std::map<int, Inode> inodes_;
  std::map<std::string, int> names_;         // as the running system sees them
  std::map<std::string, int> durableNames_;  // as they are on the device
  std::vector<DirOp> dirPending_;
  int nextInode_ = 1;
  uint64_t calls_ = 0, crashAt_ = 0;
  bool crashed_ = false;
  uint64_t epoch_ = 0;
};

}  // namespace quarnel::test
