/*
 * Checks conversion between text and its ASCII, UTF-8 and UTF-16 little-endian bytes, and the
 * replacement of several keys in one pass. Text is held as UTF-8. Whatever a form can't express
 * becomes a question mark in ASCII and U+FFFD in the other two, so the decoders give well-formed
 * text for any bytes. Fixed tables pin the exact bytes, and a seeded random test checks the
 * general rule.
 */
#include "Utils/Encoding/StringProcessing.h"

#include <gtest/gtest.h>

#include <random>

#include "unicode/Utf.h"
#include "support/engine/Seeds.h"

namespace quarnel {
namespace {

TEST(StringProcessing, EncodesTextInEachForm) {
  struct Case {
    std::string text;
    Bytes ascii, utf8, unicode;
  };
  const std::string euroSmile = "\xE2\x82\xAC\xF0\x9F\x98\x80";  // € 😀
  // The smile, U+1F600, lies above FFFF and needs two UTF-16 units, D83D and DE00, stored as 3D D8
  // 00 DE. In ASCII it is still one question mark, since replacement goes by character and not by
  // byte.
  const Case cases[] = {
      {"", {}, {}, {}},
      {"Ab", {'A', 'b'}, {'A', 'b'}, {'A', 0, 'b', 0}},
      {"\xC3\xA9", {'?'}, {0xC3, 0xA9}, {0xE9, 0x00}},
      {euroSmile,
       {'?', '?'},
       {0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80},
       {0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}},
      // invalid UTF-8 in the text is replaced, not passed on
      {"a\xFF", {'a', '?'}, {'a', 0xEF, 0xBF, 0xBD}, {'a', 0, 0xFD, 0xFF}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringProcessing::To_AsciiBytes(c.text), c.ascii) << c.text;
    EXPECT_EQ(StringProcessing::To_UTF8Bytes(c.text), c.utf8) << c.text;
    EXPECT_EQ(StringProcessing::To_UnicodeBytes(c.text), c.unicode) << c.text;
  }
}

TEST(StringProcessing, DecodesWithReplacementOfInvalidInput) {
  const std::string R = "\xEF\xBF\xBD";
  EXPECT_EQ(StringProcessing::UTF8_GetString(Bytes{'o', 'k'}), "ok");
  // C3 announces a second byte that never comes; the unfinished sequence gives one replacement.
  EXPECT_EQ(StringProcessing::UTF8_GetString(Bytes{'a', 0xC3}), "a" + R);
  EXPECT_EQ(StringProcessing::Unicode_GetString(Bytes{0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE}),
            "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(StringProcessing::Unicode_GetString(Bytes{0x00, 0xD8, 'x', 0}), R + "x");  // lone half
  EXPECT_EQ(StringProcessing::Unicode_GetString(Bytes{'a', 0, 'b'}), "a" + R);         // odd byte
  // Decoding replaces byte by byte, so two high bytes give two question marks.
  EXPECT_EQ(StringProcessing::Ascii_GetString(Bytes{'h', 0x80, 0xFF, 'i'}), "h??i");
}

TEST(StringProcessing, NullBytesGiveNullTextEmptyGiveEmpty) {
  const NBytes none;
  const NBytes empty = Bytes{};
  // Null stays null in the optional form, so a caller can tell it from the empty text checked
  // below.
  EXPECT_FALSE(StringProcessing::UTF8_GetString(none).has_value());
  EXPECT_FALSE(StringProcessing::Unicode_GetString(none).has_value());
  EXPECT_FALSE(StringProcessing::Ascii_GetString(none).has_value());
  EXPECT_EQ(StringProcessing::UTF8_GetString(empty), std::string());
  EXPECT_EQ(StringProcessing::Unicode_GetString(empty), std::string());
  EXPECT_EQ(StringProcessing::Ascii_GetString(empty), std::string());
}

TEST(StringProcessing, ReplaceMultipleTakesTheLongestKeyInOnePass) {
  using R = StringProcessing::Replacements;
  struct Case {
    std::string input;
    R pairs;
    std::string expect;
  };
  // In the first row both "a" and "ab" match at the start; the longer wins, and scanning goes on
  // after it: ab, c, ab gives "ycy".
  const Case cases[] = {
      {"abcab", {{"a", "x"}, {"ab", "y"}}, "ycy"},
      {"abcab", {}, "abcab"},
      {"aaa", {{"a", "aa"}}, "aaaaaa"},                   // replaced text is not scanned again
      {"Hello", {{"h", "J"}}, "Hello"},                   // case-sensitive
      {"a.b*c", {{".", "-"}, {"*", "+"}}, "a-b+c"},       // no pattern metacharacters
      {"abcd", {{"bc", "1"}, {"cd", "2"}}, "a1d"},        // left to right
      {"xy", {{"x", "1"}, {"y", "2"}, {"", "!"}}, "12"},  // an empty key matches nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(StringProcessing::ReplaceMultiple(c.input, c.pairs), c.expect) << c.input;
  // Null input gives null even when there are pairs to replace.
  EXPECT_FALSE(StringProcessing::ReplaceMultiple(std::optional<std::string>(), R{{"a", "b"}}));
}

TEST(StringProcessing, RandomBytesDecodeToWellFormedText) {
  for (uint64_t seed : test::Seeds(2)) {
    test::PrintSeed("text decoders", seed);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 500; ++round) {
      Bytes b(rng() % 40);
      // A quarter of the bytes are forced to 80 or above, which brings broken multi-byte sequences
      // up more often.
      for (auto& x : b) x = static_cast<uint8_t>(rng() % 4 == 0 ? 0x80 + rng() % 0x80 : rng());
      // The sanitizer changes nothing in well-formed text, so equality proves that the decoder's
      // output is well-formed.
      for (const std::string& text :
           {StringProcessing::UTF8_GetString(b), StringProcessing::Unicode_GetString(b),
            StringProcessing::Ascii_GetString(b)})
        EXPECT_EQ(utf::SanitizeUtf8(text), text) << "round " << round;
      // Well-formed text survives the trip through each byte form it fits.
      std::string clean = StringProcessing::UTF8_GetString(b);
      // Any replacement happened when clean was decoded, so from here on both trips must be exact.
      EXPECT_EQ(StringProcessing::UTF8_GetString(StringProcessing::To_UTF8Bytes(clean)), clean);
      EXPECT_EQ(StringProcessing::Unicode_GetString(StringProcessing::To_UnicodeBytes(clean)),
                clean);
    }
  }
}

}  // namespace
}  // namespace quarnel
