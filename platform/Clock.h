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

class ScriptedClock final : public IClock {
 public:
  double Now() const override { return now_; }
  void Step(double dt) { now_ += dt > 0 ? dt : 0; }

 private:
  double now_ = 0;
};

}  // namespace host
