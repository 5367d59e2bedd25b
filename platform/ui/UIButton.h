// A button. Click() (from a front-end or a test) notifies the listeners when the
// button is interactable and its object is active. Main thread only.
#pragma once

#include <functional>
#include <vector>

#include "platform/Component.h"

namespace host {

class UIButton final : public Component {
 public:
  bool interactable() const { return interactable_; }
  void SetInteractable(bool value) { interactable_ = value; }
  void AddListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
  // Returns whether the click was taken.
  bool Click() {
    if (!interactable_ || !isActiveAndEnabled()) return false;
    auto copy = listeners_;
    for (auto& l : copy) l();
    return true;
  }

 private:
  bool interactable_ = true;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace host
