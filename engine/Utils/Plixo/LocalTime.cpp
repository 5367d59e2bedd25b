/*
 * Converts local ticks to universal ones and looks up zone offsets through the C library, which
 * works in whole seconds from the Unix epoch. Ticks are therefore cut into seconds rounded down,
 * and the conversion adds the remaining fraction back at the end.
 */
#include "Utils/Plixo/LocalTime.h"

#include <ctime>

namespace quarnel::Plixo::LocalTime {

namespace {

constexpr int64_t kTicksPerSecond = DateTime::TicksPerSecond;

// Rounds down where C++ division rounds toward zero, so times before 1970 still get a fraction of
// 0 or more: one tick before the epoch is second -1 with fraction 9,999,999.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

int64_t ToUniversalTicks(const DateTime& value) {
  if (value.GetKind() == DateTime::Kind::Utc) return value.Ticks();
  int64_t sinceEpoch = value.Ticks() - DateTime::UnixEpochTicks;
  int64_t seconds = FloorDiv(sinceEpoch, kTicksPerSecond);
  int64_t fraction = sinceEpoch - seconds * kTicksPerSecond;
  // The wall-clock fields, then the zone's rules for them.
  std::time_t wall = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (gmtime_r(&wall, &fields) == nullptr) return value.Ticks();
  // -1 makes mktime work out from the zone whether daylight saving applies; the 0 set by gmtime_r
  // would claim standard time.
  fields.tm_isdst = -1;
  std::time_t instant = mktime(&fields);
  if (instant == static_cast<std::time_t>(-1) && seconds != -1) return value.Ticks();
  int64_t utc =
      static_cast<int64_t>(instant) * kTicksPerSecond + fraction + DateTime::UnixEpochTicks;
  // Like the date-time type itself, the result stays inside the representable range.
  return utc < 0 ? 0 : utc > DateTime::MaxTicks ? DateTime::MaxTicks : utc;
}

int64_t OffsetAtUtc(int64_t utcTicks) {
  std::time_t instant =
      static_cast<std::time_t>(FloorDiv(utcTicks - DateTime::UnixEpochTicks, kTicksPerSecond));
  std::tm fields{};
  if (localtime_r(&instant, &fields) == nullptr) return 0;
  return static_cast<int64_t>(fields.tm_gmtoff) * kTicksPerSecond;
}

}  // namespace quarnel::Plixo::LocalTime
