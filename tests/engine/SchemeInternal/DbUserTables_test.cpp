/*
 * Checks the rules for table names and table patterns, and the test of whether two patterns can
 * match a common name. The pattern symbols are "*" for any rest, "$" for a rest without "/", and
 * "#" for one non-empty segment that must be followed by "/" and more text. Hand-picked tables
 * cover the edge cases. A small recursive matcher then serves as an independent model: it marks
 * which short names each pattern matches, and the intersection answer must agree with those marks
 * for each pair of patterns.
 */
#include "SchemeInternal/DbUserTables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarnel/QuarnelException.h"

namespace quarnel {
namespace {

using Kind = eQuarnelExceptions;

// Turns the throwing check into a comparable value, where nullopt means the name was accepted.
// Exceptions of other types pass through and fail the test.
std::optional<Kind> NameError(const std::string& name) {
  try {
    DbUserTables::UserTableNameIsOk(name);
  } catch (const QuarnelException& e) {
    return e.kind();
  }
  return std::nullopt;
}

TEST(DbUserTables, NameCheckRefusesEmptyNamesAndReservedCharacters) {
  struct Case {
    std::string name;
    std::optional<Kind> error;
  };
  // Reserved characters are refused at any place in the name, and so are control characters,
  // including 0x7F and an embedded zero byte. That last case needs the explicit length 3, since a
  // plain literal would end at the zero. The accent counts only as the full UTF-8 pair C2 B4. "/"
  // and ".." are valid names.
  const Case cases[] = {
      {"", Kind::TABLE_NAMES_TABLENAMECANTBEEMPTY},
      {"a@b", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"x~", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"\xC2\xB4", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"caf\xC2\xB4s", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"#", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"a$", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"*x", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"a\\b", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"a^b", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"a\nb", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"\t", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"x\r", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"a\x1F", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"del\x7F", Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {std::string("a\0b", 3), Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS},
      {"Orders/2024", std::nullopt},
      {"mem_1", std::nullopt},
      {"/", std::nullopt},
      {"..", std::nullopt},
      {"a b'\"%&?", std::nullopt},
      {"\xC3\xA9t\xC3\xA9", std::nullopt},             // été
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},  // euro sign, an emoji
      {"\xB4", std::nullopt},  // a stray byte is read as U+FFFD, not as the accent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameError(c.name), c.error);
  }
}

TEST(DbUserTables, NameErrorsCarryTheirFixedTexts) {
  try {
    DbUserTables::UserTableNameIsOk("a*");
    FAIL();
  } catch (const QuarnelException& e) {
    EXPECT_STREQ(e.what(),
                 "Table name can not contain reserved symbols like * # @ \\ ^ $ ~ \xC2\xB4");
  }
  try {
    DbUserTables::UserTableNameIsOk("");
    FAIL();
  } catch (const QuarnelException& e) {
    EXPECT_STREQ(e.what(), "Table name can't be empty!");
  }
}

TEST(DbUserTables, PatternCheckCutsAfterTheFirstRestSymbolAndChecksEverySharp) {
  struct Case {
    std::string input;
    std::string result;  // "" when the check fails
    std::optional<Kind> error;
  };
  // The result is the input up to and including the first "*" or "$", so "Orders*Archive" becomes
  // "Orders*". Each "#" before that point needs a "/" and at least one more character after it:
  // "a#/" fails because nothing follows the slash, and "a#/b#*" fails because its second "#" meets
  // "*" directly.
  const Case cases[] = {
      {"Orders*Archive", "Orders*", std::nullopt},
      {"Log$x#", "Log$", std::nullopt},  // the rest is not examined
      {"a#/b", "a#/b", std::nullopt},
      {"a#/b#/c", "a#/b#/c", std::nullopt},
      {"#/#/x", "#/#/x", std::nullopt},
      {"a#/*", "a#/*", std::nullopt},
      {"*", "*", std::nullopt},
      {"$*", "$", std::nullopt},
      {"plain", "plain", std::nullopt},
      {"a@b~", "a@b~", std::nullopt},  // reserved in names, plain characters in patterns
      {"a#", "", Kind::TABLE_PATTERN_SYMBOLS_AFTER_SHARP},
      {"a#/", "", Kind::TABLE_PATTERN_SYMBOLS_AFTER_SHARP},
      {"a#b", "", Kind::TABLE_PATTERN_SYMBOLS_AFTER_SHARP},
      {"a#bc", "", Kind::TABLE_PATTERN_SYMBOLS_AFTER_SHARP},
      {"a#/b#", "", Kind::TABLE_PATTERN_SYMBOLS_AFTER_SHARP},
      {"a#/b#*", "", Kind::TABLE_PATTERN_SYMBOLS_AFTER_SHARP},
      {"", "", Kind::TABLE_PATTERN_CANTBEEMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      EXPECT_EQ(DbUserTables::UserTablePatternIsOk(c.input), c.result);
      // Runs only when the check returned. For a refused pattern the exception leaves the line
      // above, so the result column is never compared.
      EXPECT_FALSE(c.error.has_value());
    } catch (const QuarnelException& e) {
      // An unexpected exception fails here too, because a kind never equals nullopt.
      EXPECT_EQ(std::optional<Kind>(e.kind()), c.error);
    }
  }
}

TEST(DbUserTables, IntersectionOfPatternsAndNames) {
  struct Case {
    std::string first;
    std::string second;
    bool result;
  };
  // True means that at least one name satisfies both sides, and a plain name is a pattern that
  // matches only itself. "a#/b" and "a*" share "ax/b", while "a#/b" and "a$" share nothing because
  // "$" cannot supply the "/". For "#/x" and "a*" the shared name is "a/x": "#" takes "a", and the
  // star covers "/x".
  const Case cases[] = {
      {"mem_*", "mem_x", true},
      {"mem_*", "mem_x/y", true},  // "*" takes "/" too
      {"mem_*", "mem_", false},    // "*" needs at least one character
      {"Users$", "Users5", true},
      {"Users$", "Users/5", false},  // "$" takes no "/"
      {"Users$", "Users", false},    // "$" needs at least one character
      {"a/#/c", "a/xyz/c", true},
      {"a/#/c", "a//c", false},     // empty segment
      {"a/#/c", "a/x/y/c", false},  // two segments
      {"a#/b", "ax/b", true},
      {"a#/b", "axy/b", true},
      {"a#/b", "a/b", false},     // empty segment
      {"a#/b", "axy/bc", false},  // the name is longer than the pattern allows
      {"a#/*", "axy/bc", true},
      {"a", "ab", false},  // names match whole
      {"ab", "a", false},
      {"*", "x", true},
      {"*", "Orders/2024", true},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"a#/b", "a*", true},
      {"a#/b", "a$", false},
      {"a#/$", "a#/c", true},
      {"a#/b", "a#/c", false},
      {"a$", "a$", true},
      {"Abc", "abc", false},  // case-sensitive
      // A "*" inside the text that a segment skips can supply the "/" the segment needs.
      {"#/x", "a*", true},
      {"a*", "#/x", true},
      {"#/x", "ab*", true},
      {"#/b/c", "a*", true},
      {"#/x", "a$", false},
      // Characters beyond ASCII count as one character each.
      {"\xC3\xBC$", "\xC3\xBCx", true},
      {"a#/b", "a\xE2\x82\xAC/b", true},
      {"a$", "a\xF0\x9F\x98\x80", true},
      {"\xC3\xA9", "\xC3\xA8", false},
      // Invalid sequences compare as the replacement character they are stored as.
      {"a\xFF", "a\xFE", true},
      {"a\xFF", "a\xEF\xBF\xBD", true},
      {"a\xFF", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " | " + c.second);
    EXPECT_EQ(DbUserTables::PatternsIntersect(c.first, c.second), c.result);
  }
}

TEST(DbUserTables, MalformedSharpsMatchNothingAndNeverOverrun) {
  // Patterns that skipped the check (configured locations) must still answer safely.
  const std::string texts[] = {"#", "a#", "#a", "a#b", "#/", "a#/", "##", "#$", "#*", "/#",
                               "a", "ab", "a/", "a/b", "*",  "$",   "/",  "a$", "a*", "#/#"};
  // All 400 ordered pairs are tried. Their results are not compared; the loop only demands that
  // each call returns.
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      SCOPED_TRACE(a + " | " + b);
      (void)DbUserTables::PatternsIntersect(a, b);
    }
  }
  // A "#" without its "/" and following text matches no name, so such a pattern does not even
  // intersect itself, whereas "a$" does.
  EXPECT_FALSE(DbUserTables::PatternsIntersect("a#", "a#"));
  EXPECT_FALSE(DbUserTables::PatternsIntersect("a#", "ab"));
  EXPECT_FALSE(DbUserTables::PatternsIntersect("#/", "a#"));
}

