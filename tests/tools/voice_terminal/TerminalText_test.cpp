/*
 * Checks the text helpers that stand between backend text and the terminal: removing control
 * characters, splitting and wrapping lines, measuring columns and cutting by code point. Bytes,
 * code points and columns are three different counts here, and the cases use accented and wide
 * characters to keep them apart. The fixture first selects a UTF-8 locale for the whole suite.
 */
#include "tools/voice_terminal/TerminalText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace voiceterm {
namespace {

class TerminalText : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. setlocale returns null for a locale the system lacks,
  // and the second name is tried then.
  static void SetUpTestSuite() {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) std::setlocale(LC_ALL, "en_US.UTF-8");
  }
};

TEST_F(TerminalText, ControlCharactersAndDirectionOverridesAreRemoved) {
  // The embedded NUL needs the explicit length 8, and some literals are split because a hex escape
  // would otherwise swallow following hex digits.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\x1b[2J\x1b]0;title\x07hi", "[2J]0;titlehi"},  // escape sequences lose their ESC/BEL
      {"a\tb\nc\rd", "a b c d"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"del\x7f", "del"},
      {"c1 \xc2\x9b" "31m", "c1 31m"},                  // U+009B, the 8-bit CSI
      {"left \xe2\x80\xae" "desrever", "left desrever"}, // U+202E right-to-left override
      {"iso \xe2\x81\xa6x\xe2\x81\xa9", "iso x"},        // U+2066 ... U+2069
      {"bad \xff\xfe utf", "bad \xef\xbf\xbd\xef\xbf\xbd utf"},
      {"emoji \xf0\x9f\x98\x80 ok", "emoji \xf0\x9f\x98\x80 ok"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripControl(in), out) << in;
}

TEST_F(TerminalText, LinesSplitAtEveryLineBreakAndAreStripped) {
  // "\r\n" counts as one break, so no empty line appears between "one" and "two".
  EXPECT_EQ(DisplayLines("one\r\ntwo\nthree\rfour\x07"),
            (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(DisplayLines(""), (std::vector<std::string>{""}));
  // A break at the end opens one more, empty line.
  EXPECT_EQ(DisplayLines("end\n"), (std::vector<std::string>{"end", ""}));
}

TEST_F(TerminalText, WrapBreaksAtBlanksAndCountsColumns) {
  // "the quick" takes 9 columns and " brown" would make 15, so the line breaks there and the blank
  // is dropped. A word longer than the width is cut at the width.
  EXPECT_EQ(Wrap("the quick brown fox", 10), (std::vector<std::string>{"the quick", "brown fox"}));
  EXPECT_EQ(Wrap("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  EXPECT_EQ(Wrap("", 5), (std::vector<std::string>{""}));
  // Wide characters take two columns.
  EXPECT_EQ(DisplayWidth("\xe4\xbd\xa0\xe5\xa5\xbd"), 4);
  EXPECT_EQ(Wrap("\xe4\xbd\xa0\xe5\xa5\xbd\xe5\x90\x97", 4),
            (std::vector<std::string>{"\xe4\xbd\xa0\xe5\xa5\xbd", "\xe5\x90\x97"}));
  // The second character would need columns 3 and 4, so a limit of 3 keeps one character and
  // leaves a column unused.
  EXPECT_EQ(Clip("\xe4\xbd\xa0\xe5\xa5\xbd", 3), "\xe4\xbd\xa0");
}

TEST_F(TerminalText, RevealCountsCodePoints) {
  std::string t = "h\xc3\xa9llo";
  // Six bytes but five code points, as the accented letter takes two bytes.
  EXPECT_EQ(CodePointCount(t), 5u);
  EXPECT_EQ(FirstCodePoints(t, 2), "h\xc3\xa9");
  EXPECT_EQ(FirstCodePoints(t, 99), t);
  EXPECT_EQ(FirstCodePoints(t, 0), "");
}

}  // namespace
}  // namespace voiceterm
