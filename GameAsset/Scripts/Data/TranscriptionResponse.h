// The recognition endpoint's reply: a JSON object whose `text` member is the recognised
// text. A body that is not JSON, not an object, or lacks a string `text` is a failed
// request. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voice {

struct TranscriptionResponse {
  std::string text;

  static std::optional<TranscriptionResponse> Parse(std::string_view body);
};

}  // namespace voice
