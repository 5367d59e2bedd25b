/*
 * Measures text in equal cells: ForEachLine splits it at newlines and passes each line's code
 * point count to the width and height calculations.
 */
#include "platform/ui/TextMeasurer.h"

#include <algorithm>
#include <cstddef>

#include "unicode/Utf.h"

namespace host {

namespace {
// Code points of each line between newlines.
template <class F>
void ForEachLine(std::string_view text, F&& f) {
  // A trailing newline yields one more, empty line.
  for (;;) {
    size_t end = text.find('\n');
    f(utf::CodePointCount(text.substr(0, end)));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}
}  // namespace

float MonospaceTextMeasurer::PreferredWidth(std::string_view text) const {
  size_t widest = 0;
  ForEachLine(text, [&](size_t n) { widest = std::max(widest, n); });
  return static_cast<float>(widest) * cellWidth_;
}

float MonospaceTextMeasurer::PreferredHeight(std::string_view text, float width) const {
  size_t perLine = cellWidth_ > 0 ? static_cast<size_t>(std::max(width / cellWidth_, 1.0f)) : 1;
  size_t lines = 0;
  // Rounds up: 10 code points at 4 per line take 3 lines.
  ForEachLine(text, [&](size_t n) { lines += n == 0 ? 1 : (n + perLine - 1) / perLine; });
  return static_cast<float>(lines) * lineHeight_;
}

}  // namespace host
