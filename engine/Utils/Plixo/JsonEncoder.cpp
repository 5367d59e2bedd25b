/*
 * Builds JSON text piece by piece in sb_, which starts with the root's opening brace; Finish adds
 * the closing one and keeps the result. Objects write themselves through PlixoJsonEncode, calling
 * AddProp for a name and then an Add for its value. Commas are decided from lastchar_, which
 * records the last structural character and not the last one written. GetJSON returns the compact
 * text or, depending on the settings, an indented copy that Prettify builds once and caches.
 */
#include "Utils/Plixo/JsonEncoder.h"

#include <algorithm>

#include "Utils/Plixo/LocalTime.h"
#include "unicode/Utf.h"

namespace quarnel::Plixo {

JsonEncoder::JsonEncoder(std::shared_ptr<JsonSettings> settings)
    : jsonSettings_(settings ? std::move(settings) : std::make_shared<JsonSettings>()), sb_("{") {}

JsonEncoder::JsonEncoder(const IJsonEncoder* obj, std::shared_ptr<JsonSettings> settings)
    : JsonEncoder(std::move(settings)) {
  if (obj != nullptr) obj->PlixoJsonEncode(*this);
}

// Scalar values leave lastchar_ alone. After AddProp it is still ':', and that is what makes the
// next AddProp write a comma.
JsonEncoder& JsonEncoder::Add(int64_t value) {
  Write(std::to_string(value));
  return *this;
}

JsonEncoder& JsonEncoder::Add(uint64_t value) {
  Write(std::to_string(value));
  return *this;
}

JsonEncoder& JsonEncoder::Add(bool value) {
  Write(value ? "true" : "false");
  return *this;
}

JsonEncoder& JsonEncoder::Add(char16_t value) {
  return AddStr(utf::Utf16ToUtf8(std::u16string_view(&value, 1)));
}

JsonEncoder& JsonEncoder::Add(float value) {
  Write(JsonText::FloatText(value));
  return *this;
}

JsonEncoder& JsonEncoder::Add(double value) {
  Write(JsonText::DoubleText(value));
  return *this;
}

JsonEncoder& JsonEncoder::Add(const Decimal& value) {
  Write(value.ToString());
  return *this;
}

JsonEncoder& JsonEncoder::Add(const Guid& value) { return AddStr(value.ToString()); }

JsonEncoder& JsonEncoder::Add(const TimeSpan& value) {
  return AddStr(JsonText::TimeSpanText(value));
}

JsonEncoder& JsonEncoder::Add(const DateTime& value) {
  AppendDateTime(value);
  return *this;
}

JsonEncoder& JsonEncoder::Add(const char* value) {
  if (value == nullptr) return AddNull();
  return AddStr(value);
}

JsonEncoder& JsonEncoder::Add(NByteSpan value) {
  if (value.IsNull()) return AddNull();
  return AddStr(BytesProcessing::ToBase64String(value.Span()));
}

JsonEncoder& JsonEncoder::Add(const IJsonEncoder* val) {
  if (val == nullptr) return AddNull();
  Write('{');
  lastchar_ = '{';
  val->PlixoJsonEncode(*this);
  Write('}');
  lastchar_ = '}';
  return *this;
}

// Marks the null as if a collection had just been closed, so whatever follows is separated by a
// comma as usual.
JsonEncoder& JsonEncoder::WriteNullCollection(bool isObject) {
  AddNull();
  lastchar_ = isObject ? '}' : ']';
  return *this;
}

void JsonEncoder::SeparateElement() {
  if (lastchar_ == '}' || lastchar_ == ']') {
    Write(',');
    lastchar_ = ',';
  }
}

// No comma is due right after an opening bracket or after a comma that SeparateElement has already
// written.
JsonEncoder& JsonEncoder::AddProp(std::string_view str) {
  if (lastchar_ != ',' && lastchar_ != '[' && lastchar_ != '{') Write(',');
  AddStr(str);
  Write(':');
  lastchar_ = ':';
  return *this;
}

// Escapes just the two characters that would confuse JsonDecoder::GetStr: a"b is written as a\"b
// and reads back unchanged.
JsonEncoder& JsonEncoder::AddStr(std::string_view str) {
  Write('"');
  for (char c : str) {
    if (c == '\\' || c == '"') Write('\\');
    Write(c);
  }
  Write('"');
  return *this;
}

JsonEncoder& JsonEncoder::AddNull() {
  Write("null");
  return *this;
}

void JsonEncoder::AppendDateTime(const DateTime& value) {
  using Style = JsonSettings::DateTimeStyle;
  Style style = jsonSettings_->DateFormat;
  if (style == Style::Default || style == Style::EpochTime) {
    // Whole milliseconds since 1970-01-01 universal time, as ticks; before 1970 the
    // number is negative.
    int64_t sinceEpoch = LocalTime::ToUniversalTicks(value) - DateTime::UnixEpochTicks;
    // Dividing and multiplying back clears the part below a millisecond: 15,000 ticks become
    // 10,000 and -15,000 become -10,000. JsonDecoder::FromEpochText cuts the same way, so it loses
    // nothing more.
    std::string n = std::to_string(sinceEpoch / 10'000 * 10'000);
    // Written raw because AddStr would double the backslashes. The decoder drops them, leaving six
    // characters before the number and two after it, as its ParseDateTime expects.
    if (style == Style::Default)
      Write("\"\\/Date(" + n + ")\\/\"");
    else
      Write(n);
  } else if (style == Style::ISO) {
    AddStr(JsonText::RoundTripText(value));
  } else if (style == Style::Javascript) {
    AddStr(
        JsonText::RoundTripText(DateTime(LocalTime::ToUniversalTicks(value), DateTime::Kind::Utc)));
  }
}

void JsonEncoder::Finish() {
  if (finished_) return;
  Write('}');
  finished_ = sb_;
}

const std::string& JsonEncoder::GetJSON() {
  Finish();
  if (jsonSettings_->JsonStringFormat == JsonSettings::JsonStringStyle::Prettify) return Prettify();
  return *finished_;
}

// The style is stored in the settings object, so it also applies to later GetJSON() calls and to
// whoever else shares those settings.
const std::string& JsonEncoder::GetJSON(JsonSettings::JsonStringStyle style) {
  jsonSettings_->JsonStringFormat = style;
  return GetJSON();
}

void JsonEncoder::DrawTabs(int cnt, std::string& sb) {
  if (cnt > 0) sb.append(static_cast<size_t>(cnt), '\t');
}

// Works on characters alone: strings are copied untouched, and white space outside them is
// dropped. A line break goes before a closing bracket, before a nested opening one, and before a
// name or value that follows a bracket or comma. For {"a":[2]} this gives the brace, "a": after
// one tab, [ after one tab, 2 after two, ] after one, and the last brace at the margin.
const std::string& JsonEncoder::Prettify() {
  if (prettified_) return *prettified_;
  Finish();
  std::string out;
  out.reserve(finished_->size() * 2);
  char previous = ',';
  bool inString = false;
  bool escaped = false;
  int depth = 0;
  for (char c : *finished_) {
    if (inString) {
      out += c;
      // A backslash takes the next character with it, so an escaped backslash before the
      // closing quotation mark does not hide the end of the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      previous = c;
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        continue;
      case ',':
        out += c;
        break;
      case '{':
      case '[':
        if (depth > 0) {
          out += '\n';
          DrawTabs(depth, out);
        }
        out += c;
        ++depth;
        break;
      case '}':
      case ']':
        out += '\n';
        depth = std::max(0, depth - 1);
        DrawTabs(depth, out);
        out += c;
        break;
      default:
        if (previous == '[' || previous == ']' || previous == '{' || previous == '}' ||
            previous == ',') {
          out += '\n';
          DrawTabs(depth, out);
        }
        out += c;
        if (c == '"') inString = true;
    }
    // Skipped for white space, so previous is the last character that counted.
    previous = c;
  }
  prettified_ = std::move(out);
  return *prettified_;
}

}  // namespace quarnel::Plixo
