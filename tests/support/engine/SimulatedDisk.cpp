/*
 * Simulates a file system in memory that can crash at a chosen call and then lose power. It keeps
 * two states: what the running program sees (names_, current) and what would survive
 * (durableNames_, durable), with unsynced changes queued in between. SimFile::Sync and
 * SyncDirectory move changes to the durable side. PowerLoss rebuilds both states from the durable
 * one plus a random part of the queues, and raises the epoch so that older handles stop working.
 * One mutex guards it all, and Step, Apply and CheckAlive expect it to be held.
 */
#include "support/engine/SimulatedDisk.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace quarnel::test {

// Holds a copy of the start of a file, which WriteAt keeps current through Update.
struct SimulatedDisk::SimMapping final : FileMapping {
  explicit SimMapping(Bytes copy) : bytes(std::move(copy)) { bytes_ = ByteSpan(bytes); }
  // Lays a write of the file over the mapped range.
  void Update(int64_t offset, ByteSpan data) {
    // Clips the write to the mapped range: with 100 bytes mapped, 20 bytes written at 90 copy only
    // the first 10. Growth of the file beyond the range is not seen.
    int64_t end = std::min<int64_t>(offset + static_cast<int64_t>(data.size()), bytes.size());
    if (offset >= end) return;
    std::memcpy(bytes.data() + offset, data.data(), static_cast<size_t>(end - offset));
  }
  Bytes bytes;  // never resized: bytes_ points into it
};

// A handle bound to an inode, not a path, so it follows its file through a rename. It also
// remembers the epoch it was opened in.
class SimFile final : public IFile {
 public:
  SimFile(std::shared_ptr<SimulatedDisk> disk, int inode, uint64_t epoch)
      : disk_(std::move(disk)), inode_(inode), epoch_(epoch) {}
  ~SimFile() override { Close(); }

  size_t ReadAt(int64_t offset, std::span<uint8_t> dst) override {
    std::lock_guard g(disk_->mu_);
    Check();
    const Bytes& b = disk_->inodes_.at(inode_).current;
    if (offset >= static_cast<int64_t>(b.size())) return 0;
    // Reads stop at the end of the file: 4 bytes asked at offset 8 of a 10-byte file return 2.
    size_t n = std::min(dst.size(), b.size() - static_cast<size_t>(offset));
    std::memcpy(dst.data(), b.data() + offset, n);
    return n;
  }
  void WriteAt(int64_t offset, ByteSpan data) override {
    std::lock_guard g(disk_->mu_);
    Check();
    // Step runs before anything changes, so a crash at this call leaves the write neither visible
    // nor pending.
    disk_->Step();
    auto& node = disk_->inodes_.at(inode_);
    SimulatedDisk::Pending p{false, offset, Bytes(data.begin(), data.end())};
    SimulatedDisk::Apply(node.current, p);
    node.pending.push_back(std::move(p));
    for (auto& weak : node.mappings) {
      if (auto m = weak.lock()) m->Update(offset, data);
    }
  }
  int64_t Size() override {
    std::lock_guard g(disk_->mu_);
    Check();
    return static_cast<int64_t>(disk_->inodes_.at(inode_).current.size());
  }
  void Truncate(int64_t size) override {
    std::lock_guard g(disk_->mu_);
    Check();
    disk_->Step();
    auto& node = disk_->inodes_.at(inode_);
    // Reading a real mapping beyond the new end of its file would raise SIGBUS, so the test fails
    // here with an exception instead.
    for (auto& weak : node.mappings) {
      auto m = weak.lock();
      if (m && static_cast<int64_t>(m->bytes.size()) > size) {
        throw std::logic_error("simulated file truncated below a live mapping");
      }
    }
    SimulatedDisk::Pending p{true, size, {}};
    SimulatedDisk::Apply(node.current, p);
    node.pending.push_back(std::move(p));
  }
  void Sync() override {
    std::lock_guard g(disk_->mu_);
    Check();
    disk_->Step();
    auto& node = disk_->inodes_.at(inode_);
    node.durable = node.current;
    // The durable copy now includes these changes; left in the queue, they would be laid over it
    // again at a power loss.
    node.pending.clear();
  }
  std::shared_ptr<const FileMapping> MapForReading(int64_t length) override {
    std::lock_guard g(disk_->mu_);
    Check();
    auto& node = disk_->inodes_.at(inode_);
    size_t n =
        std::min<size_t>(static_cast<size_t>(std::max<int64_t>(length, 0)), node.current.size());
    auto mapping = std::make_shared<SimulatedDisk::SimMapping>(
        Bytes(node.current.begin(), node.current.begin() + static_cast<ptrdiff_t>(n)));
    // Mappings are held weakly, and those nobody uses any more are swept out whenever a new one is
    // made.
    std::erase_if(node.mappings, [](const auto& weak) { return weak.expired(); });
    node.mappings.push_back(mapping);
    return mapping;
  }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    std::lock_guard g(disk_->mu_);
    // After a power loss the same inode may be open again through a new handle, whose lock a stale
    // one must not clear. Check is not called, so a simulated crash cannot make the destructor
    // throw.
    if (epoch_ == disk_->epoch_) disk_->inodes_.at(inode_).locked = false;
  }

 private:
  void Check() const {
    if (closed_) throw std::logic_error("simulated file used after close");
    disk_->CheckAlive(epoch_);
  }
  std::shared_ptr<SimulatedDisk> disk_;
  int inode_;
  uint64_t epoch_;
  bool closed_ = false;
};

