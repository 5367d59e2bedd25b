// A dropdown of text options with a selected index. Setting the value clamps it to
// the options (0 when there are none) and notifies the listeners only when it changed.
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Component.h"

namespace host {

class UIDropdown final : public Component {
 public:
  const std::vector<std::string>& options() const { return options_; }
  void ClearOptions() { options_.clear(); }
  void AddOptions(const std::vector<std::string>& more) {
    options_.insert(options_.end(), more.begin(), more.end());
  }
  void AddOption(std::string option) { options_.push_back(std::move(option)); }

  int value() const { return value_; }
  void SetValue(int v) {
    v = Clamp(v);
    if (v == value_) return;
    value_ = v;
    auto copy = listeners_;
    for (auto& l : copy) l(v);
  }
  void SetValueWithoutNotify(int v) { value_ = Clamp(v); }
  void AddListener(std::function<void(int)> listener) { listeners_.push_back(std::move(listener)); }

 private:
  int Clamp(int v) const {
    int last = static_cast<int>(options_.size()) - 1;
    if (v > last) v = last;
    return v < 0 ? 0 : v;
  }

  std::vector<std::string> options_;
  int value_ = 0;
  std::vector<std::function<void(int)>> listeners_;
};

}  // namespace host
