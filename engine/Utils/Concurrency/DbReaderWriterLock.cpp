/*
 * A reader-writer lock with a third, upgradeable mode, built from one mutex, counters and four
 * condition variables. Each thread records its own held modes in a thread-local list, which the
 * Enter and Exit methods consult to refuse recursion and unmatched releases before they touch the
 * shared state. Waiting writers hold back new readers and new upgraders, and each release wakes
 * the waiters that may now proceed. A lock must be released on the thread that took it.
 */
#include "Utils/Concurrency/DbReaderWriterLock.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace quarnel {

namespace {

// Bits, because one thread can hold two modes at once: an upgradeable holder that also writes has
// 2 | 4 = 6.
constexpr uint8_t kRead = 1;
constexpr uint8_t kUpgradeable = 2;
constexpr uint8_t kWrite = 4;

// Ids are handed out once and not reused, so a record never matches a later lock placed at the
// same address. Relaxed order is enough for uniqueness.
std::atomic<uint64_t> g_lastLockId{0};

struct HeldLock {
  uint64_t lockId;
  uint8_t modes;
};

// The locks the calling thread holds and in which modes; usually zero to three entries.
thread_local std::vector<HeldLock> t_heldLocks;

}  // namespace

DbReaderWriterLock::DbReaderWriterLock()
    : id_(g_lastLockId.fetch_add(1, std::memory_order_relaxed) + 1) {}

uint8_t DbReaderWriterLock::HeldModes() const {
  for (const HeldLock& h : t_heldLocks) {
    if (h.lockId == id_) return h.modes;
  }
  return 0;
}

// Touches only the calling thread's list, so it needs no mutex. Modes of 0 delete the record by
// overwriting it with the last one, as the order of records does not matter.
void DbReaderWriterLock::SetHeldModes(uint8_t modes) {
  auto it = std::find_if(t_heldLocks.begin(), t_heldLocks.end(),
                         [this](const HeldLock& h) { return h.lockId == id_; });
  if (it == t_heldLocks.end()) {
    if (modes != 0) t_heldLocks.push_back({id_, modes});
  } else if (modes != 0) {
    it->modes = modes;
  } else {
    *it = t_heldLocks.back();
    t_heldLocks.pop_back();
  }
}

bool DbReaderWriterLock::IsReadLockHeld() const { return (HeldModes() & kRead) != 0; }
bool DbReaderWriterLock::IsWriteLockHeld() const { return (HeldModes() & kWrite) != 0; }
bool DbReaderWriterLock::IsUpgradeableReadLockHeld() const {
  return (HeldModes() & kUpgradeable) != 0;
}

int32_t DbReaderWriterLock::CurrentReadCount() {
  std::lock_guard lk(mutex_);
  return readers_;
}
int32_t DbReaderWriterLock::WaitingReadCount() {
  std::lock_guard lk(mutex_);
  return waitingReaders_;
}
// Includes an upgradeable holder waiting for its write lock.
int32_t DbReaderWriterLock::WaitingWriteCount() {
  std::lock_guard lk(mutex_);
  return waitingWriters_;
}
// Counts threads waiting to enter the upgradeable mode, not those going from it to write.
int32_t DbReaderWriterLock::WaitingUpgradeCount() {
  std::lock_guard lk(mutex_);
  return waitingUpgraders_;
}

void DbReaderWriterLock::EnterReadLock() {
  const uint8_t held = HeldModes();
  if (held & kRead) throw LockRecursionException("The read lock is already held by this thread");
  if (held & kWrite) {
    throw LockRecursionException("The read lock cannot be taken while holding the write lock");
  }
  // Reserve the record's slot first so that a failed allocation leaves the lock untouched.
  t_heldLocks.reserve(t_heldLocks.size() + 1);
  {
    std::unique_lock lk(mutex_);
    // An upgradeable holder skips the wait. No writer can be active beside it, and waiting for a
    // queued writer would deadlock, since that writer waits for the upgrader to leave.
    if (!(held & kUpgradeable)) {
      ++waitingReaders_;
      readersCv_.wait(lk, [this] { return !writer_ && waitingWriters_ == 0; });
      --waitingReaders_;
    }
    ++readers_;
  }
  SetHeldModes(held | kRead);
}

