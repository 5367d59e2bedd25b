// Text as the terminal may show it. Backend and user text can hold anything; before it is
// drawn, invalid UTF-8 is replaced (U+FFFD), tabs become a blank, and control characters
// (C0, DEL, C1) and the bidirectional overrides and isolates, which could reorder what
// the screen shows, are removed; line breaks split lines. Widths are terminal columns
// (wide characters count two, combining marks none). Pure; any thread, after the
// process locale is set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voiceterm {

// The text on one line: line breaks become blanks.
std::string StripControl(std::string_view text);

// The text's lines (at "\n", "\r\n" or "\r"), each stripped.
std::vector<std::string> DisplayLines(std::string_view text);

// Columns the stripped text takes.
int DisplayWidth(std::string_view text);

// The stripped text broken into rows of at most `width` columns, at blanks where one
// lies in the row, else inside the word; an empty text is one empty row.
std::vector<std::string> Wrap(std::string_view text, int width);

// The first `columns` columns of a stripped text.
std::string Clip(std::string_view text, int columns);

// The first `count` code points of a UTF-8 text (what a reveal effect shows).
std::string FirstCodePoints(std::string_view text, size_t count);
size_t CodePointCount(std::string_view text);

}  // namespace voiceterm
