/*
 * Turns the system clock into ticks; local time is the UTC value shifted by the offset localtime_r
 * reports for that second.
 */
#include "Utils/DateTime.h"

#include <chrono>
#include <ctime>

namespace quarnel {

DateTime DateTime::UtcNow() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // A tick is 100 ns, so 1,500 ns count as 15.
  auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  return DateTime(UnixEpochTicks + ticks, Kind::Utc);
}

DateTime DateTime::Now() {
  auto utc = UtcNow();
  time_t secs = static_cast<time_t>((utc.Ticks() - UnixEpochTicks) / TicksPerSecond);
  struct tm local {};
  localtime_r(&secs, &local);
  return DateTime(utc.Ticks() + static_cast<int64_t>(local.tm_gmtoff) * TicksPerSecond,
                  Kind::Local);
}

}  // namespace quarnel