// ---- model: which names match a checked pattern, by brute force

// The meaning of one checked pattern (or plain name) against one name.
bool Matches(const std::string& p, size_t i, const std::string& s, size_t j) {
  // The name must end where the pattern ends, so "a" does not match "ab".
  if (i == p.size()) return j == s.size();
  switch (p[i]) {
    case '*':
      // The rest of the pattern is not looked at, which is correct only for checked patterns,
      // where nothing follows "*" or "$".
      return j < s.size();
    case '$':
      return j < s.size() && s.find('/', j) == std::string::npos;
    case '#':
      // Tries segments of growing length, at least one character and never across "/". For "a#/b"
      // against "axy/b", taking "x" leaves "y" where "/" is needed; taking "xy" lets the remaining
      // "/b" match. Against "a/b" the loop never starts, so an empty segment fails.
      for (size_t k = j; k < s.size() && s[k] != '/'; ++k) {
        if (Matches(p, i + 1, s, k + 1)) return true;
      }
      return false;
    default:
      return j < s.size() && s[j] == p[i] && Matches(p, i + 1, s, j + 1);
  }
}

// Every name of 1 to `maxLength` characters over a, b and "/". Two patterns of at most 4
// characters that share a name share one of at most 8: in a shortest shared name every
// character is a literal of one pattern or the only character of a symbol of one.
std::vector<std::string> AllNames(size_t maxLength) {
  std::vector<std::string> names;
  std::vector<std::string> layer = {""};
  for (size_t len = 1; len <= maxLength; ++len) {
    std::vector<std::string> next;
    for (const std::string& n : layer) {
      for (char c : {'a', 'b', '/'}) next.push_back(n + c);
    }
    // The copy has to come before the move below empties next. The empty string seeds the first
    // layer but is never added, leaving 3 + 9 + ... + 6561 = 9840 names for length 8.
    names.insert(names.end(), next.begin(), next.end());
    layer = std::move(next);
  }
  return names;
}

