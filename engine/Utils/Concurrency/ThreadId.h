// The engine's own number for the calling thread.
//
// Every thread gets a positive number the first time it asks; numbers are handed out in order
// and never reused, so a stale id (of a thread that has ended) can never match a live thread.
// OS thread ids are reused and would make ownership checks (one transaction per thread, the
// writer of a table) pass for the wrong thread. Safe from any thread; never blocks.
#pragma once

#include <cstdint>

namespace quarnel {

// The calling thread's engine id: 1, 2, 3, ... in order of first call; stable for its lifetime.
int32_t CurrentThreadId() noexcept;

}  // namespace quarnel
