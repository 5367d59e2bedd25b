// The rectangle of a UI element: its position relative to its anchor and its size, in
// canvas units (the y axis points up). Main thread only.
#pragma once

#include "platform/Component.h"
#include "platform/GameObject.h"

namespace host {

class RectTransform final : public Component {
 public:
  Vec2 anchoredPosition;
  Vec2 size;
};

}  // namespace host
