#include "unicode/Utf.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

TEST(Utf, RoundTripsAllPlanes) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  auto u16 = utf::Utf8ToUtf16(text);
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
  EXPECT_EQ(utf::Utf16ToUtf8(std::u16string{0xDC00, u'x'}), R + "x");
}

}  // namespace
}  // namespace quarnel
