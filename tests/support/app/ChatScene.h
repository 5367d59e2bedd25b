// The chat screen as a scene builds it, for tests: the chat component with its reply
// text and reveal effect, waiting indicator, input line, send button, a character
// animator, and a capture machine that records the states written into it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Manager/CaptureControl.h"
#include "GameAsset/Scripts/Manager/ChatMemory.h"
#include "GameAsset/Scripts/UI/UIChat.h"
#include "platform/Host.h"
#include "platform/ScopeGuard.h"

namespace qvtest {

class FakeCapture final : public voice::ICaptureControl {
 public:
  voice::RepeatStates currentState() const override { return state_; }
  void SetCurrentState(voice::RepeatStates s) override {
    state_ = s;
    written.push_back(s);
  }
  std::vector<voice::RepeatStates> written;

 private:
  voice::RepeatStates state_ = voice::RepeatStates::Pause;
};

struct ChatScene {
  explicit ChatScene(host::Host& host);

  host::GameObject* root;
  voice::UIChat* chat;
  host::UIText* text;
  host::TextReveal* reveal;
  host::GameObject* waiting;
  host::UIInputField* input;
  host::UIButton* send;
  host::Animator* animator;
  FakeCapture* capture;
};

// A memory manager for tests: counts inserts and answers searches as told; a search
// may be held open until released. It publishes itself while it lives.
class FakeMemory final : public voice::IChatMemory {
 public:
  FakeMemory() { Instance = this; }
  ~FakeMemory() override { Instance = nullptr; }

  void Insert(std::string role, std::string text) override {
    inserts.push_back(role + ":" + text);
  }
  host::Task SearchVectors(std::string text, int count,
                           std::function<void(std::vector<voice::MemoryItem>&)> callback) override;

  std::vector<std::string> inserts;
  std::vector<std::string> searches;
  bool found = true;           // false: end without calling back
  bool hold = false;           // wait until released
  bool busy = false;           // a search is running
  std::vector<voice::MemoryItem> results;
};

}  // namespace qvtest
