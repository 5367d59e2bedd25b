// The recognition task shared by hands-free capture and push-to-talk: the recording
// "/Audio/test.wav" of the data folder is posted unchanged ("Content-Type" "audio/wav",
// 30 s) and the recognised text, or the failure, goes to the chat pipeline. A reply that
// is not a JSON object with a string `text` is a failed request. The running request is
// kept in the caller's slot so that the caller can abort it (it then takes the failure
// path) or drop it. Main thread only; runs as a child task of its component.
#pragma once

#include <memory>
#include <string>

#include "GameAsset/Scripts/UI/UIChat.h"
#include "platform/Host.h"
#include "platform/Http.h"
#include "platform/Task.h"

namespace voice {

class RecognitionRequest {
 public:
  static constexpr const char* kFileName = "/Audio/test.wav";
  static constexpr double kTimeoutSeconds = 30;
  // The failure texts of our own (the HTTP client's texts cover the rest).
  static constexpr const char* kInvalidReplyText = "The recognition reply could not be read";
  static constexpr const char* kNoClientText = "No network client";

  // Base address followed by the path, without doubling the slash between them.
  static std::string Url(const std::string& baseUrl, const std::string& path);

  // Reads dataFolder + fileName, posts it to `url` and hands the result to the chat
  // (its object activated first; null: the result is only logged). `slot` holds the
  // request while it runs; the owner of the task owns the slot. With `logReply` the
  // reply body of a successful request is logged first.
  static host::Task Run(host::Host* host, std::string url, std::string fileName,
                        std::shared_ptr<host::WebRequest>* slot, UIChat* chat, bool logReply);
};

}  // namespace voice
