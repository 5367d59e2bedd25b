/*
 * Turns pointer movement into changes of the camera's two axis values. Each Update takes either
 * the mouse or the touch path, and both end in TouchMove, which works out the delta, scales it and
 * applies it. The touch path keeps up to two finger ids between frames, with -1 for a free slot,
 * and Release frees them.
 */
#include "GameAsset/Scripts/Tool/RotateCamera.h"

#include <algorithm>

#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "platform/Host.h"

namespace voice {

void RotateCamera::Update() {
  const host::Input* input = host().input();
  if (input == nullptr) return;
  if (input->mousePath) {
    MousePath(*input);
  } else {
    DevicePath(*input);
  }
}

void RotateCamera::MousePath(const host::Input& input) {
  if (SettingsKeys::IsPointerOverUi(host())) return;
  // On the press frame both calls run: TouchBegin stores the current position first, so the delta
  // is zero and the camera does not jump from where the last drag ended.
  if (input.GetMouseButtonDown(0)) TouchBegin();
  if (input.GetMouseButton(0)) TouchMove(0);
}

void RotateCamera::DevicePath(const host::Input& input) {
  int count = std::min(input.touchCount(), kMaxTouches);
  for (int i = 0; i < count; ++i) {
    host::Touch touch = input.GetTouch(i);
    if (!IsCanTouch(touch)) {
      Release(touch);
      continue;
    }
    switch (touch.phase) {
      case host::TouchPhase::Began:
      case host::TouchPhase::Stationary:
        break;
      case host::TouchPhase::Moved: {
        bool tracked = touch.fingerId == moveTouchFingerId || touch.fingerId == moveTouchFingerId2;
        // Tested before the ids below are updated, so the frame that first tracks a finger moves
        // nothing. The phase checked is that of the first slot, for the second finger too.
        if (lastMoveTouch.phase == host::TouchPhase::Moved && tracked) TouchMove(i);
        if (moveTouchFingerId == -1) {
          moveTouchFingerId = touch.fingerId;
          // A new drag: the response curve starts again.
          if (moveTouchFingerId2 == -1) curveDeltaTime = 0;
        } else if (touch.fingerId != moveTouchFingerId) {
          // With finger 7 in the first slot, a Moved from finger 9 puts 9 into the second.
          moveTouchFingerId2 = touch.fingerId;
        }
        if (touch.fingerId == moveTouchFingerId) {
          lastMoveTouch = TouchInfo{touch.position, host::TouchPhase::Moved};
        } else if (touch.fingerId == moveTouchFingerId2) {
          lastMoveTouch2 = TouchInfo{touch.position, host::TouchPhase::Moved};
        }
        break;
      }
      case host::TouchPhase::Ended:
      case host::TouchPhase::Canceled:
        Release(touch);
        break;
    }
  }
}

// A finger in neither slot changes nothing. Ending the first slot's phase also stops camera
// movement until a later Moved frame fills that slot again.
void RotateCamera::Release(const host::Touch& touch) {
  if (touch.fingerId == moveTouchFingerId) {
    moveTouchFingerId = -1;
    lastMoveTouch.phase = host::TouchPhase::Ended;
  } else if (touch.fingerId == moveTouchFingerId2) {
    moveTouchFingerId2 = -1;
    lastMoveTouch2.phase = host::TouchPhase::Ended;
  }
}

void RotateCamera::TouchBegin() {
  const host::Input* input = host().input();
  if (input != nullptr && input->mousePath) mousePos = input->mousePosition;
  curveDeltaTime = 0;
}

void RotateCamera::TouchMove(int touchIndex) {
  const host::Input* input = host().input();
  if (input == nullptr) return;
  // Advanced before the camera check, so the drag's time and the stored delta stay current even
  // with no camera attached.
  curveDeltaTime += static_cast<float>(host().DeltaTime());
  host::Vec2 delta;
  if (input->mousePath) {
    delta = {input->mousePosition.x - mousePos.x, input->mousePosition.y - mousePos.y};
    mousePos = input->mousePosition;
  } else {
    delta = input->GetTouch(touchIndex).deltaPosition;
  }
  touchDeltaPosition = delta;
  if (freeLookCam == nullptr) return;
  float response = Curve.Evaluate(curveDeltaTime);
  if (CanXValue) {
    // With a response of 1, a delta of 50 in both directions adds 10 to the horizontal axis and
    // takes 0.05 from the vertical one.
    _move_value = delta.x * kHorizontalGain * response;
    freeLookCam->m_XAxis.Value += _move_value;
  }
  _move_value2 = delta.y * kVerticalGain * response;
  freeLookCam->m_YAxis.Value -= _move_value2;
}

// Without an input there are no hits, so the answer is true. `results` keeps the hits of the
// latest touch tested.
bool RotateCamera::IsCanTouch(const host::Touch& touch) {
  results.clear();
  const host::Input* input = host().input();
  if (input != nullptr) results = input->RaycastAll(touch.position);
  return results.empty();
}

}  // namespace voice
