/*
 * Builds tick counts from calendar fields, splits them back into a date, and reads the system
 * clock. A tick is 100 ns, counted from 0001-01-01, and both calendar directions use the same
 * Gregorian leap rules. The year, month and day getters each repeat the whole split.
 */
#include "quarnel/DateTime.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace quarnel {

namespace {

constexpr int64_t kTicksPerDay = 86'400 * DateTime::TicksPerSecond;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 0001-01-01 to y-m-d (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
  // `py` full years lie before year y, with a leap day for every 4th, none for every 100th, but
  // one for every 400th. For 2000-03-01 this gives 729,635 + 499 - 19 + 4 = 730,119, and January
  // and February add 60.
  int64_t py = y - 1;
  int64_t days = py * 365 + py / 4 - py / 100 + py / 400;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  return days + d - 1;
}

}  // namespace

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                   Kind kind)
    : kind_(kind) {
  // The month must be tested before the day, because DaysInMonth uses it as a table index.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || millisecond < 0 || millisecond > 999) {
    throw std::out_of_range("DateTime: a date or time field is out of range");
  }
  ticks_ = DaysFromCivil(year, month, day) * kTicksPerDay +
           ((hour * 60LL + minute) * 60 + second) * TicksPerSecond + millisecond * 10'000LL;
}

DateTime::Civil DateTime::ToCivil() const {
  int64_t days = ticks_ / kTicksPerDay;
  // 400-year cycles hold 146097 days; walk down by cycle, century, 4 years, year.
  int64_t n400 = days / 146'097;
  days %= 146'097;
  int64_t n100 = days / 36'524;
  // The last day of a cycle, 146,096, divides to 4 because the fourth century is one day longer
  // than the others; it still belongs to century 3.
  if (n100 == 4) n100 = 3;
  days -= n100 * 36'524;
  int64_t n4 = days / 1'461;
  days %= 1'461;
  int64_t n1 = days / 365;
  // Likewise day 1,460 of a 4-year group is 31 December of its leap year, not the start of a fifth
  // year.
  if (n1 == 4) n1 = 3;
  days -= n1 * 365;
  int year = static_cast<int>(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
  int month = 1;
  while (days >= DaysInMonth(year, month)) days -= DaysInMonth(year, month++);
  return {year, month, static_cast<int>(days) + 1};
}

int DateTime::Year() const { return ToCivil().year; }
int DateTime::Month() const { return ToCivil().month; }
int DateTime::Day() const { return ToCivil().day; }

DateTime DateTime::UtcNow() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // The clock's own tick length varies by platform, so it is brought to nanoseconds before the
  // division by 100.
  auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  return DateTime(UnixEpochTicks + ticks, Kind::Utc);
}

DateTime DateTime::Now() {
  auto utc = UtcNow();
  time_t secs = static_cast<time_t>((utc.Ticks() - UnixEpochTicks) / TicksPerSecond);
  struct tm local {};
  localtime_r(&secs, &local);
  // The offset is added to the full tick count, not to `secs`, so the fraction of the second
  // survives.
  return DateTime(utc.Ticks() + static_cast<int64_t>(local.tm_gmtoff) * TicksPerSecond,
                  Kind::Local);
}

}  // namespace quarnel
