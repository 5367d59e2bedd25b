/*
 * Reads typed values from a text by moving one cursor, next_, forward over it. The scans are built
 * on Take, and one that runs a character too far hands it back with StepBack, so each call starts
 * where the last one stopped. Bare values come from GetNumber and quoted ones from GetStr; the
 * typed getters convert what these return. Inside an object or array the caller must read or skip
 * the current value before NextEntry looks for the next one.
 */
#include "Utils/Plixo/JsonDecoder.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "unicode/Utf.h"

namespace quarnel::Plixo {

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool EndsBare(char c) { return c == ',' || c == ']' || c == '}'; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

JsonDecoder::JsonDecoder(std::optional<std::string_view> encoded,
                         std::shared_ptr<JsonSettings> settings)
    : encoded_(encoded ? std::string(*encoded) : std::string()),
      jsonSettings_(settings ? std::move(settings) : std::make_shared<JsonSettings>()) {}

// The cursor does not move at the end of the text, so StepBack may only follow a Take that
// returned a character.
std::optional<char> JsonDecoder::Take() {
  if (next_ >= encoded_.size()) return std::nullopt;
  return encoded_[next_++];
}

// The first letter decides: a value starting with n counts as null, and the rest is dropped up to
// the next comma or closing bracket. That character is handed back because NextEntry needs to see
// it. At the end of the text the answer is false.
bool JsonDecoder::CheckNull() {
  std::optional<char> c;
  while ((c = Take()) && (IsWhite(*c) || *c == ',')) {
  }
  if (!c) return false;
  if (*c != 'n') {
    StepBack();
    return false;
  }
  for (int i = 0; i < 3 && Take(); ++i) {
  }
  while ((c = Take())) {
    if (EndsBare(*c)) {
      StepBack();
      break;
    }
  }
  return true;
}

// White space is dropped wherever it stands, and commas only before the first character. The comma
// or bracket that ends the value stays unread, so NextEntry can still find the end of the
// collection. With checkNull false the result always holds a text, which callers rely on when they
// dereference it.
std::optional<std::string> JsonDecoder::GetNumber(bool checkNull) {
  if (checkNull && CheckNull()) return std::nullopt;
  std::string sb;
  while (std::optional<char> c = Take()) {
    if (IsWhite(*c)) continue;
    if (sb.empty() && *c == ',') continue;
    if (!sb.empty() && EndsBare(*c)) {
      StepBack();
      break;
    }
    sb += *c;
  }
  return sb;
}

// Undoes JsonEncoder::AddStr: the character after a backslash is kept and the backslash dropped,
// so \" gives a quotation mark and \/ a slash. A closing brace met before any opening quotation
// mark ends the search with an empty text.
std::optional<std::string> JsonDecoder::GetStr(bool checkNull) {
  if (checkNull && CheckNull()) return std::nullopt;
  std::string sb;
  std::optional<char> c;
  while ((c = Take()) && *c != '"') {
    if (*c == '}') return sb;
  }
  if (!c) return sb;
  while ((c = Take())) {
    if (*c == '\\') {
      c = Take();
      if (!c) break;  // a backslash as the last character ends the text
      sb += *c;
    } else if (*c == '"') {
      break;
    } else {
      sb += *c;
    }
  }
  return sb;
}

// Expects the cursor at the value or at white space before it. For an object or array only
// brackets of its own kind are counted: in {"a":[{}]} the depth goes 1, 2, 1, 0 and the square
// brackets are passed over.
void JsonDecoder::SkipValue() {
  std::optional<char> c;
  while ((c = Take()) && IsWhite(*c)) {
  }
  if (!c) return;
  auto skipString = [&] {
    while (std::optional<char> s = Take()) {
      if (*s == '\\')
        Take();
      else if (*s == '"')
        return;
    }
  };
  if (*c == '"') {
    skipString();
  } else if (*c == '[' || *c == '{') {
    char open = *c;
    char close = open == '[' ? ']' : '}';
    int depth = 1;
    while (depth > 0 && (c = Take())) {
      if (*c == '"')
        skipString();  // brackets inside strings are text
      else if (*c == open)
        ++depth;
      else if (*c == close)
        --depth;
    }
  } else if (*c == 'n') {
    for (int i = 0; i < 3 && Take(); ++i) {
    }
  } else {
    while ((c = Take())) {
      if (EndsBare(*c)) {
        StepBack();
        break;
      }
    }
  }
}

void JsonDecoder::SkipDelimiter() {
  while (std::optional<char> c = Take())
    if (*c == ':') return;
}

bool JsonDecoder::OpenCollection(char open, char close, bool checkNull) {
  if (checkNull && CheckNull()) return false;
  std::optional<char> c;
  while ((c = Take()) && *c != open) {
    if (*c == close) return false;
  }
  if (!c) return false;
  return NextEntry(close);
}

// Consumes the closing bracket but hands back the first character of an entry, so the getter that
// follows sees the whole value.
bool JsonDecoder::NextEntry(char close) {
  std::optional<char> c;
  while ((c = Take()) && (IsWhite(*c) || *c == ',')) {
  }
  if (!c || *c == close) return false;
  StepBack();
  return true;
}

std::string JsonDecoder::ReadPropertyName() {
  std::string name = *GetStr(false);
  SkipDelimiter();
  return name;
}

template <class T>
T JsonDecoder::FromNumberText(const std::string& text) {
  if constexpr (std::is_same_v<T, bool>) {
    return EqualsIgnoreCase(text, "true");
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<T>(
        JsonText::ParseSigned(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(JsonText::ParseUnsigned(text, std::numeric_limits<T>::max()));
  } else if constexpr (std::is_same_v<T, float>) {
    // Parsed as a double first so that the range can be checked before narrowing: 1e39 is finite
    // as a double but too large for a float and throws, while an infinity passes through.
    double v = JsonText::ParseDouble(text);
    if (std::fabs(v) > std::numeric_limits<float>::max() && !std::isinf(v))
      throw std::out_of_range("Value was either too large or too small for a Single.");
    return static_cast<float>(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return JsonText::ParseDouble(text);
  } else {
    return JsonText::ParseDecimal(text);
  }
}

// Each use defines a pair: the plain getter dereferences at once because GetNumber(false) never
// returns null, and the _NULL one checks for null first.
#define QV_JSON_NUMBER(Type, Name)                                             \
  Type JsonDecoder::Name() { return FromNumberText<Type>(*GetNumber(false)); } \
  std::optional<Type> JsonDecoder::Name##_NULL() {                             \
    std::optional<std::string> text = GetNumber(true);                         \
    if (!text) return std::nullopt;                                            \
    return FromNumberText<Type>(*text);                                        \
  }
QV_JSON_NUMBER(int32_t, GetInt)
QV_JSON_NUMBER(int64_t, GetLong)
QV_JSON_NUMBER(uint64_t, GetULong)
QV_JSON_NUMBER(uint32_t, GetUInt)
QV_JSON_NUMBER(int16_t, GetShort)
QV_JSON_NUMBER(uint16_t, GetUShort)
QV_JSON_NUMBER(int8_t, GetSByte)
QV_JSON_NUMBER(uint8_t, GetByte)
QV_JSON_NUMBER(float, GetFloat)
QV_JSON_NUMBER(double, GetDouble)
QV_JSON_NUMBER(Decimal, GetDecimal)
QV_JSON_NUMBER(bool, GetBool)
#undef QV_JSON_NUMBER

char16_t JsonDecoder::GetChar() {
  std::u16string units = utf::Utf8ToUtf16(*GetStr(false));
  if (units.empty()) throw std::invalid_argument("String must be exactly one character long.");
  return units[0];
}

std::optional<std::string> JsonDecoder::GetString() { return GetStr(true); }

NBytes JsonDecoder::GetByteArray() {
  std::optional<std::string> text = GetStr(true);
  if (!text) return std::nullopt;
  return JsonText::FromBase64(*text);
}

Guid JsonDecoder::GetGuid() { return Guid::Parse(*GetStr(false)); }

TimeSpan JsonDecoder::GetTimeSpan() {
  std::optional<std::string> text = GetStr(true);
  if (!text) return TimeSpan();
  return JsonText::ParseTimeSpan(*text);
}

// The number counts ticks from the Unix epoch, cut to whole milliseconds: 15,000 becomes 10,000.
// The bounds are tested before the epoch is added, so an extreme number throws instead of
// overflowing the sum.
DateTime JsonDecoder::FromEpochText(std::string_view digits) {
  int64_t n = JsonText::ParseSigned(digits, INT64_MIN, INT64_MAX);
  int64_t ms = n / 10'000;
  constexpr int64_t kMaxMs = (DateTime::MaxTicks - DateTime::UnixEpochTicks) / 10'000;
  constexpr int64_t kMinMs = -DateTime::UnixEpochTicks / 10'000;
  if (ms < kMinMs || ms > kMaxMs)
    throw std::out_of_range(
        "Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks.");
  return DateTime(DateTime::UnixEpochTicks + ms * 10'000, DateTime::Kind::Utc);
}

DateTime JsonDecoder::ParseDateTime() {
  using Style = JsonSettings::DateTimeStyle;
  switch (jsonSettings_->DateFormat) {
    case Style::Default: {
      std::string text = *GetStr(false);  // /Date(N)/
      // Six characters stand before the number and two after it: /Date(10000)/ has 13, which
      // leaves 5 for the digits. Without the length check the unsigned subtraction would wrap
      // around on a shorter text.
      if (text.size() < 8) throw std::invalid_argument("\"" + text + "\" is not a /Date(N)/ text.");
      return FromEpochText(std::string_view(text).substr(6, text.size() - 8));
    }
    case Style::EpochTime:
      return FromEpochText(*GetNumber(false));
    case Style::ISO:
    case Style::Javascript:
      return JsonText::ParseRoundTrip(*GetStr(false));
  }
  return DateTime::MinValue();
}

std::optional<char16_t> JsonDecoder::GetChar_NULL() {
  std::optional<std::string> text = GetStr(true);
  if (!text) return std::nullopt;
  std::u16string units = utf::Utf8ToUtf16(*text);
  if (units.empty()) throw std::invalid_argument("String must be exactly one character long.");
  return units[0];
}

std::optional<Guid> JsonDecoder::GetGuid_NULL() {
  std::optional<std::string> text = GetStr(true);
  if (!text) return std::nullopt;
  return Guid::Parse(*text);
}

// Null is tested here because ParseDateTime does not look for it; if there is none, the value
// itself is still unread.
std::optional<DateTime> JsonDecoder::GetDateTime_NULL() {
  if (CheckNull()) return std::nullopt;
  return ParseDateTime();
}

}  // namespace quarnel::Plixo
