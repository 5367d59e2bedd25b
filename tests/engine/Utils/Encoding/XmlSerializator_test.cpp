/*
 * Checks a simple list format that writes each string on its own line between string tags and
 * reads it back line by line. Nothing is escaped, so tags inside an element survive only as far as
 * the line matching allows, and an element with a line feed is lost. Tables pin these limits, and
 * the random tests stay within them or check just what holds for any text.
 */
#include "Utils/Encoding/XmlSerializator.h"

#include <gtest/gtest.h>

#include <random>

#include "support/engine/Seeds.h"

namespace quarnel {
namespace {

using List = std::vector<std::string>;

TEST(XmlSerializator, WritesOneLinePerElement) {
  EXPECT_EQ(XmlSerializator::SerializeXml({}), "");
  EXPECT_EQ(XmlSerializator::SerializeXml({"t1", "t2"}),
            "<string>t1</string>\n<string>t2</string>\n");
  EXPECT_EQ(XmlSerializator::SerializeXml({"", "a<b&c"}),
            "<string></string>\n<string>a<b&c</string>\n");  // no escaping
}

TEST(XmlSerializator, ReadsWhatTheLineMatchesGive) {
  struct Case {
    const char* what;
    std::string text;
    List expect;
  };
  // A line gives at most one element, reaching from its first opening tag to its last closing tag.
  // That is why two elements on one line come back joined.
  const Case cases[] = {
      {"empty", "", {}},
      {"two lines", "<string>t1</string>\n<string>t2</string>\n", {"t1", "t2"}},
      {"no final line feed", "<string>a</string>", {"a"}},
      {"carriage return kept", "<string>a\rb</string>\r\n<string>c</string>\n", {"a\rb", "c"}},
      {"greedy to last close of line", "<string>x</string>y</string>\n", {"x</string>y"}},
      {"two on one line join", "<string>a</string><string>b</string>\n", {"a</string><string>b"}},
      {"line feed inside is lost", "<string>a\nb</string>\n<string>c</string>\n", {"c"}},
      {"noise around", "junk<string>k</string>tail\nmore\n", {"k"}},
      {"open without close", "<string>abc\n<string>d</string>\n", {"d"}},
      {"unicode", "<string>\xC3\xA9t\xC3\xA9</string>\n", {"\xC3\xA9t\xC3\xA9"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XmlSerializator::DeserializeXml(c.text), c.expect) << c.what;
}

TEST(XmlSerializator, RoundTripsListsWithoutLineFeeds) {
  for (uint64_t seed : test::Seeds(3)) {
    test::PrintSeed("journal list", seed);
    std::mt19937_64 rng(seed);
    // Holds the characters of the tags themselves, to provoke near misses, but no line feed, since
    // such an element wouldn't read back.
    const std::string alphabet = "ab<>/\r\t string";
    List list(rng() % 20);
    for (auto& s : list)
      for (size_t n = rng() % 12; n > 0; --n) s.push_back(alphabet[rng() % alphabet.size()]);
    // "</string>" inside an element would be the greedy end of its line: drop such cases.
    std::erase_if(list, [](const std::string& s) { return s.find("</string>") != s.npos; });
    // Empty elements and an empty list can both come up and must survive as well.
    EXPECT_EQ(XmlSerializator::DeserializeXml(XmlSerializator::SerializeXml(list)), list);
  }
}

TEST(XmlSerializator, RandomTextReadsWithoutFailing) {
  for (uint64_t seed : test::Seeds(2)) {
    test::PrintSeed("journal list noise", seed);
    std::mt19937_64 rng(seed);
    const char* pieces[] = {"<string>", "</string>", "\n", "\r", "x", "<", "/", ">", "string"};
    for (int round = 0; round < 500; ++round) {
      std::string text;
      // Joins up to 29 pieces, so tags turn up whole, broken or out of order.
      for (size_t n = rng() % 30; n > 0; --n) text += pieces[rng() % 9];
      for (const auto& element : XmlSerializator::DeserializeXml(text)) {
        // Two things hold for any input: no element spans a line feed, and each one stands in the
        // text between an opening and a closing tag.
        EXPECT_EQ(element.find('\n'), std::string::npos) << text;
        EXPECT_NE(text.find("<string>" + element + "</string>"), std::string::npos) << text;
      }
    }
  }
}

TEST(XmlSerializator, ReadsMultiMegabyteElements) {
  // A backtracking regex engine overflows its stack on such a line.
  std::string big(4 << 20, 'q');
  // A carriage return inside the element must not end it; the line feed is what separates lines.
  big[1000] = '\r';
  // The short second element shows that reading goes on correctly after the 4 MiB one.
  List list{big, "x"};
  EXPECT_EQ(XmlSerializator::DeserializeXml(XmlSerializator::SerializeXml(list)), list);
}

}  // namespace
}  // namespace quarnel
