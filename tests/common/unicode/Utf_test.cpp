/*
 * Pins down how text converts between UTF-8, UTF-16 and UTF-32, and what becomes of ill-formed
 * input. Fixed strings are checked first, then a table of byte strings with their expected UTF-16.
 * From that one expected value the loop derives the sanitized bytes and the length, so decoding,
 * sanitizing and counting can't drift apart unnoticed.
 */
#include "unicode/Utf.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

TEST(Utf, RoundTripsAllPlanes) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  auto u16 = utf::Utf8ToUtf16(text);
  // One unit each for the first three characters and a surrogate pair for the emoji: 10 bytes
  // become 5 units.
  EXPECT_EQ(u16, (std::u16string{u'a', u'\u00E9', u'\u20AC', 0xD83D, 0xDE00}));
  EXPECT_EQ(utf::Utf16ToUtf8(u16), text);
  EXPECT_EQ(utf::Utf16Length(text), 5u);
}

TEST(Utf, InvalidInputIsReplaced) {
  const std::string R = "\xEF\xBF\xBD";
  // never valid, cut sequence, overlong, surrogate half, above U+10FFFF
  const std::string cases[] = {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
  for (const auto& c : cases) {
    auto sanitized = utf::SanitizeUtf8(c);
    EXPECT_EQ(utf::SanitizeUtf8(sanitized), sanitized);  // output is well-formed
    EXPECT_NE(sanitized.find(R), std::string::npos);
  }
  EXPECT_EQ(utf::Utf16ToUtf8(std::u16string{0xD800}), R);  // lone high surrogate
  // A low half with no high half before it is replaced alone, and the x after it survives.
  EXPECT_EQ(utf::Utf16ToUtf8(std::u16string{0xDC00, u'x'}), R + "x");
  EXPECT_EQ(utf::Utf32ToUtf8(std::u32string{0xD800, 0x110000, 0x10FFFF}),
            R + R + "\xF4\x8F\xBF\xBF");
}

// The Unicode standard's examples of replacing each maximal ill-formed subpart by one
// U+FFFD ("R" below), and a few boundaries of the well-formed byte ranges.
TEST(Utf, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  struct Case {
    const char* name;
    // Filled from a literal, which ends at its first zero byte, so a row can't test U+0000 this
    // way.
    std::string bytes;
    std::u16string text;
  };
  const char16_t R = 0xFFFD;
  // In the first row F1 80 80 is cut short by E1 and gives one R; E1 80 and C2 give one each. In
  // the second, 80 may not follow E0, so E0 80 BF gives three.
  const Case cases[] = {
      {"cut sequences and stray continuation bytes",
       "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {u'a', R, R, R, u'b', R, u'c', R, R, u'd'}},
      {"non-shortest forms",
       "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41",
       {R, R, R, R, R, R, R, R, u'A'}},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", {R, R, R, R, R, R, R, R, u'A'}},
      {"above U+10FFFF and never-valid bytes",
       "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42",
       {R, R, R, R, R, u'A', R, R, u'B'}},
      {"truncated sequences", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", {R, R, R, R, u'A'}},
      {"lead byte at the very end", "a\xC3", {u'a', R}},
      {"lowest and highest three-byte forms", "\xE0\xA0\x80\xED\x9F\xBF", {0x0800, 0xD7FF}},
      {"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"lowest four-byte form", "\xF0\x90\x80\x80", {0xD800, 0xDC00}},
      {"a subpart stops before an ASCII byte", "\xF0\x9F\x98\x0A", {R, u'\n'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf::Utf8ToUtf16(c.bytes), c.text) << c.name;
    std::string sanitized = utf::SanitizeUtf8(c.bytes);
    EXPECT_EQ(sanitized, utf::Utf16ToUtf8(c.text)) << c.name;
    EXPECT_EQ(utf::Utf16Length(c.bytes), c.text.size()) << c.name;
    std::u32string points = utf::Utf8ToUtf32(c.bytes);
    // The same bytes by way of UTF-32: the replacements must come out alike on this path too.
    EXPECT_EQ(utf::Utf32ToUtf8(points), sanitized) << c.name;
    EXPECT_EQ(points.size(), utf::CodePointCount(c.bytes)) << c.name;
    EXPECT_EQ(utf::CodePointCount(c.bytes), utf::CodePointCount(sanitized)) << c.name;
  }
  EXPECT_EQ(utf::CodePointCount("a\xF0\x9F\x98\x80\xED\xA0\x80"),
            5u);  // a, one emoji, three subparts
}

}  // namespace
}  // namespace quarnel
