/*
 * Prepares reply text for speech requests: it is split at delimiters, regrouped into chunks long
 * enough to speak, and each chunk can be put into a request address. The functions keep no state
 * between calls; the position in the sentence list travels through the returned index.
 */
#include "GameAsset/Scripts/UI/SpeechText.h"

#include "unicode/Utf.h"

namespace voice {

namespace {

// The UTF-8 form of each delimiter. In well-formed UTF-8 a match always starts at a
// character boundary, so a byte search finds exactly the delimiter characters.
std::vector<std::string> DelimiterBytes() {
  std::vector<std::string> out;
  for (char32_t c : kSpeechDelimiters) {
    // One UTF-16 unit per delimiter, so each must lie below U+10000.
    std::u16string one(1, static_cast<char16_t>(c));
    out.push_back(utf::Utf16ToUtf8(one));
  }
  return out;
}

}  // namespace

// Delimiters are dropped but empty pieces are kept: with d as a delimiter, "AddBd" gives "A", "",
// "B", "". Empty text gives one empty piece.
std::vector<std::string> SplitTextIntoParts(std::string_view text) {
  static const std::vector<std::string> delimiters = DelimiterBytes();
  std::string clean = utf::SanitizeUtf8(text);
  std::vector<std::string> pieces;
  std::string current;
  size_t i = 0;
  while (i < clean.size()) {
    size_t matched = 0;
    for (const auto& d : delimiters) {
      if (clean.compare(i, d.size(), d) == 0) {
        matched = d.size();
        break;
      }
    }
    if (matched) {
      pieces.push_back(std::move(current));
      current.clear();
      i += matched;
    } else {
      current += clean[i++];
    }
  }
  pieces.push_back(std::move(current));
  return pieces;
}

// Takes the index of the last sentence already used, -1 at the start. For "Hi", "there", "friend"
// and a minimum of 5, the first call returns "Hithere" with index 1, the next "friend" with index
// 2. Running out of sentences returns the short rest with the index equal to the count.
SentenceChunk CollectNextChunk(const std::vector<std::string>& sentences, int currentSentenceIndex,
                               int minSentenceLength) {
  SentenceChunk chunk;
  int index = currentSentenceIndex + 1;
  int count = static_cast<int>(sentences.size());
  if (index < 0) index = 0;
  if (index >= count) {
    chunk.currentSentenceIndex = index;
    return chunk;
  }
  for (;;) {
    chunk.text += sentences[static_cast<size_t>(index)];
    if (utf::Utf16Length(chunk.text) >= static_cast<size_t>(minSentenceLength)) break;
    ++index;
    if (index >= count) break;
  }
  chunk.currentSentenceIndex = index;
  return chunk;
}

std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string clean = utf::SanitizeUtf8(text);
  std::string out;
  out.reserve(clean.size());
  // Unsigned, so that bytes from 0x80 up give valid table indexes: 0xC3 becomes %C3.
  for (unsigned char c : clean) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The base address is used as given and must not end in a slash.
std::string TtsAddress(std::string_view baseAddress, std::string_view text,
                       std::string_view speaker) {
  std::string out(baseAddress);
  out += "/tts?text=";
  out += PercentEncode(text);
  out += "&speaker=";
  out += PercentEncode(speaker);
  return out;
}

}  // namespace voice
