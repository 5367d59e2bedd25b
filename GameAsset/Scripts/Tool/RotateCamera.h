// Orbits the character's camera rig by drags: with the mouse (desktop) while the left
// button is held, or with one or two fingers (phone). A drag moves the horizontal axis by
// dx x 0.2 and the vertical axis by -dy x 0.001, both scaled by the response curve over
// the drag's time. A finger is tracked from its first Moved frame and moves the camera
// from its second; a finger over an interface element is let go. Every new drag starts
// the response curve from its beginning. Main thread only; reads the host's input.
#pragma once

#include <string>
#include <vector>

#include "GameAsset/Scripts/Tool/TouchInfo.h"
#include "platform/AnimationCurve.h"
#include "platform/Component.h"
#include "platform/GameObject.h"
#include "platform/Input.h"
#include "platform/ui/FreeLookCamera.h"

namespace voice {

class RotateCamera : public host::Component {
 public:
  static constexpr float kHorizontalGain = 0.2f;
  static constexpr float kVerticalGain = 0.001f;
  static constexpr int kMaxTouches = 2;

  host::FreeLookCamera* freeLookCam = nullptr;
  host::AnimationCurve Curve = host::AnimationCurve::Constant(1);
  float curveDeltaTime = 0;
  TouchInfo lastMoveTouch;
  TouchInfo lastMoveTouch2;
  int moveTouchFingerId = -1;
  int moveTouchFingerId2 = -1;
  host::Vec3 mousePos;
  host::Vec2 touchDeltaPosition;
  bool CanXValue = true;
  float _move_value = 0;
  float _move_value2 = 0;
  std::vector<std::string> results;

  void TouchBegin();
  void TouchMove(int touchIndex);
  void TouchEnd() {}
  // True when the touch lies over no interface element.
  bool IsCanTouch(const host::Touch& touch);

 protected:
  void Update() override;

 private:
  void MousePath(const host::Input& input);
  void DevicePath(const host::Input& input);
  void Release(const host::Touch& touch);
};

}  // namespace voice
