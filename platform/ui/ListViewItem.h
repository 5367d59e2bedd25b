// An item of a recycling list view. The item tells the list when its size changed, so
// the list lays its items out again. Main thread only.
#pragma once

#include <functional>

#include "platform/Component.h"

namespace host {

class ListViewItem final : public Component {
 public:
  void OnItemSizeChanged() {
    ++sizeChanges_;
    if (sizeChanged) sizeChanged();
  }
  int sizeChanges() const { return sizeChanges_; }
  std::function<void()> sizeChanged;  // the list's layout, when it listens

 private:
  int sizeChanges_ = 0;
};

}  // namespace host