namespace {
std::string Folder(const std::string& path) { return ParentFolder(path); }
}  // namespace

void SimulatedDisk::Apply(Bytes& bytes, const Pending& p) {
  if (p.truncate) {
    bytes.resize(static_cast<size_t>(p.offset), 0);
    return;
  }
  size_t end = static_cast<size_t>(p.offset) + p.bytes.size();
  // A write beyond the end fills the gap with zeros: 2 bytes at offset 10 of a 4-byte file make it
  // 12 bytes long, with 4 to 9 zero.
  if (bytes.size() < end) bytes.resize(end, 0);
  std::memcpy(bytes.data() + p.offset, p.bytes.data(), p.bytes.size());
}

void SimulatedDisk::Step() {
  if (crashed_) throw SimulatedCrash();
  ++calls_;
  // With crashAt_ at 3, two changing calls succeed and the third throws. From then on crashed_
  // makes the later ones fail too, until PowerLoss clears it.
  if (crashAt_ != 0 && calls_ == crashAt_) {
    crashed_ = true;
    throw SimulatedCrash();
  }
}

void SimulatedDisk::CheckAlive(uint64_t epoch) const {
  if (crashed_ || epoch != epoch_) throw SimulatedCrash();
}

IFileSystem::Opened SimulatedDisk::OpenExclusive(const std::string& path) {
  std::lock_guard g(mu_);
  CheckAlive(epoch_);
  Opened result;
  auto it = names_.find(path);
  int inode;
  if (it == names_.end()) {
    // Only creating a file counts as a changing call; opening an existing one does not.
    Step();
    inode = nextInode_++;
    inodes_[inode];
    names_[path] = inode;
    // The new name is visible at once but survives a power loss for certain only after
    // SyncDirectory.
    dirPending_.push_back({DirOp::Link, "", path, inode});
    result.created = true;
  } else {
    inode = it->second;
  }
  auto& node = inodes_.at(inode);
  if (node.locked) {
    throw std::system_error(EWOULDBLOCK, std::generic_category(), "file is in use: " + path);
  }
  node.locked = true;
  result.file = std::make_unique<SimFile>(shared_from_this(), inode, epoch_);
  return result;
}

std::vector<std::string> SimulatedDisk::ListFiles(const std::string& folder) {
  std::lock_guard g(mu_);
  CheckAlive(epoch_);
  std::vector<std::string> out;
  std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const auto& [name, inode] : names_) {
    // Lists direct children only: for folder "a", "a/x" gives "x" and "a/b/x" is skipped.
    if (name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos) {
      out.push_back(name.substr(prefix.size()));
    }
  }
  return out;
}

bool SimulatedDisk::Exists(const std::string& path) {
  std::lock_guard g(mu_);
  CheckAlive(epoch_);
  return names_.count(path) != 0;
}

void SimulatedDisk::Remove(const std::string& path) {
  std::lock_guard g(mu_);
  CheckAlive(epoch_);
  if (!names_.count(path)) return;
  Step();
  // Only the name goes. The inode stays, because open handles still use it and a power loss may
  // bring the name back.
  names_.erase(path);
  dirPending_.push_back({DirOp::Unlink, "", path, 0});
}

void SimulatedDisk::Rename(const std::string& from, const std::string& to) {
  std::lock_guard g(mu_);
  CheckAlive(epoch_);
  auto it = names_.find(from);
  if (it == names_.end()) {
    throw std::system_error(ENOENT, std::generic_category(), "rename " + from);
  }
  Step();
  int inode = it->second;
  names_.erase(it);
  // An inode that had the target name is kept as well, since the durable names may still point to
  // it.
  names_[to] = inode;
  dirPending_.push_back({DirOp::Rename, from, to, inode});
}

void SimulatedDisk::SyncDirectory(const std::string& folder) {
  std::lock_guard g(mu_);
  CheckAlive(epoch_);
  Step();
  // The folder's changes, in order, become durable; other folders' stay pending.
  std::vector<DirOp> rest;
  for (auto& op : dirPending_) {
    // A rename between two folders becomes durable as a whole when either is synced. Folders are
    // compared as plain text, so the argument must be spelled as ParentFolder gives it.
    bool mine = Folder(op.to) == folder || (op.kind == DirOp::Rename && Folder(op.from) == folder);
    if (!mine) {
      rest.push_back(op);
      continue;
    }
    if (op.kind == DirOp::Link) durableNames_[op.to] = op.inode;
    if (op.kind == DirOp::Unlink) durableNames_.erase(op.to);
    if (op.kind == DirOp::Rename) {
      durableNames_.erase(op.from);
      durableNames_[op.to] = op.inode;
    }
  }
  dirPending_ = std::move(rest);
}

