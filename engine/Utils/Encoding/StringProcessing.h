// Texts (UTF-8 std::string) to bytes and back in ASCII, UTF-8 and UTF-16 low byte first,
// and a one-pass multiple replace. Nothing is rejected: invalid input becomes U+FFFD
// (UTF-8, UTF-16) or "?" (ASCII, for every character above 0x7F). No byte-order marks.
// A null byte array gives a null text. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnel/Bytes.h"

namespace quarnel {

class StringProcessing {
 public:
  // Ordered pairs (key, replacement); the order breaks ties between keys of equal length.
  using Replacements = std::vector<std::pair<std::string, std::string>>;

  static Bytes To_AsciiBytes(std::string_view text);
  static Bytes To_UTF8Bytes(std::string_view text);
  static Bytes To_UnicodeBytes(std::string_view text);

  static std::string UTF8_GetString(ByteSpan btText);
  static std::string UTF8_GetString(const Bytes& btText) {
    return UTF8_GetString(ByteSpan(btText));
  }
  static std::optional<std::string> UTF8_GetString(const NBytes& btText);

  static std::string Unicode_GetString(ByteSpan btText);
  static std::string Unicode_GetString(const Bytes& btText) {
    return Unicode_GetString(ByteSpan(btText));
  }
  static std::optional<std::string> Unicode_GetString(const NBytes& btText);

  static std::string Ascii_GetString(ByteSpan btText);
  static std::string Ascii_GetString(const Bytes& btText) {
    return Ascii_GetString(ByteSpan(btText));
  }
  static std::optional<std::string> Ascii_GetString(const NBytes& btText);

  // `input` with every occurrence of a key replaced by its value in one left-to-right pass;
  // at each position the longest matching key wins, replaced text is not scanned again.
  // Matching is case-sensitive and byte-wise; empty keys match nothing.
  static std::string ReplaceMultiple(std::string_view input, const Replacements& replaceWith);
  static std::string ReplaceMultiple(const std::string& input, const Replacements& replaceWith) {
    return ReplaceMultiple(std::string_view(input), replaceWith);
  }
  static std::optional<std::string> ReplaceMultiple(const std::optional<std::string>& input,
                                                    const Replacements& replaceWith);
};

}  // namespace quarnel
