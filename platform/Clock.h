// The host's clock: seconds since the host started, and the local wall-clock time for
// stamps the app stores. The real clock follows std::chrono::steady_clock and the
// system's local time; tests script both (ScriptedClock::Step moves the wall clock
// along). Main thread only.
#pragma once

#include <cmath>
#include <ctime>

namespace host {

class IClock {
 public:
  virtual ~IClock() = default;
  // Seconds since start; never goes backwards.
  virtual double Now() const = 0;
  // The local date and time now.
  virtual std::tm LocalTime() const {
    std::time_t t = std::time(nullptr);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
  }
};

// True once `now` has reached `deadline`. Host time is a sum of frame steps (1/30 s on a
// scripted clock), so a tiny tolerance keeps 30 steps equal to 1 s and 150 equal to 5 s.
inline bool ClockReached(double now, double deadline) { return now + 1e-9 >= deadline; }

class ScriptedClock final : public IClock {
 public:
  // 2025-01-01 00:00:00, read as UTC so that stamps do not depend on the machine's zone.
  static constexpr std::time_t kDefaultWallStart = 1735689600;

  double Now() const override { return now_; }
  void Step(double dt) { now_ += dt > 0 ? dt : 0; }
  // The wall clock reads `start` plus the time stepped so far.
  void SetWallStart(std::time_t start) { wallStart_ = start; }
  std::tm LocalTime() const override {
    std::time_t t = wallStart_ + static_cast<std::time_t>(std::floor(now_ + 1e-9));
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
  }

 private:
  double now_ = 0;
  std::time_t wallStart_ = kDefaultWallStart;
};

}  // namespace host
