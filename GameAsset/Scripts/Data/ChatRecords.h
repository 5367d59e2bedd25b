// The records of the chat pipeline: a dialogue entry (kept in the dialogue and in the
// history file), a message of the chat request, and the chat endpoint's reply.
// Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voice {

// One dialogue entry; `time` is never set and stays empty.
struct DialogueMessageExpand {
  std::string role;  // "user" or "assistant"
  std::string content;
  std::string time;
  friend bool operator==(const DialogueMessageExpand&, const DialogueMessageExpand&) = default;
};

// One message of the chat request.
struct Dialogue {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

// The chat request body: a JSON array of {"role", "content"} objects in this order,
// UTF-8, invalid sequences replaced.
std::string SerializeChatRequest(const std::vector<Dialogue>& messages);

// The chat endpoint's reply: a JSON object whose `reply` member is the reply text.
struct ReplyData {
  std::string reply;
  // Nothing when the body is not JSON, not an object, or has no string `reply`.
  static std::optional<ReplyData> Parse(std::string_view body);
};

// The message list the app once sent as one object; no operation uses it.
struct DialogueMessage {
  std::string userid;
  std::string personality = "AI Value";
  std::vector<Dialogue> messages;
};

}  // namespace voice
