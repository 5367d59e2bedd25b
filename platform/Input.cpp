/*
 * Keeps mouse button state between frames and answers touch and hit-test queries.
 */
#include "platform/Input.h"

namespace host {

void Input::SetMouseButton(int button, bool down) {
  if (!InRange(button)) return;
  // Only a change from up to down counts, and a release leaves pressed_ set, so a click within one
  // frame is still seen.
  if (down && !held_[button]) pressed_[button] = true;
  held_[button] = down;
}

Touch Input::GetTouch(int index) const {
  if (index < 0 || index >= touchCount()) return Touch{};
  return touches[static_cast<size_t>(index)];
}

std::vector<std::string> Input::RaycastAll(Vec2 position) const {
  if (!hitTest) return {};
  return hitTest(position);
}

bool Input::IsPointerOverGameObject(int fingerId) const {
  for (const Touch& t : touches) {
    if (t.fingerId == fingerId) return !RaycastAll(t.position).empty();
  }
  return false;
}

void Input::EndFrame() {
  for (bool& p : pressed_) p = false;
}

}  // namespace host
