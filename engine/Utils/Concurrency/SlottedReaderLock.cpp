#include "Utils/Concurrency/SlottedReaderLock.h"

#include <thread>

#include "Utils/Concurrency/ThreadId.h"

namespace quarnel {
namespace {

size_t SlotOfThisThread() noexcept {
  thread_local const size_t slot =
      static_cast<size_t>(CurrentThreadId()) % SlottedReaderLock::kSlots;
  return slot;
}

}  // namespace

size_t SlottedReaderLock::Enter() noexcept {
  const size_t slot = SlotOfThisThread();
  std::atomic<int64_t>& readers = slots_[slot].readers;
  for (;;) {
    // Counted first, then the gate looked at: a writer that closes the gate and then finds
    // the slot empty knows this reader will see the gate closed (both sequentially consistent).
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (!gate_.load(std::memory_order_seq_cst)) return slot;
    readers.fetch_sub(1, std::memory_order_release);
    gate_.wait(true, std::memory_order_acquire);
  }
}

void SlottedReaderLock::Leave(size_t slot) noexcept {
  slots_[slot].readers.fetch_sub(1, std::memory_order_release);
}

void SlottedReaderLock::LockShared() noexcept { Enter(); }

void SlottedReaderLock::UnlockShared() noexcept { Leave(SlotOfThisThread()); }

void SlottedReaderLock::Lock() noexcept {
  writers_.lock();
  gate_.store(true, std::memory_order_seq_cst);
  for (Slot& s : slots_) {
    while (s.readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  owner_.store(CurrentThreadId(), std::memory_order_relaxed);
}

void SlottedReaderLock::Unlock() noexcept {
  owner_.store(0, std::memory_order_relaxed);
  gate_.store(false, std::memory_order_seq_cst);
  gate_.notify_all();
  writers_.unlock();
}

bool SlottedReaderLock::HeldExclusiveByCaller() const noexcept {
  return owner_.load(std::memory_order_relaxed) == CurrentThreadId();
}

}  // namespace quarnel
