// A point in time: 100-nanosecond ticks since 0001-01-01 00:00:00 of the proleptic
// Gregorian calendar plus a kind (unspecified, UTC or local). Valid tick counts are
// 0..MaxTicks (9999-12-31 23:59:59.9999999). Comparisons look at the ticks only.
// A plain value; any thread.
#pragma once

#include <compare>
#include <cstdint>

#include "quarnel/TimeSpan.h"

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
  // A calendar date and time of day; throws std::out_of_range for a field outside its range.
  DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
           int millisecond = 0, Kind kind = Kind::Unspecified);

  static DateTime UtcNow();
  static DateTime Now();
  static constexpr DateTime MinValue() { return DateTime(0); }
  static constexpr DateTime MaxValue() { return DateTime(MaxTicks); }
  static constexpr bool IsValidTicks(int64_t ticks) { return ticks >= 0 && ticks <= MaxTicks; }

  constexpr int64_t Ticks() const { return ticks_; }
  constexpr Kind GetKind() const { return kind_; }

  // Calendar fields of a valid date-time.
  int Year() const;
  int Month() const;
  int Day() const;
  int Hour() const { return static_cast<int>(ticks_ / (3600 * TicksPerSecond) % 24); }
  int Minute() const { return static_cast<int>(ticks_ / (60 * TicksPerSecond) % 60); }
  int Second() const { return static_cast<int>(ticks_ / TicksPerSecond % 60); }
  int Millisecond() const { return static_cast<int>(ticks_ / 10'000 % 1000); }

  friend constexpr DateTime operator+(DateTime d, TimeSpan t) {
    return DateTime(d.ticks_ + t.Ticks(), d.kind_);
  }
  friend constexpr DateTime operator-(DateTime d, TimeSpan t) {
    return DateTime(d.ticks_ - t.Ticks(), d.kind_);
  }
  friend constexpr TimeSpan operator-(DateTime a, DateTime b) {
    return TimeSpan(a.ticks_ - b.ticks_);
  }

  friend constexpr bool operator==(const DateTime& a, const DateTime& b) {
    return a.ticks_ == b.ticks_;
  }
  friend constexpr auto operator<=>(const DateTime& a, const DateTime& b) {
    return a.ticks_ <=> b.ticks_;
  }

 private:
  struct Civil {
    int year, month, day;
  };
  Civil ToCivil() const;

  int64_t ticks_ = 0;
  Kind kind_ = Kind::Unspecified;
};

}  // namespace quarnel
