/*
 * Converts the dialogue to the text of the history file and back. Encode cuts a long dialogue to
 * its newest entries, so decoding gives back the tail only.
 */
#include "GameAsset/Scripts/Data/DialogueHistoryFormat.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace voice {

using Json = nlohmann::ordered_json;

std::string DialogueHistoryFormat::Encode(const std::vector<DialogueMessageExpand>& dialogue,
                                          const std::string& timestamp) {
  // With 53 entries first is 3, so entries 3 to 52 are written. The comparison keeps the unsigned
  // subtraction from wrapping when the dialogue is shorter.
  size_t first = dialogue.size() > kMaxEntries ? dialogue.size() - kMaxEntries : 0;
  Json entries = Json::array();
  for (size_t i = first; i < dialogue.size(); ++i) {
    Json e;
    e["role"] = dialogue[i].role;
    e["content"] = dialogue[i].content;
    e["time"] = dialogue[i].time;
    entries.push_back(std::move(e));
  }
  Json root;
  root["dialogue"] = std::move(entries);
  root["timestamp"] = timestamp;
  return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<DialogueMessageExpand> DialogueHistoryFormat::Decode(std::string_view text) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("not JSON: ") + e.what());
  }
  if (!root.is_object()) throw std::runtime_error("not an object");
  auto d = root.find("dialogue");
  if (d == root.end() || !d->is_array()) throw std::runtime_error("no dialogue array");
  std::vector<DialogueMessageExpand> out;
  out.reserve(d->size());
  auto member = [](const Json& e, const char* name) {
    auto it = e.find(name);
    // Null reads as empty, like a missing member. Another type fails the whole decode, so the
    // caller gets no partial list.
    if (it == e.end() || it->is_null()) return std::string();
    if (!it->is_string()) throw std::runtime_error(std::string("entry member ") + name + " is not text");
    return it->get<std::string>();
  };
  for (const auto& e : *d) {
    if (!e.is_object()) throw std::runtime_error("entry is not an object");
    out.push_back(DialogueMessageExpand{member(e, "role"), member(e, "content"), member(e, "time")});
  }
  return out;
}

std::string DialogueHistoryFormat::Timestamp(std::time_t when) {
  std::tm tm{};
  // Fills the local tm, where localtime would use a static one shared by all threads.
  localtime_r(&when, &tm);
  char buf[64];
  // tm_mon counts from 0 and tm_year from 1900: 2 and 125 print as 3 and 2025, giving "7/3/2025
  // 09:05".
  std::snprintf(buf, sizeof buf, "%d/%d/%d %02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  return buf;
}

}  // namespace voice
