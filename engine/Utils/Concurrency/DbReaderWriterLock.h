// The engine's reader-writer lock: shared (read), exclusive (write) and upgradeable read.
//
// Guards the catalogue, the transaction coordinator and journal, the table locker, every trie's
// node cache and the nested-table coordinator. Rules its users rely on:
//  - any number of readers at once; a writer excludes everyone else;
//  - one upgradeable holder at a time, beside any number of readers; it may take write mode
//    (waiting until the readers have left) and release it again while staying upgradeable,
//    and it may take read mode, which is granted at once (even while writers wait, or it would
//    deadlock against a writer that waits for it);
//  - no recursion: asking again for a mode the thread holds, for write or upgradeable mode
//    while holding read, or for anything but write or read while upgradeable, throws
//    LockRecursionException instead of deadlocking; releasing a mode the thread does not hold
//    throws SynchronizationLockException;
//  - writer preference: once a writer waits, new readers and upgraders wait behind it.
//
// Any thread may call. Enter* may block; Exit* never blocks. Which modes a thread holds is
// kept per thread, so the lock itself stays small. Take modes through the guards below; they
// release on every path, failures included.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quarnel {

// A thread asked for a mode that would recurse into the lock.
class LockRecursionException : public std::runtime_error {
 public:
  explicit LockRecursionException(const std::string& message) : std::runtime_error(message) {}
};

// A thread released a mode it does not hold.
class SynchronizationLockException : public std::runtime_error {
 public:
  explicit SynchronizationLockException(const std::string& message) : std::runtime_error(message) {}
};

class DbReaderWriterLock {
 public:
  DbReaderWriterLock();
  DbReaderWriterLock(const DbReaderWriterLock&) = delete;
  DbReaderWriterLock& operator=(const DbReaderWriterLock&) = delete;

  void EnterReadLock();
  void ExitReadLock();
  void EnterWriteLock();
  void ExitWriteLock();
  void EnterUpgradeableReadLock();
  void ExitUpgradeableReadLock();

  // What the calling thread holds (for assertions of callers and tests).
  bool IsReadLockHeld() const;
  bool IsWriteLockHeld() const;
  bool IsUpgradeableReadLockHeld() const;
  // Counts of threads inside or waiting, a snapshot (for diagnostics and tests).
  int32_t CurrentReadCount();
  int32_t WaitingReadCount();
  int32_t WaitingWriteCount();
  int32_t WaitingUpgradeCount();

  class ReadGuard {
   public:
    explicit ReadGuard(DbReaderWriterLock& lock) : lock_(lock) { lock_.EnterReadLock(); }
    ~ReadGuard() { lock_.ExitReadLock(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

   private:
    DbReaderWriterLock& lock_;
  };

  class WriteGuard {
   public:
    explicit WriteGuard(DbReaderWriterLock& lock) : lock_(lock) { lock_.EnterWriteLock(); }
    ~WriteGuard() { lock_.ExitWriteLock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

   private:
    DbReaderWriterLock& lock_;
  };

  class UpgradeableGuard {
   public:
    explicit UpgradeableGuard(DbReaderWriterLock& lock) : lock_(lock) {
      lock_.EnterUpgradeableReadLock();
    }
    ~UpgradeableGuard() { lock_.ExitUpgradeableReadLock(); }
    UpgradeableGuard(const UpgradeableGuard&) = delete;
    UpgradeableGuard& operator=(const UpgradeableGuard&) = delete;

   private:
    DbReaderWriterLock& lock_;
  };

 private:
  uint8_t HeldModes() const;
  void SetHeldModes(uint8_t modes);

  // Identifies this lock in the per-thread records; never reused, unlike an address.
  const uint64_t id_;

  std::mutex mutex_;
  std::condition_variable readersCv_;
  std::condition_variable upgradersCv_;
  std::condition_variable writersCv_;
  std::condition_variable upgradeToWriteCv_;
  int32_t readers_ = 0;
  bool writer_ = false;
  bool upgrader_ = false;
  bool upgraderWantsWrite_ = false;
  int32_t waitingWriters_ = 0;  // plain writers and an upgrader waiting for write mode
  int32_t waitingReaders_ = 0;
  int32_t waitingUpgraders_ = 0;
};

}  // namespace quarnel
