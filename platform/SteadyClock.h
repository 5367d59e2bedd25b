// The real host clock: seconds since construction on std::chrono::steady_clock.
// Any thread.
#pragma once

#include <chrono>

#include "platform/Clock.h"

namespace host {

class SteadyClock final : public IClock {
 public:
  double Now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace host
