// A std::mutex that knows which thread holds it, so that code that must run
// under it can assert so (as the storages' writer lock). Lockable like
// std::mutex (lock_guard, unique_lock); no recursion. Any thread may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Utils/Concurrency/ThreadId.h"

namespace quarnel {

class OwnedMutex {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(CurrentThreadId(), std::memory_order_relaxed);
  }
  void unlock() {
    owner_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
  }
  // True only on the thread that holds the mutex now.
  bool HeldByCaller() const { return owner_.load(std::memory_order_relaxed) == CurrentThreadId(); }

 private:
  std::mutex mutex_;
  std::atomic<int32_t> owner_{0};
};

}  // namespace quarnel
