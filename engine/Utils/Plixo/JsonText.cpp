#include "Utils/Plixo/JsonText.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "Utils/Plixo/LocalTime.h"

namespace quarnel::Plixo::JsonText {

namespace {

__extension__ typedef unsigned __int128 uint128;

constexpr std::string_view kCurrency = "\xC2\xA4";  // the invariant currency symbol

[[noreturn]] void BadFormat(std::string_view what, std::string_view text) {
  throw std::invalid_argument(std::string(what) + " \"" + std::string(text) +
                              "\" is not in a correct format.");
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

void Append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void AppendPadded(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

template <class T>
std::string ShortestText(T value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, r.ptr);
}

// A number in every style, reduced to: sign, the digits, where the point stands among
// them, and a decimal exponent.
struct Number {
  bool negative = false;
  std::string digits;  // without point and group separators
  int64_t fractionDigits = 0;
  int64_t exponent = 0;
  std::optional<double> special;  // NaN and the infinities
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

Number ReadNumber(std::string_view text, bool allowSpecial) {
  Number n;
  std::string_view s = Trim(text);
  auto stripCurrency = [&] {
    if (s.substr(0, kCurrency.size()) == kCurrency) s = Trim(s.substr(kCurrency.size()));
    if (s.size() >= kCurrency.size() && s.substr(s.size() - kCurrency.size()) == kCurrency)
      s = Trim(s.substr(0, s.size() - kCurrency.size()));
  };
  stripCurrency();
  bool signSeen = false;
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    n.negative = true;
    signSeen = true;
    s = Trim(s.substr(1, s.size() - 2));
    stripCurrency();
  }
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    if (signSeen) BadFormat("Number", text);
    n.negative = s.front() == '-';
    signSeen = true;
    s = Trim(s.substr(1));
    stripCurrency();
  } else if (!s.empty() && (s.back() == '+' || s.back() == '-')) {
    if (signSeen) BadFormat("Number", text);
    n.negative = s.back() == '-';
    s = Trim(s.substr(0, s.size() - 1));
    stripCurrency();
  }
  if (allowSpecial) {
    if (EqualsIgnoreCase(s, "NaN")) {
      n.special = std::nan("");
      return n;
    }
    if (EqualsIgnoreCase(s, "Infinity") || s == "\xE2\x88\x9E") {
      n.special = n.negative ? -HUGE_VAL : HUGE_VAL;
      return n;
    }
  }
  size_t i = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      n.digits.push_back(c);
      if (point) ++n.fractionDigits;
    } else if (c == ',' && !point) {
      continue;  // group separator
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (n.digits.empty()) BadFormat("Number", text);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negExp = s[i++] == '-';
    size_t start = i;
    int64_t e = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
      if (e < 100000) e = e * 10 + (s[i] - '0');
    if (i == start) BadFormat("Number", text);
    n.exponent = negExp ? -e : e;
  }
  if (i != s.size()) BadFormat("Number", text);
  return n;
}

// The digits rounded to `keep` of them, half to even; none when they do not fit 128 bits.
std::optional<uint128> RoundDigits(const std::string& digits, size_t keep) {
  uint128 v = 0;
  size_t firstNonZero = digits.find_first_not_of('0');
  if (firstNonZero == std::string::npos) firstNonZero = digits.size();
  if (keep > firstNonZero && keep - firstNonZero > 38) return std::nullopt;
  for (size_t i = 0; i < keep && i < digits.size(); ++i)
    v = v * 10 + static_cast<unsigned>(digits[i] - '0');
  for (size_t i = digits.size(); i < keep; ++i) v *= 10;
  if (keep < digits.size()) {
    char first = digits[keep];
    bool restNonZero = digits.find_first_not_of('0', keep + 1) != std::string::npos;
    if (first > '5' || (first == '5' && (restNonZero || (v & 1) != 0))) ++v;
  }
  return v;
}

int ReadFixed(std::string_view s, size_t& pos, size_t count, std::string_view text) {
  if (pos + count > s.size()) BadFormat("Date", text);
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') BadFormat("Date", text);
    v = v * 10 + (c - '0');
  }
  pos += count;
  return v;
}

void Expect(std::string_view s, size_t& pos, char c, std::string_view text) {
  if (pos >= s.size() || s[pos] != c) BadFormat("Date", text);
  ++pos;
}

}  // namespace

std::string FloatText(float value) { return ShortestText(value); }
std::string DoubleText(double value) { return ShortestText(value); }

