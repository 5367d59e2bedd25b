// UTF-8 <-> UTF-16 transcoding: the one UTF-8 reader of the engine and the app.
// Invalid input is replaced by U+FFFD, never rejected: in UTF-8 one U+FFFD for each
// maximal ill-formed subpart (a lead byte with the continuation bytes that still fit a
// well-formed sequence; any other stray byte alone), as the Unicode standard recommends
// and browsers do; in UTF-16 one for each lone surrogate. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace utf {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Well-formed UTF-8 with every invalid sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view utf8);
// Code points, and back (a surrogate or a value above U+10FFFF becomes U+FFFD).
std::u32string Utf8ToUtf32(std::string_view utf8);
std::string Utf32ToUtf8(std::u32string_view utf32);
// Number of UTF-16 code units the text needs.
size_t Utf16Length(std::string_view utf8);
// Number of code points the text reads as (each replaced subpart counts as one).
size_t CodePointCount(std::string_view utf8);

}  // namespace utf
