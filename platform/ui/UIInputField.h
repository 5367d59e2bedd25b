// A one-line text input. The front-end writes what the user types; the app reads it.
// Main thread only.
#pragma once

#include <string>

#include "platform/Component.h"

namespace host {

class UIInputField final : public Component {
 public:
  const std::string& text() const { return text_; }
  void SetText(std::string value) { text_ = std::move(value); }
  bool interactable() const { return interactable_; }
  void SetInteractable(bool value) { interactable_ = value; }

 private:
  std::string text_;
  bool interactable_ = true;
};

}  // namespace host
