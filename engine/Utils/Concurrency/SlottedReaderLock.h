// A reader-writer lock for many short readers on many threads: a reader only
// counts itself in a slot of its own (one cache line per slot, chosen by the
// thread's engine id), so readers never share a mutex or a counter line. A
// writer closes the gate and waits until every slot is empty; readers that
// meet a closed gate step back and wait until it opens (writer preference).
// Writers take turns through a mutex.
//
// For sections that are short and never nest: a reader must not ask for the
// lock again, nor a writer for the shared side, while it holds it (that would
// deadlock against a waiting writer). The writer's wait spins and yields, so
// readers must not block for long inside. Any thread may call; LockShared and
// Lock may block; unlocking never blocks. Never throws.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace quarnel {

class SlottedReaderLock {
 public:
  static constexpr size_t kSlots = 32;

  SlottedReaderLock() = default;
  SlottedReaderLock(const SlottedReaderLock&) = delete;
  SlottedReaderLock& operator=(const SlottedReaderLock&) = delete;

  void LockShared() noexcept;
  void UnlockShared() noexcept;
  void Lock() noexcept;
  void Unlock() noexcept;

  // True only on the thread that holds the exclusive side (for assertions).
  bool HeldExclusiveByCaller() const noexcept;

  class SharedGuard {
   public:
    explicit SharedGuard(SlottedReaderLock& lock) noexcept : lock_(lock), slot_(lock.Enter()) {}
    ~SharedGuard() { lock_.Leave(slot_); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

   private:
    SlottedReaderLock& lock_;
    size_t slot_;
  };

  class ExclusiveGuard {
   public:
    explicit ExclusiveGuard(SlottedReaderLock& lock) noexcept : lock_(lock) { lock_.Lock(); }
    ~ExclusiveGuard() { lock_.Unlock(); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

   private:
    SlottedReaderLock& lock_;
  };

 private:
  struct alignas(64) Slot {
    std::atomic<int64_t> readers{0};
  };

  size_t Enter() noexcept;  // returns the slot counted in
  void Leave(size_t slot) noexcept;

  std::array<Slot, kSlots> slots_;
  alignas(64) std::atomic<bool> gate_{false};  // closed: a writer holds or waits for the lock
  std::atomic<int32_t> owner_{0};
  std::mutex writers_;
};

}  // namespace quarnel
