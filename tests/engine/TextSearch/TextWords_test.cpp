/*
 * These tests check how text becomes lower-case words for the index and for queries. A "contains"
 * text gives each piece and its suffixes down to the minimal length, a full-match text gives its
 * pieces whole, and both go into one set. Lengths count UTF-16 units, so a character outside the
 * basic plane counts as two and must never be split.
 */
#include "TextSearch/TextWords.h"

#include <gtest/gtest.h>

#include <string>

using quarnel::TextWords::GetWordsDefinitionFromText;
using Words = std::set<std::string>;

namespace {

// A minLen below 3 acts as 3. maxSize cuts only the "contains" text, and equal words collapse
// because the result is a set.
struct WordsCase {
  const char* name;
  std::string contains, full;
  int minLen, maxSize;
  Words expected;
};

TEST(TextWords, SearchableWordsOfADocument) {
  const std::string a120(120, 'a');
  Words cut120;
  // Pieces of 50, 50 and 20 letters, each with its suffixes of 3 or more.
  for (size_t n = 3; n <= 50; ++n) cut120.insert(std::string(n, 'a'));
  // Cutting comes before the length check. With minimum 6 and size 5, "abcdefgh" is cut into
  // "abcde" and "fgh", both too short, so only the full-match word remains.
  const WordsCase cases[] = {
      {"both empty", "", "", 3, 50, {}},
      {"too short", "ab", "", 3, 50, {}},
      {"contains adds suffixes", "Hello", "", 3, 50, {"hello", "ello", "llo"}},
      {"full match is whole", "", "Hello", 3, 50, {"hello"}},
      {"long word is cut", a120, "", 3, 50, cut120},
      {"tabs and line breaks belong to words", "", "ab\tcd\nef", 3, 50, {"ab\tcd\nef"}},
      {"minimal length 0 is 3", "", "ab abc", 0, 50, {"abc"}},
      {"minimal length 2 is 3", "abcd", "", 2, 50, {"abcd", "bcd"}},
      {"minimal length above the word size", "abcdefgh", "abcdefgh", 6, 5, {"abcdefgh"}},
      {"full match not cut", "", std::string(60, 'b'), 3, 50, {std::string(60, 'b')}},
      {"blanks split, empty pieces dropped", "  one  two ", "", 3, 50, {"one", "two"}},
      {"both texts share the minimal length", "abcd", "wxyz", 4, 50, {"abcd", "wxyz"}},
      {"non-ASCII word",
       "ÉCOLE",
       "ΣΟΦΊΑ Москва",
       3,
       50,
       {"école", "cole", "ole", "σοφία", "москва"}},
      // U+1F600 is two units: "ab😀" is 4 units long; suffixes start on characters only.
      {"surrogate pair counts two units",
       "ab\xF0\x9F\x98\x80",
       "",
       3,
       50,
       {"ab\xF0\x9F\x98\x80", "b\xF0\x9F\x98\x80"}},
      // The pair would end at unit 5 of a 4-unit piece: it starts the next piece instead.
      {"surrogate pair at a cut", "abc\xF0\x9F\x98\x80z", "", 3, 4, {"abc", "\xF0\x9F\x98\x80z"}},
      {"pair exactly filling a piece",
       "ab\xF0\x9F\x98\x80xyz",
       "",
       3,
       4,
       {"ab\xF0\x9F\x98\x80", "b\xF0\x9F\x98\x80", "xyz"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetWordsDefinitionFromText(c.contains, c.full, c.minLen, c.maxSize), c.expected)
        << c.name;
  }
}

TEST(TextWords, NoPieceOrSuffixHoldsHalfAPair) {
  const std::string text = "x\xF0\x9F\x98\x80\xF0\x9F\x98\x81y\xF0\x9F\x98\x82zz";
  // The text is 10 units long, so these sizes move the cut through the pairs, and from 10 upwards
  // the text stays in one piece.
  for (int max = 1; max <= 12; ++max) {
    for (const auto& w : GetWordsDefinitionFromText(text, "", 3, max)) {
      // A valid round trip means no lone surrogate was produced (it would become U+FFFD).
      EXPECT_EQ(w.find("\xEF\xBF\xBD"), std::string::npos) << "max " << max << " word " << w;
    }
  }
}

TEST(TextWords, LowerCasingIsLocaleFreeAndKeepsLength) {
  using quarnel::TextWords::LowerCase;
  EXPECT_EQ(LowerCase(std::string_view("ABC xyz ÀÉÎÕÜ Ÿ ĞİŁ ΑΒΓ ДЖЯ Ё ԱԲ ẞ ＡＺ")),
            "abc xyz àéîõü ÿ ğił αβγ джя ё աբ ß ａｚ");
  EXPECT_EQ(LowerCase(std::string_view("× ß 中文 ı")), "× ß 中文 ı");
  for (char32_t c = 0; c < 0x10000; ++c) {
    // Surrogate halves are not characters by themselves, so they are not given to LowerCase.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const char32_t l = LowerCase(c);
    // A result inside the basic plane still takes one unit, which keeps word lengths and cut
    // positions unchanged by lower-casing.
    ASSERT_LT(l, 0x10000u) << std::hex << static_cast<uint32_t>(c);
    ASSERT_FALSE(l >= 0xD800 && l <= 0xDFFF) << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(LowerCase(l), l) << "lower-casing twice changes " << std::hex
                               << static_cast<uint32_t>(c);
  }
}

TEST(TextWords, QueryPiecesAreLongerThanTwoUnits) {
  EXPECT_EQ(quarnel::TextWords::QueryTextPieces(" ab abc  x wxyz "),
            (std::vector<std::string>{"abc", "wxyz"}));
}

}  // namespace
