// Records shared with the chat memory. Plain values; any thread.
#pragma once

#include <string>

namespace voice {

// One stored memory: `Role` is "user" for all that the app writes, `Date` the local
// time of storing as "yyyyMMdd_HHmmss" (so text order is time order).
struct MemoryItem {
  std::string Role;
  std::string Content;
  std::string Date;
  friend bool operator==(const MemoryItem&, const MemoryItem&) = default;
};

// Kept for its name; it has no members.
class SerializableTypes {};

}  // namespace voice
