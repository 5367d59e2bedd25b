// The history file: "ChatHistory/dialogue_history.json" in the data folder, one compact
// JSON object, UTF-8:
//   {"dialogue":[{"role":"user","content":"...","time":""}, ...],"timestamp":"d/M/yyyy HH:mm"}
// `dialogue` holds at most the last 50 entries, oldest first, each with its members in
// this order; `timestamp` is the local time of the write (day and month without leading
// zeros, 24-hour clock) and is not read back. The file is replaced atomically.
// Pure functions; any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "GameAsset/Scripts/Data/ChatRecords.h"

namespace voice {

struct DialogueHistoryFormat {
  static constexpr const char* kFolder = "ChatHistory";
  static constexpr const char* kFileName = "dialogue_history.json";
  static constexpr size_t kMaxEntries = 50;
  static constexpr size_t kMinEntriesToWrite = 2;

  // The file text of the last kMaxEntries of `dialogue` with the given stamp.
  static std::string Encode(const std::vector<DialogueMessageExpand>& dialogue,
                            const std::string& timestamp);
  // The entries of a file text. Throws std::runtime_error when the text is not JSON, not
  // an object, has no `dialogue` array, or an entry is not an object of texts (a missing
  // member reads as empty).
  static std::vector<DialogueMessageExpand> Decode(std::string_view text);
  // "d/M/yyyy HH:mm" of `when` in local time.
  static std::string Timestamp(std::time_t when);
};

}  // namespace voice
