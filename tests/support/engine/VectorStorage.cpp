/*
 * Keeps a table in one byte vector and serves two views of it. Writes change the vector at once,
 * while the old value of each overwritten committed byte goes into a side map; committed reads lay
 * that map over the data, and a rollback copies it back. A commit just clears the map and moves
 * the committed end. Operations first run the hook with no lock held, then work under the mutex of
 * the shared files, so storages over the same files see one state. A second class records reads
 * before forwarding them.
 */
#include "support/engine/VectorStorage.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace quarnel::test {

namespace {
// Shared by all storages, so each construction or recreation gets a number no other has had in
// this process; the first is 1.
std::atomic<uint64_t> g_fixGeneration{0};

uint64_t ReadPointer(ByteSpan p) {
  uint64_t v = 0;
  for (uint8_t b : p) v = (v << 8) | b;
  return v;
}
}  // namespace

VectorStorage::VectorStorage(uint16_t pointerLength) : files_(std::make_shared<Files>()) {
  settings_.POINTER_LENGTH = pointerLength;
  files_->data.assign(settings_.ROOT_SIZE, 0);
  files_->committedEnd = settings_.ROOT_SIZE;
  fixTime_ = DateTime::UtcNow();
  fixGeneration_ = ++g_fixGeneration;
}

VectorStorage::VectorStorage(std::shared_ptr<Files> files, uint16_t pointerLength)
    : files_(std::move(files)) {
  settings_.POINTER_LENGTH = pointerLength;
  std::lock_guard<std::mutex> g(files_->m);
  RestoreSaved();  // an unfinished commit is undone at open
  files_->twoPhase = false;
  // The whole vector counts as committed after a reopen, including bytes appended but not
  // committed before it.
  files_->committedEnd = static_cast<int64_t>(files_->data.size());
  fixTime_ = DateTime::UtcNow();
  fixGeneration_ = ++g_fixGeneration;
}

void VectorStorage::SetHook(std::function<void(Op)> hook) {
  std::lock_guard<std::mutex> g(hookLock_);
  hook_ = std::move(hook);
}

void VectorStorage::Before(Op op) {
  std::function<void(Op)> h;
  {
    std::lock_guard<std::mutex> g(hookLock_);
    // Runs a copy outside the lock, so the hook may call SetHook or Length without deadlocking.
    // Callers invoke Before ahead of any change, so a throwing hook leaves the data as it was.
    h = hook_;
  }
  CheckOpen();
  if (h) h(op);
}

void VectorStorage::CheckOpen() const {
  std::lock_guard<std::mutex> g(files_->m);
  // The flag belongs to this object, not to the files: another storage over the same files stays
  // usable.
  if (disposed_) throw std::runtime_error("VectorStorage: used after Table_Dispose");
}

bool VectorStorage::Disposed() const {
  std::lock_guard<std::mutex> g(files_->m);
  return disposed_;
}

void VectorStorage::RestoreSaved() {
  // Saved positions all lie below the committed end, so they are inside the vector. Bytes appended
  // since the last commit are not cut off here.
  for (const auto& [pos, b] : files_->saved) files_->data[static_cast<size_t>(pos)] = b;
  files_->saved.clear();
}

void VectorStorage::Table_Dispose() {
  std::lock_guard<std::mutex> g(files_->m);
  disposed_ = true;
}

void VectorStorage::Commit() {
  Before(Op::Commit);
  std::lock_guard<std::mutex> g(files_->m);
  files_->saved.clear();
  files_->committedEnd = static_cast<int64_t>(files_->data.size());
  files_->twoPhase = false;
}

void VectorStorage::Rollback() {
  Before(Op::Rollback);
  std::lock_guard<std::mutex> g(files_->m);
  RestoreSaved();
  files_->twoPhase = false;
}

void VectorStorage::TransactionalCommit() {
  Before(Op::TransactionalCommit);
  std::lock_guard<std::mutex> g(files_->m);
  // Only the flag changes: the saved bytes and committed end stay, so TransactionalRollback can
  // still undo everything until TransactionalCommitIsFinished drops them.
  files_->twoPhase = true;
}

void VectorStorage::TransactionalCommitIsFinished() {
  Before(Op::TransactionalCommitIsFinished);
  std::lock_guard<std::mutex> g(files_->m);
  files_->saved.clear();
  files_->committedEnd = static_cast<int64_t>(files_->data.size());
  files_->twoPhase = false;
}

void VectorStorage::TransactionalRollback() {
  Before(Op::TransactionalRollback);
  std::lock_guard<std::mutex> g(files_->m);
  RestoreSaved();
  files_->twoPhase = false;
}

void VectorStorage::RecreateFiles() {
  Before(Op::RecreateFiles);
  std::lock_guard<std::mutex> g(files_->m);
  files_->data.assign(settings_.ROOT_SIZE, 0);
  files_->saved.clear();
  files_->committedEnd = settings_.ROOT_SIZE;
  files_->twoPhase = false;
  fixTime_ = DateTime::UtcNow();
  fixGeneration_ = ++g_fixGeneration;
}

