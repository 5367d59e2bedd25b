// The animator of a character or a UI element, reduced to what the app drives:
// named bools, triggers, and the tag of the current state. Which state (tag) a
// trigger leads to is authoring data given with SetTriggerStateTag. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/Component.h"

namespace host {

class Animator final : public Component {
 public:
  void SetBool(const std::string& name, bool value) { bools_[name] = value; }
  bool GetBool(const std::string& name) const {
    auto it = bools_.find(name);
    return it != bools_.end() && it->second;
  }
  // Fires a trigger: the state moves to the trigger's tagged state, if one is given.
  void SetTrigger(const std::string& name) {
    fired_.push_back(name);
    if (auto it = tags_.find(name); it != tags_.end()) stateTag_ = it->second;
  }
  void ResetTrigger(const std::string& name) { (void)name; }
  void SetTriggerStateTag(const std::string& trigger, std::string tag) {
    tags_[trigger] = std::move(tag);
  }
  const std::string& CurrentStateTag() const { return stateTag_; }
  bool IsCurrentStateTag(const std::string& tag) const { return stateTag_ == tag; }
  // Every trigger fired so far, in order.
  const std::vector<std::string>& FiredTriggers() const { return fired_; }

 private:
  std::map<std::string, bool> bools_;
  std::map<std::string, std::string> tags_;
  std::vector<std::string> fired_;
  std::string stateTag_;
};

}  // namespace host
