// The pointer input of one frame: the mouse (the desktop path) and up to ten touches
// (the device path), and the event system's test of what interface elements lie under a
// screen position. A front-end or a test writes it before the frame runs; components
// read it during the frame. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/GameObject.h"

namespace host {

enum class TouchPhase : int32_t { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Canceled = 4 };

struct Touch {
  int fingerId = 0;
  Vec2 position;
  Vec2 deltaPosition;  // movement since the previous frame
  TouchPhase phase = TouchPhase::Began;
};

class Input {
 public:
  static constexpr int kMouseButtons = 3;

  // True: the pointer is the mouse (a desktop build); false: the touches (a phone).
  bool mousePath = true;

  Vec3 mousePosition;
  // Pressed during this frame / held down in this frame.
  bool GetMouseButtonDown(int button) const { return InRange(button) && pressed_[button]; }
  bool GetMouseButton(int button) const { return InRange(button) && held_[button]; }
  // Presses or releases a button; a press is also "down" until EndFrame.
  void SetMouseButton(int button, bool down);

  std::vector<Touch> touches;
  int touchCount() const { return static_cast<int>(touches.size()); }
  // The touch at `index`; a default touch when there is none at that index.
  Touch GetTouch(int index) const;

  // The event system: names of the interface elements under a screen position, topmost
  // first. Without a hit test nothing is ever hit.
  std::function<std::vector<std::string>(Vec2 position)> hitTest;
  std::vector<std::string> RaycastAll(Vec2 position) const;
  // Whether the touch of `fingerId` lies over an interface element.
  bool IsPointerOverGameObject(int fingerId) const;

  // After a frame: presses stop counting as "down".
  void EndFrame();

 private:
  static bool InRange(int button) { return button >= 0 && button < kMouseButtons; }
  bool pressed_[kMouseButtons] = {};
  bool held_[kMouseButtons] = {};
};

}  // namespace host