void VectorStorage::Table_WriteByOffset(int64_t offset, ByteSpan data) {
  Before(Op::WriteByOffset);
  std::lock_guard<std::mutex> g(files_->m);
  Bytes& d = files_->data;
  if (data.empty()) throw std::runtime_error("VectorStorage: empty write by offset");
  // The sign is tested first, so the cast to unsigned is exact. A write may end at the last
  // written byte but not extend the data; growth goes through Table_WriteToTheEnd.
  if (offset < 0 || static_cast<uint64_t>(offset) + data.size() > d.size()) {
    throw std::runtime_error("VectorStorage: write by offset outside the written data");
  }
  for (size_t i = 0; i < data.size(); ++i) {
    const int64_t pos = offset + static_cast<int64_t>(i);
    // emplace keeps the first entry, so a committed 7 overwritten by 8 and then 9 stays saved as
    // 7. Bytes past the committed end have no committed value to save.
    if (pos < files_->committedEnd) files_->saved.emplace(pos, d[static_cast<size_t>(pos)]);
    d[static_cast<size_t>(pos)] = data[i];
  }
}

void VectorStorage::Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) {
  Table_WriteByOffset(static_cast<int64_t>(ReadPointer(offsetPointer)), data);
}

Bytes VectorStorage::Table_WriteToTheEnd(ByteSpan data) {
  Before(Op::WriteToTheEnd);
  std::lock_guard<std::mutex> g(files_->m);
  const uint64_t at = files_->data.size();
  files_->data.insert(files_->data.end(), data.begin(), data.end());
  Bytes p(settings_.POINTER_LENGTH);
  uint64_t v = at;
  // Fills the pointer from its last byte, big-endian, matching ReadPointer: position 300 with
  // length 5 gives 00 00 00 01 2C.
  for (size_t i = p.size(); i-- > 0;) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return p;
}

Bytes VectorStorage::Table_Read(bool useCache, int64_t offset, int32_t quantity) {
  Before(Op::Read);
  std::lock_guard<std::mutex> g(files_->m);
  if (offset < 0 || quantity < 0) throw std::runtime_error("VectorStorage: bad read");
  const Bytes& d = files_->data;
  const int64_t written = static_cast<int64_t>(d.size());
  int64_t end = std::min<int64_t>(offset + quantity, written);
  if (useCache) {
    // With a committed end of 100 and 120 bytes written, a committed read at 100 returns nothing
    // and one at 101 throws. Between the two phases the read at 101 succeeds and may return up to
    // 19 bytes.
    if (offset > files_->committedEnd) {
      if (!files_->twoPhase) throw std::runtime_error("VectorStorage: read past the committed end");
    } else {
      end = std::min(end, files_->committedEnd);
    }
  }
  if (offset >= end) return {};
  Bytes r(d.begin() + offset, d.begin() + end);
  if (useCache) {
    // Puts the committed values back over the copy: for a read at 10, a byte saved at position 12
    // goes to r[2].
    for (auto it = files_->saved.lower_bound(offset); it != files_->saved.end() && it->first < end;
         ++it) {
      r[static_cast<size_t>(it->first - offset)] = it->second;
    }
  }
  return r;
}

Bytes VectorStorage::Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) {
  // Delegating keeps the hook and the lock to one pass per read.
  return Table_Read(useCache, static_cast<int64_t>(ReadPointer(offsetPointer)), quantity);
}

void VectorStorage::RestoreTableFromTheOtherTable(const std::string&) {
  throw std::runtime_error("VectorStorage: restore is not supported");
}

DateTime VectorStorage::StorageFixTime() const {
  std::lock_guard<std::mutex> g(files_->m);
  return fixTime_;
}

uint64_t VectorStorage::StorageFixGeneration() const {
  std::lock_guard<std::mutex> g(files_->m);
  return fixGeneration_;
}

int64_t VectorStorage::Length() const {
  std::lock_guard<std::mutex> g(files_->m);
  // Reports the committed end, so uncommitted appends don't show.
  return files_->committedEnd;
}

// ---- CountingStorage --------------------------------------------------------------

std::vector<CountingStorage::ReadCall> CountingStorage::Reads() const {
  std::lock_guard<std::mutex> g(m_);
  return reads_;
}

void CountingStorage::ClearReads() {
  std::lock_guard<std::mutex> g(m_);
  reads_.clear();
}

Bytes CountingStorage::Table_Read(bool useCache, int64_t offset, int32_t quantity) {
  {
    // The lock covers only the recording, so forwarded reads are not serialized by it.
    std::lock_guard<std::mutex> g(m_);
    reads_.push_back({useCache, offset, quantity});
  }
  return ForwardingStorage::Table_Read(useCache, offset, quantity);
}

Bytes CountingStorage::Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) {
  uint64_t v = 0;
  for (uint8_t b : offsetPointer) v = (v << 8) | b;
  // Goes through the numeric overload, so a read by pointer is recorded once, with its decoded
  // offset.
  return Table_Read(useCache, static_cast<int64_t>(v), quantity);
}

}  // namespace quarnel::test
