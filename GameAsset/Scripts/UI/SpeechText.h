// Text steps of speaking a reply: cutting it into pieces at sentence punctuation,
// collecting pieces into chunks of at least 10 UTF-16 units, and the speech request's
// address with its query values percent-encoded (RFC 3986, UTF-8). Text is UTF-8;
// invalid sequences are replaced by U+FFFD first. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voice {

// Where a reply is cut: "," "." "!" "?", the full-width comma U+FF0C, the ideographic full
// stop U+3002, the full-width exclamation mark U+FF01 and question mark U+FF1F.
inline constexpr char32_t kSpeechDelimiters[8] = {U',',      U'.',      U'!',      U'?',
                                                  U'\uFF0C', U'\u3002', U'\uFF01', U'\uFF1F'};
inline constexpr int kMinSentenceLength = 10;

// The pieces between delimiters, delimiters removed. Empty pieces stay: two delimiters in
// a row give one, a delimiter at the end gives an empty last piece. No delimiter: one piece.
std::vector<std::string> SplitTextIntoParts(std::string_view text);

struct SentenceChunk {
  std::string text;              // empty: nothing to fetch
  int currentSentenceIndex = 0;  // index of the last piece taken (beyond the last when run out)
};

// The next chunk after the piece at currentSentenceIndex: the following pieces joined with
// nothing between them until the text holds at least minSentenceLength UTF-16 units or the
// pieces run out.
SentenceChunk CollectNextChunk(const std::vector<std::string>& sentences, int currentSentenceIndex,
                               int minSentenceLength = kMinSentenceLength);

// Every byte outside the unreserved set (letters, digits, "-" "." "_" "~") as "%XX".
std::string PercentEncode(std::string_view text);

// baseAddress + "/tts?text=" + encoded text + "&speaker=" + encoded voice id.
std::string TtsAddress(std::string_view baseAddress, std::string_view text,
                       std::string_view speaker);

}  // namespace voice
