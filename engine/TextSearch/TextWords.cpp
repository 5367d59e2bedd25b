#include "TextSearch/TextWords.h"

#include "unicode/Utf.h"

namespace quarnel::TextWords {

namespace {

constexpr char16_t kBlank = u' ';

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Even code points of [first, last] are capitals whose small letter follows them.
bool EvenPair(char32_t c, char32_t first, char32_t last) {
  return c >= first && c <= last && (c % 2) == 0;
}
bool OddPair(char32_t c, char32_t first, char32_t last) {
  return c >= first && c <= last && (c % 2) == 1;
}

// Splits at blanks, dropping empty pieces.
std::vector<std::u16string_view> SplitAtBlanks(std::u16string_view text) {
  std::vector<std::u16string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(kBlank, start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Adds the piece and each of its suffixes at least `minLen` units long; a suffix starts
// on a character, never on the second half of a surrogate pair.
void AddWithSuffixes(std::u16string_view piece, size_t minLen, std::set<std::string>& out) {
  if (piece.size() < minLen) return;
  const std::u16string lower = LowerCase(piece);
  for (size_t start = 0; lower.size() - start >= minLen; ++start) {
    if (start > 0 && IsLowSurrogate(lower[start]) && IsHighSurrogate(lower[start - 1])) continue;
    out.insert(utf::Utf16ToUtf8(std::u16string_view(lower).substr(start)));
  }
}

}  // namespace

char32_t LowerCase(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE) return c == 0xD7 ? c : c + 32;
  if (c < 0x100) return c;
  if (c < 0x180) {  // Latin Extended-A
    if (c == 0x130) return U'i';
    if (c == 0x178) return 0xFF;
    if (EvenPair(c, 0x100, 0x12F) || EvenPair(c, 0x132, 0x137) || OddPair(c, 0x139, 0x148) ||
        EvenPair(c, 0x14A, 0x177) || OddPair(c, 0x179, 0x17E))
      return c + 1;
    return c;
  }
  if (c >= 0x370 && c < 0x400) {  // Greek
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 32;
    return c;
  }
  if (c >= 0x400 && c < 0x530) {  // Cyrillic and its supplement
    if (c <= 0x40F) return c + 80;
    if (c <= 0x42F) return c + 32;
    if (c == 0x4C0) return 0x4CF;
    if (EvenPair(c, 0x460, 0x481) || EvenPair(c, 0x48A, 0x4BF) || OddPair(c, 0x4C1, 0x4CE) ||
        EvenPair(c, 0x4D0, 0x52F))
      return c + 1;
    return c;
  }
  if (c >= 0x531 && c <= 0x556) return c + 48;  // Armenian
  if (c >= 0x1E00 && c <= 0x1EFF) {             // Latin Extended Additional
    if (c == 0x1E9E) return 0xDF;
    if (EvenPair(c, 0x1E00, 0x1E95) || EvenPair(c, 0x1EA0, 0x1EFF)) return c + 1;
    return c;
  }
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;  // fullwidth Latin
  return c;
}

std::u16string LowerCase(std::u16string_view text) {
  // Every mapped letter lies in the basic plane and maps into it, so a unit-wise mapping
  // that leaves surrogates alone is the code-point mapping.
  std::u16string out(text);
  for (auto& u : out) {
    if (!IsHighSurrogate(u) && !IsLowSurrogate(u))
      u = static_cast<char16_t>(LowerCase(char32_t{u}));
  }
  return out;
}

std::string LowerCase(std::string_view utf8) {
  return utf::Utf16ToUtf8(LowerCase(utf::Utf8ToUtf16(utf8)));
}

size_t Length(std::string_view utf8) { return utf::Utf16Length(utf8); }

std::set<std::string> GetWordsDefinitionFromText(std::string_view containsWords,
                                                 std::string_view fullMatchWords,
                                                 int containsMinimalLength, int maxWordSize) {
  std::set<std::string> out;
  if (containsWords.empty() && fullMatchWords.empty()) return out;
  const size_t minLen = containsMinimalLength <= 2 ? 3 : static_cast<size_t>(containsMinimalLength);

  const std::u16string full = utf::Utf8ToUtf16(fullMatchWords);
  for (auto piece : SplitAtBlanks(full)) {
    if (piece.size() >= minLen) out.insert(utf::Utf16ToUtf8(LowerCase(piece)));
  }

  // A size of 0 or less sets no cap on a piece.
  const size_t maxSize = maxWordSize > 0 ? static_cast<size_t>(maxWordSize) : SIZE_MAX;
  const std::u16string text = utf::Utf8ToUtf16(containsWords);
  std::u16string piece;
  auto endPiece = [&] {
    AddWithSuffixes(piece, minLen, out);
    piece.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u == kBlank) {
      endPiece();
      continue;
    }
    const bool pair = IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]);
    if (pair) {
      // A pair that would not fit whole starts the next piece.
      if (!piece.empty() && piece.size() + 2 > maxSize) endPiece();
      piece += u;
      piece += text[++i];
    } else {
      piece += u;
    }
    if (piece.size() >= maxSize) endPiece();
  }
  endPiece();
  return out;
}

std::vector<std::string> QueryTextPieces(std::string_view text) {
  std::vector<std::string> out;
  const std::u16string t = utf::Utf8ToUtf16(text);
  for (auto piece : SplitAtBlanks(t)) {
    if (piece.size() > 2) out.push_back(utf::Utf16ToUtf8(piece));
  }
  return out;
}

}  // namespace quarnel::TextWords