void SimulatedDisk::CrashAt(uint64_t n) {
  std::lock_guard g(mu_);
  // Restarting the count makes n relative to this call; 0 means no crash.
  calls_ = 0;
  crashAt_ = n;
}

uint64_t SimulatedDisk::MutatingCalls() const {
  std::lock_guard g(mu_);
  return calls_;
}

bool SimulatedDisk::Crashed() const {
  std::lock_guard g(mu_);
  return crashed_;
}

void SimulatedDisk::PowerLoss(std::mt19937_64& rng) {
  size_t pending = PendingFolderChanges();
  // Picks from 0 to all pending changes: with 3 pending, the remainder by 4 gives 0 to 3.
  size_t keep = pending == 0 ? 0 : rng() % (pending + 1);
  PowerLoss(rng, keep);
}

size_t SimulatedDisk::PendingFolderChanges() const {
  std::lock_guard g(mu_);
  return dirPending_.size();
}

std::shared_ptr<SimulatedDisk> SimulatedDisk::Clone() const {
  std::lock_guard g(mu_);
  auto copy = std::make_shared<SimulatedDisk>();
  copy->inodes_ = inodes_;
  // The open handles belong to the original disk, so nothing would ever release these locks in the
  // copy.
  for (auto& [id, node] : copy->inodes_) node.locked = false;
  copy->names_ = names_;
  copy->durableNames_ = durableNames_;
  copy->dirPending_ = dirPending_;
  copy->nextInode_ = nextInode_;
  copy->calls_ = calls_;
  copy->crashAt_ = crashAt_;
  copy->crashed_ = crashed_;
  return copy;
}

void SimulatedDisk::PowerLoss(std::mt19937_64& rng, size_t folderChangesKept) {
  std::lock_guard g(mu_);
  // Folder changes: a prefix reaches the device.
  size_t keep = std::min(folderChangesKept, dirPending_.size());
  // Changes are kept in order, without gaps: after creating a and renaming it to b, keeping one
  // leaves a and keeping two leaves b.
  for (size_t i = 0; i < keep; ++i) {
    const auto& op = dirPending_[i];
    if (op.kind == DirOp::Link) durableNames_[op.to] = op.inode;
    if (op.kind == DirOp::Unlink) durableNames_.erase(op.to);
    if (op.kind == DirOp::Rename) {
      durableNames_.erase(op.from);
      durableNames_[op.to] = op.inode;
    }
  }
  dirPending_.clear();
  // File contents: each unsynced change kept, dropped or torn at sectors.
  for (auto& [id, node] : inodes_) {
    Bytes image = node.durable;
    for (const auto& p : node.pending) {
      // Each change is drawn separately, so a later write can survive although an earlier one was
      // dropped. Truncations are never torn: both 1 and 2 apply them whole.
      unsigned choice = rng() % 3;
      if (choice == 0) continue;  // dropped
      if (p.truncate || choice == 1) {
        Apply(image, p);
        continue;
      }
      // Torn: each sector of the write lands or not.
      for (int64_t at = p.offset; at < p.offset + static_cast<int64_t>(p.bytes.size());) {
        // Cuts at sector borders of the file, not of the write. If kSector were 512, 1000 bytes at
        // 300 would split into 300 to 512, 512 to 1024 and 1024 to 1300.
        int64_t sectorEnd = (at / kSector + 1) * kSector;
        int64_t end = std::min<int64_t>(sectorEnd, p.offset + static_cast<int64_t>(p.bytes.size()));
        if (rng() % 2) {
          Pending part{
              false, at,
              Bytes(p.bytes.begin() + (at - p.offset), p.bytes.begin() + (end - p.offset))};
          Apply(image, part);
        }
        at = end;
      }
    }
    node.durable = image;
    node.current = image;
    node.pending.clear();
    node.locked = false;
    node.mappings.clear();  // what the dead boot mapped no longer follows the file
  }
  // Names whose creation was not kept vanish, and removed names whose removal was not kept return.
  names_ = durableNames_;
  crashed_ = false;
  crashAt_ = 0;
  calls_ = 0;
  // Handles from before now fail in CheckAlive, although crashed_ is clear again.
  ++epoch_;
}

// Shows the current content, synced or not, and can be read even after a crash.
std::optional<Bytes> SimulatedDisk::Contents(const std::string& path) const {
  std::lock_guard g(mu_);
  auto it = names_.find(path);
  if (it == names_.end()) return std::nullopt;
  return inodes_.at(it->second).current;
}

void SimulatedDisk::Put(const std::string& path, const Bytes& bytes) {
  std::lock_guard g(mu_);
  int inode;
  auto it = names_.find(path);
  if (it == names_.end()) {
    inode = nextInode_++;
    names_[path] = inode;
  } else {
    inode = it->second;
  }
  durableNames_[path] = inode;
  auto& node = inodes_[inode];
  // Sets both states directly, without Step, so preparing a file is not counted and cannot trigger
  // the crash. Clearing the queue keeps older writes from being laid over the new content.
  node.durable = node.current = bytes;
  node.pending.clear();
}

}  // namespace quarnel::test