void DbReaderWriterLock::ExitReadLock() {
  const uint8_t held = HeldModes();
  if (!(held & kRead)) {
    throw SynchronizationLockException("The read lock is not held by this thread");
  }
  {
    std::lock_guard lk(mutex_);
    if (--readers_ == 0) {
      // The upgrader goes first: other writers cannot enter while it holds its mode, so waking one
      // of them would achieve nothing.
      if (upgraderWantsWrite_) {
        upgradeToWriteCv_.notify_one();
      } else if (waitingWriters_ > 0) {
        writersCv_.notify_one();
      }
    }
  }
  SetHeldModes(held & ~kRead);
}

void DbReaderWriterLock::EnterUpgradeableReadLock() {
  const uint8_t held = HeldModes();
  if (held != 0) {
    throw LockRecursionException(
        "The upgradeable read lock cannot be taken while this thread holds the lock");
  }
  t_heldLocks.reserve(t_heldLocks.size() + 1);
  {
    std::unique_lock lk(mutex_);
    ++waitingUpgraders_;
    // Readers do not matter here, as the upgradeable mode coexists with them but not with a writer
    // or a second upgrader.
    upgradersCv_.wait(lk, [this] { return !writer_ && !upgrader_ && waitingWriters_ == 0; });
    --waitingUpgraders_;
    upgrader_ = true;
  }
  SetHeldModes(kUpgradeable);
}

void DbReaderWriterLock::ExitUpgradeableReadLock() {
  const uint8_t held = HeldModes();
  if (!(held & kUpgradeable)) {
    throw SynchronizationLockException("The upgradeable read lock is not held by this thread");
  }
  // Releasing in the other order would leave a writer active without the upgradeable mode it
  // entered from.
  if (held & kWrite) {
    throw SynchronizationLockException(
        "The write lock must be released before the upgradeable read lock");
  }
  {
    std::lock_guard lk(mutex_);
    upgrader_ = false;
    // A woken writer may still find readers inside; it then sleeps on until the last ExitReadLock
    // signals it.
    if (waitingWriters_ > 0) {
      writersCv_.notify_one();
    } else {
      upgradersCv_.notify_one();
    }
  }
  SetHeldModes(held & ~kUpgradeable);
}

void DbReaderWriterLock::EnterWriteLock() {
  const uint8_t held = HeldModes();
  if (held & kWrite) throw LockRecursionException("The write lock is already held by this thread");
  if (held & kRead) {
    throw LockRecursionException("The write lock cannot be taken while holding the read lock");
  }
  t_heldLocks.reserve(t_heldLocks.size() + 1);
  {
    std::unique_lock lk(mutex_);
    // Raised before the wait, which stops new readers from entering, so the readers already inside
    // drain and the writer is not starved.
    ++waitingWriters_;
    if (held & kUpgradeable) {
      // No other writer can exist beside the upgrader; only the readers have to leave.
      upgraderWantsWrite_ = true;
      upgradeToWriteCv_.wait(lk, [this] { return readers_ == 0; });
      upgraderWantsWrite_ = false;
    } else {
      writersCv_.wait(lk, [this] { return !writer_ && !upgrader_ && readers_ == 0; });
    }
    --waitingWriters_;
    writer_ = true;
  }
  SetHeldModes(held | kWrite);
}

void DbReaderWriterLock::ExitWriteLock() {
  const uint8_t held = HeldModes();
  if (!(held & kWrite)) {
    throw SynchronizationLockException("The write lock is not held by this thread");
  }
  {
    std::lock_guard lk(mutex_);
    writer_ = false;
    // Dropping write keeps the upgradeable bit: 6 & ~4 = 2. Writers and upgraders are not woken,
    // as this thread still bars them.
    if (held & kUpgradeable) {
      // Still upgradeable: only readers can come in, and only when no writer waits.
      if (waitingWriters_ == 0) readersCv_.notify_all();
    } else if (waitingWriters_ > 0) {
      writersCv_.notify_one();
    } else {
      // All readers can enter together, but only one upgrader can, so a single one is woken.
      readersCv_.notify_all();
      upgradersCv_.notify_one();
    }
  }
  SetHeldModes(held & ~kWrite);
}

}  // namespace quarnel
