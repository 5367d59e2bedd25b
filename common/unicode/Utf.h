// UTF-8 <-> UTF-16 transcoding. Invalid input (bad sequences, lone surrogates,
// overlong forms) is replaced by U+FFFD, never rejected. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace utf {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Well-formed UTF-8 with every invalid sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view utf8);
// Number of UTF-16 code units the text needs.
size_t Utf16Length(std::string_view utf8);

}  // namespace utf