// Every checked pattern of up to 4 characters over a, b, "/", "#", "$", "*".
std::vector<std::string> AllCheckedPatterns() {
  // A set, because cutting maps different inputs such as "a*a" and "a*b" to the same "a*".
  std::set<std::string> out;
  std::vector<std::string> layer = {""};
  for (size_t len = 1; len <= 4; ++len) {
    std::vector<std::string> next;
    for (const std::string& n : layer) {
      for (char c : {'a', 'b', '/', '#', '$', '*'}) next.push_back(n + c);
    }
    for (const std::string& p : next) {
      try {
        // Stores the returned, cut pattern and not p, as Matches relies on nothing following "*"
        // or "$".
        out.insert(DbUserTables::UserTablePatternIsOk(p));
      } catch (const QuarnelException&) {
      }
    }
    // Refused strings stay in the layer because a longer one may be valid: "a#" and "a#/" are
    // refused, yet "a#/b" grows from them.
    layer = std::move(next);
  }
  return {out.begin(), out.end()};
}

TEST(DbUserTables, IntersectionAgreesWithBruteForceOverEveryShortPattern) {
  const std::vector<std::string> names = AllNames(8);
  const std::vector<std::string> patterns = AllCheckedPatterns();
  // One bit per name, rounded up to whole words: 9840 names need 154.
  const size_t words = (names.size() + 63) / 64;
  std::vector<std::vector<uint64_t>> matched(patterns.size(), std::vector<uint64_t>(words));
  for (size_t p = 0; p < patterns.size(); ++p) {
    for (size_t n = 0; n < names.size(); ++n) {
      // Name 70, for example, is bit 6 of word 1. The 64-bit one is needed for shifts beyond the
      // width of int.
      if (Matches(patterns[p], 0, names[n], 0)) matched[p][n / 64] |= uint64_t{1} << (n % 64);
    }
  }
  int wrong = 0;
  for (size_t a = 0; a < patterns.size() && wrong < 10; ++a) {
    // Starting at a includes each pattern paired with itself; calling the function in both orders
    // below covers the pairs left out. The limit of 10 keeps a broken matcher from flooding the
    // output.
    for (size_t b = a; b < patterns.size() && wrong < 10; ++b) {
      bool shared = false;
      // A common bit is a name that both patterns match, which is the definition of intersecting.
      for (size_t w = 0; w < words && !shared; ++w) shared = (matched[a][w] & matched[b][w]) != 0;
      const bool ab = DbUserTables::PatternsIntersect(patterns[a], patterns[b]);
      const bool ba = DbUserTables::PatternsIntersect(patterns[b], patterns[a]);
      if (ab != shared || ba != shared) {
        ++wrong;
        ADD_FAILURE() << patterns[a] << " | " << patterns[b] << ": expected " << shared << ", got "
                      << ab << " and reversed " << ba;
      }
    }
  }
}

