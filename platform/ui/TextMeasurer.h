// How much room a text takes when drawn: its preferred width on one line and its height
// when wrapped at a given width. The terminal's measurer counts character cells (one
// per code point, newlines break lines) and scales them to canvas units. Pure; any
// thread.
#pragma once

#include <string_view>

namespace host {

class ITextMeasurer {
 public:
  virtual ~ITextMeasurer() = default;
  virtual float PreferredWidth(std::string_view text) const = 0;
  virtual float PreferredHeight(std::string_view text, float width) const = 0;
};

class MonospaceTextMeasurer final : public ITextMeasurer {
 public:
  MonospaceTextMeasurer(float cellWidth, float lineHeight)
      : cellWidth_(cellWidth), lineHeight_(lineHeight) {}
  // The widest line.
  float PreferredWidth(std::string_view text) const override;
  // Lines after breaking at newlines and wrapping at `width` (at least one cell a line);
  // an empty text is one line.
  float PreferredHeight(std::string_view text, float width) const override;

 private:
  float cellWidth_;
  float lineHeight_;
};

}  // namespace host
