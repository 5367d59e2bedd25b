// A group of UI elements faded and made input-transparent together. Main thread only.
#pragma once

#include "platform/Component.h"

namespace host {

class CanvasGroup final : public Component {
 public:
  float alpha = 1;
  bool blocksRaycasts = true;
  bool interactable = true;
};

}  // namespace host
