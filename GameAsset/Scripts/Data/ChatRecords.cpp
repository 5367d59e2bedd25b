/*
 * Writes the message list as the chat request's body and takes the reply text out of the answer's
 * body.
 */
#include "GameAsset/Scripts/Data/ChatRecords.h"

#include <nlohmann/json.hpp>

namespace voice {

std::string SerializeChatRequest(const std::vector<Dialogue>& messages) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& m : messages) {
    nlohmann::ordered_json o;
    o["role"] = m.role;
    o["content"] = m.content;
    array.push_back(std::move(o));
  }
  // Indent -1 gives one compact line. The replace handler is needed because the default one throws
  // on invalid UTF-8.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ReplyData> ReplyData::Parse(std::string_view body) {
  try {
    auto j = nlohmann::json::parse(body);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("reply");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return ReplyData{it->get<std::string>()};
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace voice
