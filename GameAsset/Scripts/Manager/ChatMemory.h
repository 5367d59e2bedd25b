// What the chat pipeline needs of the long-term chat memory. The memory manager
// (VectorDBManager) implements it and publishes itself in Instance while it lives; with
// no manager the pipeline neither stores nor recalls. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Data/SerializableTypes.h"
#include "platform/Task.h"

namespace voice {

class IChatMemory {
 public:
  // The single live memory manager, or null.
  static IChatMemory* Instance;

  virtual ~IChatMemory() = default;
  // Stores the utterance later (embedding, then one transaction on a worker); returns at
  // once and is dropped while an earlier insert still runs. Reports nothing.
  virtual void Insert(std::string role, std::string text) = 0;
  // A task the caller awaits: calls `callback` exactly once with the recalled memories,
  // or ends without calling it when a search is still running or no embedding arrived.
  // The list belongs to the manager; the callback may reorder it but must not keep it.
  virtual host::Task SearchVectors(std::string text, int count,
                                   std::function<void(std::vector<MemoryItem>&)> callback) = 0;
};

}  // namespace voice