std::string TimeSpanText(const TimeSpan& value) {
  int64_t t = value.Ticks();
  uint64_t u = t < 0 ? uint64_t{0} - static_cast<uint64_t>(t) : static_cast<uint64_t>(t);
  std::string out = t < 0 ? "-" : "";
  uint64_t days = u / TimeSpan::TicksPerDay;
  if (days > 0) out += std::to_string(days) + ".";
  Append2(out, static_cast<int>(u / TimeSpan::TicksPerHour % 24));
  out += ':';
  Append2(out, static_cast<int>(u / TimeSpan::TicksPerMinute % 60));
  out += ':';
  Append2(out, static_cast<int>(u / TimeSpan::TicksPerSecond % 60));
  uint64_t fraction = u % TimeSpan::TicksPerSecond;
  if (fraction != 0) {
    out += '.';
    AppendPadded(out, static_cast<int64_t>(fraction), 7);
  }
  return out;
}

std::string RoundTripText(const DateTime& value) {
  std::string out;
  AppendPadded(out, value.Year(), 4);
  out += '-';
  Append2(out, value.Month());
  out += '-';
  Append2(out, value.Day());
  out += 'T';
  Append2(out, value.Hour());
  out += ':';
  Append2(out, value.Minute());
  out += ':';
  Append2(out, value.Second());
  out += '.';
  AppendPadded(out, value.Ticks() % DateTime::TicksPerSecond, 7);
  if (value.GetKind() == DateTime::Kind::Utc) {
    out += 'Z';
  } else if (value.GetKind() == DateTime::Kind::Local) {
    int64_t offset = LocalTime::OffsetAtUtc(LocalTime::ToUniversalTicks(value));
    int64_t minutes = offset / (60 * DateTime::TicksPerSecond);
    out += minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    Append2(out, static_cast<int>(minutes / 60));
    out += ':';
    Append2(out, static_cast<int>(minutes % 60));
  }
  return out;
}

int64_t ParseSigned(std::string_view text, int64_t min, int64_t max) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) BadFormat("Number", text);
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') BadFormat("Number", text);
    if (magnitude > (UINT64_MAX - 9) / 10)
      overflow = true;
    else
      magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  uint64_t limit = negative ? uint64_t{0} - static_cast<uint64_t>(min) : static_cast<uint64_t>(max);
  if (overflow || magnitude > limit)
    throw std::out_of_range("Value was either too large or too small for the target type.");
  return negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
}

uint64_t ParseUnsigned(std::string_view text, uint64_t max) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) BadFormat("Number", text);
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') BadFormat("Number", text);
    if (v > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10)
      overflow = true;
    else
      v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (overflow || v > max || (negative && v != 0))
    throw std::out_of_range("Value was either too large or too small for the target type.");
  return v;
}

double ParseDouble(std::string_view text) {
  Number n = ReadNumber(text, /*allowSpecial=*/true);
  if (n.special) return *n.special;
  std::string clean = n.digits + "e" + std::to_string(n.exponent - n.fractionDigits);
  double v = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is an overflow.
    if (n.exponent - n.fractionDigits < 0) return n.negative ? -0.0 : 0.0;
    throw std::out_of_range("Value was either too large or too small for a Double.");
  }
  if (r.ec != std::errc()) BadFormat("Number", text);
  return n.negative ? -v : v;
}

Decimal ParseDecimal(std::string_view text) {
  Number n = ReadNumber(text, /*allowSpecial=*/false);
  // value = digits * 10^(exponent - fractionDigits)
  int64_t power = n.exponent - n.fractionDigits;
  std::string digits = n.digits;
  size_t lead = digits.find_first_not_of('0');
  digits = lead == std::string::npos ? "0" : digits.substr(lead);
  if (power > 0) {
    if (digits != "0") {
      if (power > 40)
        throw std::out_of_range("Value was either too large or too small for a Decimal.");
      digits.append(static_cast<size_t>(power), '0');
    }
    power = 0;
  }
  int64_t scale = -power;
  // Drop as few trailing digits as the scale limit and the 96-bit mantissa need.
  size_t drop = scale > Decimal::MaxScale ? static_cast<size_t>(scale - Decimal::MaxScale) : 0;
  for (;; ++drop) {
    if (drop > digits.size()) return Decimal::FromParts(0, 0, n.negative);
    std::optional<uint128> m = RoundDigits(digits, digits.size() - drop);
    if (m && *m <= Decimal::MaxMantissa)
      return Decimal::FromParts(*m, static_cast<uint8_t>(scale - static_cast<int64_t>(drop)),
                                n.negative);
    if (static_cast<int64_t>(drop) >= scale)
      throw std::out_of_range("Value was either too large or too small for a Decimal.");
  }
}

