/*
 * Takes the recognised text out of the endpoint's reply and turns parse errors into nullopt, so
 * malformed JSON does not reach the caller as an exception.
 */
#include "GameAsset/Scripts/Data/TranscriptionResponse.h"

#include <nlohmann/json.hpp>

namespace voice {

std::optional<TranscriptionResponse> TranscriptionResponse::Parse(std::string_view body) {
  try {
    auto json = nlohmann::ordered_json::parse(body);
    if (!json.is_object()) return std::nullopt;
    auto it = json.find("text");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return TranscriptionResponse{it->get<std::string>()};
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace voice
