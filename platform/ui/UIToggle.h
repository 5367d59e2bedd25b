// An on/off switch; listeners hear changes only. Main thread only.
#pragma once

#include <functional>
#include <vector>

#include "platform/Component.h"

namespace host {

class UIToggle final : public Component {
 public:
  bool isOn() const { return isOn_; }
  void SetIsOn(bool value) {
    if (value == isOn_) return;
    isOn_ = value;
    auto copy = listeners_;
    for (auto& l : copy) l(value);
  }
  void SetIsOnWithoutNotify(bool value) { isOn_ = value; }
  void AddListener(std::function<void(bool)> listener) { listeners_.push_back(std::move(listener)); }

 private:
  bool isOn_ = false;
  std::vector<std::function<void(bool)>> listeners_;
};

}  // namespace host
