// The shared shape of the text wrappers DbUTF8, DbAscii and DbUnicode: one text that may
// be null, stored in the wrapper's encoding without a byte-order mark. Nothing is rejected
// (see TextBytes). Plain mutable values: one thread at a time per object.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "quarnel/BytesProcessing.h"
#include "quarnel/TextBytes.h"

namespace quarnel {

template <TextBytes::Encoding E>
class DbText {
 public:
  DbText(std::nullopt_t) {}                                            // NOLINT: a null text
  DbText(std::optional<std::string> text) : _text(std::move(text)) {}  // NOLINT
  DbText(std::string text) : _text(std::move(text)) {}                 // NOLINT
  DbText(const char* text)
      : _text(text ? std::optional<std::string>(text) : std::nullopt) {}  // NOLINT
  // From stored bytes: null gives a null text.
  explicit DbText(NByteSpan btText) {
    if (!btText.IsNull()) _text = TextBytes::Decode(btText.Span(), E);
  }

  // Null when the text is null.
  NBytes GetBytes() const {
    if (!_text) return std::nullopt;
    return TextBytes::Encode(*_text, E);
  }

  // Reads and writes the text.
  std::optional<std::string>& Get() { return _text; }
  const std::optional<std::string>& Get() const { return _text; }
  // The text; empty for null.
  std::string ToString() const { return _text.value_or(std::string()); }

 private:
  std::optional<std::string> _text;
};

}  // namespace quarnel
