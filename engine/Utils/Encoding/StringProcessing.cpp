/*
 * Encoders first pass the text through the UTF helpers, so the loops that follow work on
 * well-formed data and need no error path. Decoders go the other way and leave the repair of bad
 * sequences to the same helpers, except ASCII, which is mapped byte by byte. The overloads taking
 * an optional only handle the null case and forward the rest. Replacement is separate: it works on
 * raw bytes and does not repair its input.
 */
#include "Utils/Encoding/StringProcessing.h"

#include <algorithm>

#include "unicode/Utf.h"

namespace quarnel {

Bytes StringProcessing::To_AsciiBytes(std::string_view text) {
  // Cleaning first gives each character exactly one lead byte, which the count of "?" below relies
  // on: C3 A9 gives one "?", from C3, and A9 is skipped.
  std::string clean = utf::SanitizeUtf8(text);
  Bytes out;
  out.reserve(clean.size());
  for (char c : clean) {
    auto b = static_cast<uint8_t>(c);
    if (b < 0x80)
      out.push_back(b);
    else if ((b & 0xC0) != 0x80)  // a lead byte: one "?" per character
      out.push_back('?');
  }
  return out;
}

Bytes StringProcessing::To_UTF8Bytes(std::string_view text) {
  std::string clean = utf::SanitizeUtf8(text);
  return Bytes(clean.begin(), clean.end());
}

Bytes StringProcessing::To_UnicodeBytes(std::string_view text) {
  std::u16string units = utf::Utf8ToUtf16(text);
  Bytes out;
  out.reserve(units.size() * 2);
  // A character above U+FFFF arrives as two units and so takes four bytes, high surrogate first.
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

std::string StringProcessing::UTF8_GetString(ByteSpan btText) {
  return utf::SanitizeUtf8(
      std::string_view(reinterpret_cast<const char*>(btText.data()), btText.size()));
}

std::optional<std::string> StringProcessing::UTF8_GetString(const NBytes& btText) {
  if (!btText) return std::nullopt;
  return UTF8_GetString(ByteSpan(*btText));
}

std::string StringProcessing::Unicode_GetString(ByteSpan btText) {
  std::u16string units;
  units.reserve(btText.size() / 2 + 1);
  size_t i = 0;
  // Written as i + 1 < size because size - 1 would wrap around on an empty array.
  for (; i + 1 < btText.size(); i += 2)
    units.push_back(static_cast<char16_t>(btText[i] | (btText[i + 1] << 8)));
  if (i < btText.size()) units.push_back(0xFFFD);  // a lone last byte
  return utf::Utf16ToUtf8(units);
}

std::optional<std::string> StringProcessing::Unicode_GetString(const NBytes& btText) {
  if (!btText) return std::nullopt;
  return Unicode_GetString(ByteSpan(*btText));
}

std::string StringProcessing::Ascii_GetString(ByteSpan btText) {
  std::string out;
  out.reserve(btText.size());
  for (uint8_t b : btText) out.push_back(b < 0x80 ? static_cast<char>(b) : '?');
  return out;
}

std::optional<std::string> StringProcessing::Ascii_GetString(const NBytes& btText) {
  if (!btText) return std::nullopt;
  return Ascii_GetString(ByteSpan(*btText));
}

std::string StringProcessing::ReplaceMultiple(std::string_view input,
                                              const Replacements& replaceWith) {
  // Longest key first; stable, so keys of equal length keep the caller's order.
  std::vector<const std::pair<std::string, std::string>*> keys;
  // The pointers refer to the caller's pairs, so sorting moves no strings and leaves the caller's
  // order untouched.
  keys.reserve(replaceWith.size());
  // An empty key would match at every position without advancing pos, and the loop below would
  // never end.
  for (const auto& kv : replaceWith)
    if (!kv.first.empty()) keys.push_back(&kv);
  if (keys.empty()) return std::string(input);
  std::stable_sort(keys.begin(), keys.end(),
                   [](auto* a, auto* b) { return a->first.size() > b->first.size(); });

  std::string out;
  out.reserve(input.size());
  size_t pos = 0;
  while (pos < input.size()) {
    const std::pair<std::string, std::string>* hit = nullptr;
    for (auto* kv : keys) {
      // compare cuts the range at the end of the input, so a key longer than what remains simply
      // does not match.
      if (input.compare(pos, kv->first.size(), kv->first) == 0) {
        hit = kv;
        break;
      }
    }
    if (hit != nullptr) {
      out += hit->second;
      // Skipping the whole key keeps output out of later matches: with "ab" to "a" and "a" to "b",
      // "aba" becomes "ab".
      pos += hit->first.size();
    } else {
      out.push_back(input[pos++]);
    }
  }
  return out;
}

std::optional<std::string> StringProcessing::ReplaceMultiple(
    const std::optional<std::string>& input, const Replacements& replaceWith) {
  if (!input) return std::nullopt;
  return ReplaceMultiple(std::string_view(*input), replaceWith);
}

}  // namespace quarnel
