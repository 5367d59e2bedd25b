// The host's clock: seconds since the host started. The real clock follows
// std::chrono::steady_clock; tests script it (ScriptedClock::Step). Main thread only.
#pragma once

namespace host {

class IClock {
 public:
  virtual ~IClock() = default;
  // Seconds since start; never goes backwards.
  virtual double Now() const = 0;
};

// True once `now` has reached `deadline`. Host time is a sum of frame steps (1/30 s on a
// scripted clock), so a tiny tolerance keeps 30 steps equal to 1 s and 150 equal to 5 s.
inline bool ClockReached(double now, double deadline) { return now + 1e-9 >= deadline; }

class ScriptedClock final : public IClock {
 public:
  double Now() const override { return now_; }
  void Step(double dt) { now_ += dt > 0 ? dt : 0; }

 private:
  double now_ = 0;
};

}  // namespace host
