// Waiting on other threads in tests without timed assertions: poll a condition until it holds,
// with a limit generous enough for a loaded machine under sanitizers. The limit only turns a
// hang into a failure; no test depends on how fast anything happens.
#pragma once

#include <chrono>
#include <thread>

namespace qvtest {

inline constexpr std::chrono::seconds kGenerousLimit{120};

// True once `condition()` holds; false when the limit passed first.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit = kGenerousLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qvtest
