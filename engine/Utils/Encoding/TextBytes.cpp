/*
 * Encode and Decode pick a conversion by the encoding argument and share the UTF helpers for
 * validation. ASCII and UTF-16 encoding both go through UTF-16 units, while UTF-8 only needs its
 * input cleaned. Bytes or characters that cannot be represented are replaced, so a conversion does
 * not report them to the caller.
 */
#include "quarnel/TextBytes.h"

#include "unicode/Utf.h"

namespace quarnel::TextBytes {

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

Bytes EncodeAscii(std::string_view text) {
  std::u16string units = utf::Utf8ToUtf16(text);
  Bytes out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    // Skips the low half of a pair while u keeps the high half, so U+1F600 (D83D DE00) gives one
    // "?" and not two.
    if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) ++i;
    out.push_back(u < 0x80 ? static_cast<uint8_t>(u) : uint8_t{'?'});
  }
  return out;
}

Bytes EncodeUtf16Le(std::string_view text) {
  std::u16string units = utf::Utf8ToUtf16(text);
  Bytes out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

std::string DecodeUtf16Le(ByteSpan bytes) {
  std::u16string units;
  // The extra unit is room for the replacement of an odd last byte: 3 bytes give 2 units.
  units.reserve(bytes.size() / 2 + 1);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  if (bytes.size() % 2 != 0) units.push_back(0xFFFD);
  // Lone surrogates become U+FFFD in the transcoder.
  return utf::Utf16ToUtf8(units);
}

}  // namespace

Bytes Encode(std::string_view text, Encoding encoding) {
  switch (encoding) {
    case Encoding::Ascii:
      return EncodeAscii(text);
    case Encoding::Unicode:
      return EncodeUtf16Le(text);
    // Leaves the switch for the code below it, which also serves a value that matches no case.
    case Encoding::Utf8:
      break;
  }
  std::string clean = utf::SanitizeUtf8(text);
  return Bytes(clean.begin(), clean.end());
}

std::string Decode(ByteSpan bytes, Encoding encoding) {
  switch (encoding) {
    case Encoding::Ascii: {
      // Starts as all "?", so only bytes below 0x80 need writing and the text has one character
      // per input byte.
      std::string out(bytes.size(), '?');
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] < 0x80) out[i] = static_cast<char>(bytes[i]);
      }
      return out;
    }
    case Encoding::Unicode:
      return DecodeUtf16Le(bytes);
    case Encoding::Utf8:
      break;
  }
  return utf::SanitizeUtf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quarnel::TextBytes
