/*
 * Cleans, measures and cuts UTF-8 text for a terminal. DisplayLines and Wrap strip their text
 * themselves; DisplayWidth and Clip measure it as given, so they expect stripped text.
 * CodePointCount and FirstCodePoints share one rule for where a character starts, which lets a
 * count from the first be used as a limit for the second.
 */
#include "tools/voice_terminal/TerminalText.h"

#include <cwchar>

#include "unicode/Utf.h"

namespace voiceterm {

namespace {

// Tab and line breaks fall in the first range too, so StripControl has to turn them into blanks
// before it asks here.
bool Removed(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  if (c >= 0x202A && c <= 0x202E) return true;       // embeddings and overrides
  if (c >= 0x2066 && c <= 0x2069) return true;       // isolates
  return c == 0x200E || c == 0x200F || c == 0x061C;  // direction marks
}

int Columns(char32_t c) {
  int w = ::wcwidth(static_cast<wchar_t>(c));
  return w < 0 ? 1 : w;  // unknown to the locale: one cell, never a gap
}

void AppendUtf8(std::string& out, char32_t c) {
  out += utf::Utf32ToUtf8(std::u32string_view(&c, 1));
}

// Code points of a text, invalid sequences replaced first.
std::u32string Points(std::string_view text) { return utf::Utf8ToUtf32(text); }

}  // namespace

std::string StripControl(std::string_view text) {
  std::u32string points = Points(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : points) {
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    } else if (!Removed(c)) {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::vector<std::string> DisplayLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Running one step past the end emits the last line: "a\r\nb" gives "a" and "b", "a\n" gives "a"
  // and an empty line.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      lines.push_back(StripControl(text.substr(start, i - start)));
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

int DisplayWidth(std::string_view text) {
  int w = 0;
  for (char32_t c : Points(text)) w += Columns(c);
  return w;
}

// With width 7, "hello big world" first fits "hello b", goes back to the blank at index 5 and
// gives the rows "hello", "big" and "world".
std::vector<std::string> Wrap(std::string_view text, int width) {
  if (width < 1) width = 1;
  std::u32string points = Points(StripControl(text));
  std::vector<std::string> rows;
  size_t at = 0;
  while (at < points.size()) {
    // The longest run from `at` that fits.
    int used = 0;
    size_t end = at;
    while (end < points.size() && used + Columns(points[end]) <= width)
      used += Columns(points[end++]);
    // Without this the loop would never end on a two-column character at width 1.
    if (end == at) end = at + 1;  // a character wider than the row still moves on
    if (end < points.size()) {
      // The search includes the character just after the row, so a word that fills the row exactly
      // is not pushed down. A blank at `at` itself is ignored, as it would give an empty row.
      size_t blank = points.find_last_of(U' ', end);
      if (blank != std::u32string::npos && blank > at && blank < end + 1) end = blank;
    }
    std::string row;
    for (size_t i = at; i < end; ++i) AppendUtf8(row, points[i]);
    rows.push_back(row);
    at = end;
    while (at < points.size() && points[at] == U' ') ++at;  // the break's blanks
  }
  if (rows.empty()) rows.emplace_back();
  return rows;
}

// A wide character that would straddle the limit is dropped whole, while a combining mark of width
// 0 still joins a full row.
std::string Clip(std::string_view text, int columns) {
  std::string out;
  int used = 0;
  for (char32_t c : Points(text)) {
    int w = Columns(c);
    if (used + w > columns) break;
    used += w;
    AppendUtf8(out, c);
  }
  return out;
}

size_t CodePointCount(std::string_view text) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character; the others start one.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string FirstCodePoints(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts before the first byte of the next character, so the last one kept is complete. A
      // count beyond the text returns all of it.
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

}  // namespace voiceterm
