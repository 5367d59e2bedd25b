// A signed duration in 100-nanosecond ticks. A plain value; any thread.
#pragma once

#include <compare>
#include <cstdint>

namespace quarnel {

// Holds a duration as one signed 64-bit tick count: the factories multiply whole units up to
// ticks, the Total readers divide back into fractions, and arithmetic and comparison use the count
// directly.
class TimeSpan {
 public:
  static constexpr int64_t TicksPerMillisecond = 10'000;
  static constexpr int64_t TicksPerSecond = 1'000 * TicksPerMillisecond;
  static constexpr int64_t TicksPerMinute = 60 * TicksPerSecond;
  static constexpr int64_t TicksPerHour = 60 * TicksPerMinute;
  static constexpr int64_t TicksPerDay = 24 * TicksPerHour;

  constexpr TimeSpan() = default;
  // Explicit, so a bare integer is not converted to a duration implicitly; 5 here means 500 ns.
  constexpr explicit TimeSpan(int64_t ticks) : ticks_(ticks) {}

  static constexpr TimeSpan Zero() { return TimeSpan(); }
  static constexpr TimeSpan FromTicks(int64_t ticks) { return TimeSpan(ticks); }
  static constexpr TimeSpan FromMilliseconds(int64_t ms) {
    return TimeSpan(ms * TicksPerMillisecond);
  }
  static constexpr TimeSpan FromSeconds(int64_t s) { return TimeSpan(s * TicksPerSecond); }
  static constexpr TimeSpan FromMinutes(int64_t m) { return TimeSpan(m * TicksPerMinute); }
  static constexpr TimeSpan FromHours(int64_t h) { return TimeSpan(h * TicksPerHour); }
  // The product must fit int64_t, which holds up to 10,675,199 days either way.
  static constexpr TimeSpan FromDays(int64_t d) { return TimeSpan(d * TicksPerDay); }

  constexpr int64_t Ticks() const { return ticks_; }
  // The cast precedes the division to keep the fraction: 15,000 ticks give 1.5, not 1.
  constexpr double TotalMilliseconds() const {
    return static_cast<double>(ticks_) / TicksPerMillisecond;
  }
  constexpr double TotalSeconds() const { return static_cast<double>(ticks_) / TicksPerSecond; }

  // The smallest int64_t has no positive counterpart, so it must not be negated.
  constexpr TimeSpan operator-() const { return TimeSpan(-ticks_); }
  friend constexpr TimeSpan operator+(TimeSpan a, TimeSpan b) {
    return TimeSpan(a.ticks_ + b.ticks_);
  }
  friend constexpr TimeSpan operator-(TimeSpan a, TimeSpan b) {
    return TimeSpan(a.ticks_ - b.ticks_);
  }
  friend constexpr bool operator==(TimeSpan a, TimeSpan b) = default;
  friend constexpr auto operator<=>(TimeSpan a, TimeSpan b) = default;

 private:
  // Zero() relies on this initializer.
  int64_t ticks_ = 0;
};

}  // namespace quarnel
