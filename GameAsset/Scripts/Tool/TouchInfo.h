// What the camera orbit remembers of a tracked finger: where it was and its last phase.
#pragma once

#include "platform/GameObject.h"
#include "platform/Input.h"

namespace voice {

struct TouchInfo {
  host::Vec2 position;
  host::TouchPhase phase = host::TouchPhase::Began;
};

}  // namespace voice
