// Value texts shared by the Plixo JSON encoder and decoder: numbers in the invariant form,
// date-times in the round-trip form, time spans, Base64. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarnel/Bytes.h"
#include "quarnel/DateTime.h"
#include "quarnel/Decimal.h"
#include "quarnel/TimeSpan.h"

namespace quarnel::Plixo::JsonText {

// Shortest text that reads back as the same value; NaN, Infinity, -Infinity.
std::string FloatText(float value);
std::string DoubleText(double value);
// [-][d.]hh:mm:ss[.fffffff]
std::string TimeSpanText(const TimeSpan& value);
// yyyy-MM-ddTHH:mm:ss.fffffff, then Z (universal), +hh:mm / -hh:mm (local), nothing.
std::string RoundTripText(const DateTime& value);

// Parsers; each throws std::invalid_argument for text it cannot read and
// std::out_of_range for a value outside the target.
int64_t ParseSigned(std::string_view text, int64_t min, int64_t max);
uint64_t ParseUnsigned(std::string_view text, uint64_t max);
// Every number style: white space, leading or trailing sign, parentheses, decimal point,
// group separators, exponent, currency symbol.
double ParseDouble(std::string_view text);
Decimal ParseDecimal(std::string_view text);
TimeSpan ParseTimeSpan(std::string_view text);
// The round-trip form; Z gives a universal value, an offset the local time of that
// instant, no suffix an unspecified value. The fraction may have 0 to 7 digits.
DateTime ParseRoundTrip(std::string_view text);
Bytes FromBase64(std::string_view text);

}  // namespace quarnel::Plixo::JsonText
