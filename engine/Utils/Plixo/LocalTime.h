// Conversions between local time of the process's time zone (TZ) and universal time for
// the date-time forms of the Plixo serializers. A value of unspecified kind is taken as
// local time. Any thread (the C library's zone data is read under its own lock).
#pragma once

#include <cstdint>

#include "quarnel/DateTime.h"

namespace quarnel::Plixo::LocalTime {

// Ticks of the universal instant: universal values as they are, others read as local time;
// kept inside 0 ... DateTime::MaxTicks.
int64_t ToUniversalTicks(const DateTime& value);
// The local zone's offset from universal time at a universal instant, in ticks.
int64_t OffsetAtUtc(int64_t utcTicks);

}  // namespace quarnel::Plixo::LocalTime
