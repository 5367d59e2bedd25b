/*
 * Numbers threads from one atomic counter and caches each number in a thread-local constant.
 */
#include "Utils/Concurrency/ThreadId.h"

#include <atomic>

namespace quarnel {

namespace {
std::atomic<int32_t> g_lastThreadId{0};
}  // namespace

int32_t CurrentThreadId() noexcept {
  thread_local const int32_t id = g_lastThreadId.fetch_add(1, std::memory_order_relaxed) + 1;
  return id;
}

}  // namespace quarnel
