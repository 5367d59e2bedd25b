// Text (UTF-8 std::string) to bytes and back in the three encodings the engine stores:
// ASCII (one byte a character), UTF-8, and UTF-16 least significant byte first. No
// byte-order mark. Nothing is rejected: what an encoding cannot hold becomes "?"
// (ASCII) or U+FFFD (UTF-8, UTF-16). Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include "quarnel/Bytes.h"

namespace quarnel::TextBytes {

enum class Encoding { Ascii, Utf8, Unicode };

// ASCII: every character above 127 (a surrogate pair counts as one) becomes 3F.
Bytes Encode(std::string_view text, Encoding encoding);
// ASCII: every byte above 127 becomes "?". UTF-16: a lone surrogate or an odd last byte
// becomes U+FFFD.
std::string Decode(ByteSpan bytes, Encoding encoding);

}  // namespace quarnel::TextBytes