TimeSpan ParseTimeSpan(std::string_view text) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  auto number = [&](std::string_view part) -> int64_t {
    if (part.empty() || part.size() > 18) BadFormat("TimeSpan", text);
    int64_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') BadFormat("TimeSpan", text);
      v = v * 10 + (c - '0');
    }
    return v;
  };
  int64_t days = 0, hours = 0, minutes = 0, seconds = 0, fraction = 0;
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) {
    days = number(s);
  } else {
    std::string_view head = s.substr(0, colon);
    size_t dot = head.find('.');
    if (dot != std::string_view::npos) {
      days = number(head.substr(0, dot));
      head = head.substr(dot + 1);
    }
    hours = number(head);
    std::string_view rest = s.substr(colon + 1);
    size_t colon2 = rest.find(':');
    minutes = number(rest.substr(0, colon2));
    if (colon2 != std::string_view::npos) {
      std::string_view sec = rest.substr(colon2 + 1);
      size_t dot2 = sec.find('.');
      seconds = number(sec.substr(0, dot2));
      if (dot2 != std::string_view::npos) {
        std::string_view f = sec.substr(dot2 + 1);
        if (f.empty() || f.size() > 7) BadFormat("TimeSpan", text);
        fraction = number(f);
        for (size_t i = f.size(); i < 7; ++i) fraction *= 10;
      }
    }
    if (hours > 23 || minutes > 59 || seconds > 59)
      throw std::out_of_range("The TimeSpan string '" + std::string(text) +
                              "' could not be parsed because at least one of the numeric "
                              "components is out of range or contains too many digits.");
  }
  if (days > 10675199)
    throw std::out_of_range("TimeSpan overflowed because the duration is too long.");
  int64_t ticks = days * TimeSpan::TicksPerDay + hours * TimeSpan::TicksPerHour +
                  minutes * TimeSpan::TicksPerMinute + seconds * TimeSpan::TicksPerSecond +
                  fraction;
  return TimeSpan(negative ? -ticks : ticks);
}

DateTime ParseRoundTrip(std::string_view text) {
  std::string_view s = Trim(text);
  size_t pos = 0;
  int year = ReadFixed(s, pos, 4, text);
  Expect(s, pos, '-', text);
  int month = ReadFixed(s, pos, 2, text);
  Expect(s, pos, '-', text);
  int day = ReadFixed(s, pos, 2, text);
  Expect(s, pos, 'T', text);
  int hour = ReadFixed(s, pos, 2, text);
  Expect(s, pos, ':', text);
  int minute = ReadFixed(s, pos, 2, text);
  Expect(s, pos, ':', text);
  int second = ReadFixed(s, pos, 2, text);
  int64_t fraction = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 7)
      fraction = fraction * 10 + (s[pos++] - '0');
    if (pos == start) BadFormat("Date", text);
    for (size_t i = pos - start; i < 7; ++i) fraction *= 10;
  }
  int64_t wall;
  try {
    wall = DateTime(year, month, day, hour, minute, second).Ticks() + fraction;
  } catch (const std::out_of_range&) {
    BadFormat("Date", text);
  }
  if (pos == s.size()) return DateTime(wall, DateTime::Kind::Unspecified);
  if (s[pos] == 'Z' && pos + 1 == s.size()) return DateTime(wall, DateTime::Kind::Utc);
  if (s[pos] != '+' && s[pos] != '-') BadFormat("Date", text);
  bool behind = s[pos++] == '-';
  int oh = ReadFixed(s, pos, 2, text);
  Expect(s, pos, ':', text);
  int om = ReadFixed(s, pos, 2, text);
  if (pos != s.size() || oh > 14 || om > 59) BadFormat("Date", text);
  int64_t offset = (oh * 60 + om) * 60 * DateTime::TicksPerSecond;
  int64_t utc = wall - (behind ? -offset : offset);
  int64_t local = utc + LocalTime::OffsetAtUtc(utc);
  if (!DateTime::IsValidTicks(local)) BadFormat("Date", text);
  return DateTime(local, DateTime::Kind::Local);
}

Bytes FromBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string chars;
  for (char c : text)
    if (!IsSpace(c)) chars.push_back(c);
  if (chars.size() % 4 != 0) BadFormat("Base64 text", text);
  size_t pad = 0;
  while (pad < 2 && pad < chars.size() && chars[chars.size() - 1 - pad] == '=') ++pad;
  Bytes out;
  out.reserve(chars.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < chars.size() - pad; ++i) {
    int v = value(chars[i]);
    if (v < 0) BadFormat("Base64 text", text);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

}  // namespace quarnel::Plixo::JsonText
