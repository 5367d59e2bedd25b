// A point in time: 100-nanosecond ticks since 0001-01-01 00:00:00 plus a kind
// (unspecified, UTC or local). A plain value; any thread.
#pragma once

#include <compare>
#include <cstdint>

namespace quarnel {

class DateTime {
 public:
  enum class Kind : uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

  static constexpr int64_t TicksPerSecond = 10'000'000;
  // Ticks from 0001-01-01 to 1970-01-01.
  static constexpr int64_t UnixEpochTicks = 621'355'968'000'000'000;
  static constexpr int64_t MaxTicks = 3'155'378'975'999'999'999;

  constexpr DateTime() = default;
  constexpr explicit DateTime(int64_t ticks, Kind kind = Kind::Unspecified)
      : ticks_(ticks), kind_(kind) {}

  static DateTime UtcNow();
  static DateTime Now();

  constexpr int64_t Ticks() const { return ticks_; }
  constexpr Kind GetKind() const { return kind_; }

  friend constexpr bool operator==(const DateTime& a, const DateTime& b) {
    return a.ticks_ == b.ticks_;
  }
  friend constexpr auto operator<=>(const DateTime& a, const DateTime& b) {
    return a.ticks_ <=> b.ticks_;
  }

 private:
  int64_t ticks_ = 0;
  Kind kind_ = Kind::Unspecified;
};

}  // namespace quarnel