TEST(DbUserTables, ListsIntersectWhenAnyPairDoes) {
  using L = std::vector<std::string>;
  struct Case {
    L list1;
    L list2;
    bool result;
  };
  // An empty list intersects nothing, not even "*". In the last row "Users$" rejects "Users/5",
  // but "Orders/#/x" accepts "Orders/2024/x", and one such pair is enough.
  const Case cases[] = {
      {{}, {}, false},
      {{"a"}, {}, false},
      {{}, {"*"}, false},
      {{"a"}, {"a"}, true},
      {{"a", "b"}, {"c"}, false},
      {{"c"}, {"a", "b", "c"}, true},    // second list longer
      {{"x", "y", "t*"}, {"t1"}, true},  // first list longer
      {{"tableText", "tableVector"}, {"tableVector"}, true},
      {{"mem_*"}, {"mem_"}, false},
      {{"Users$", "Orders/#/x"}, {"Users/5", "Orders/2024/x"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DbUserTables::TableNamesIntersect(c.list1, c.list2), c.result);
    EXPECT_EQ(DbUserTables::TableNamesIntersect(c.list2, c.list1), c.result);
  }
}

TEST(DbUserTables, ListContainsANameWhenAnyPatternMatchesIt) {
  using L = std::vector<std::string>;
  EXPECT_FALSE(DbUserTables::TableNamesContains(L{}, "a"));
  EXPECT_TRUE(DbUserTables::TableNamesContains(L{"b", "t*"}, "t1"));
  EXPECT_TRUE(DbUserTables::TableNamesContains(L{"t1"}, "t1"));
  // Neither pattern fits: "t1" is a different name and "$" does not take "/".
  EXPECT_FALSE(DbUserTables::TableNamesContains(L{"t1", "t$"}, "t/1"));
  EXPECT_TRUE(DbUserTables::TableNamesContains(L{"t1", "t#/1"}, "tx/1"));
}

}  // namespace
}  // namespace quarnel
