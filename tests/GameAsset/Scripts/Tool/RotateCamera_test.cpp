/*
 * Drives an orbit component frame by frame with scripted touches or mouse input and reads the
 * result from the axes of a free-look camera. Each test builds its own Rig, which joins a host, a
 * camera and the orbit component, so no state carries over. A drag needs one frame to start before
 * later frames move the camera: horizontal movement adds 0.2 per unit, vertical movement subtracts
 * 0.001 per unit. The last test leaves input alone and checks the limits of the camera axes.
 */
#include "GameAsset/Scripts/Tool/RotateCamera.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Input.h"
#include "platform/ui/FreeLookCamera.h"
#include "support/app/HostHarness.h"

namespace voice {
namespace {

using host::TouchPhase;

// The host must stay declared before the two references, because members are initialized in
// declaration order and both are created from it.
struct Rig {
  qvtest::HostHarness h;
  host::FreeLookCamera& cam;
  RotateCamera& orbit;
  std::vector<host::Vec2> uiArea;  // points where an interface element lies (exact hits)

  Rig()
      : cam(h.host().CreateObject("Camera").AddComponent<host::FreeLookCamera>()),
        orbit(h.host().CreateObject("Orbit").AddComponent<RotateCamera>()) {
    orbit.freeLookCam = &cam;
    cam.m_XAxis.Value = 0;
    cam.m_YAxis.Value = 0.5f;
    // The callback captures this and reads uiArea on each call, so a test may add points after
    // construction, but the Rig must not be moved or copied.
    h.input().hitTest = [this](host::Vec2 p) {
      for (auto& u : uiArea) {
        if (u == p) return std::vector<std::string>{"Button"};
      }
      return std::vector<std::string>{};
    };
  }
  // Replaces the whole touch list and then runs one frame, so a finger left out of the list is
  // gone in that frame.
  void TouchFrame(std::vector<host::Touch> touches) {
    h.input().mousePath = false;
    h.input().touches = std::move(touches);
    h.Frame();
  }
};

// The default position is off the interface unless a test adds {1, 1} to uiArea.
host::Touch T(int finger, TouchPhase phase, float dx = 0, float dy = 0, host::Vec2 at = {1, 1}) {
  return host::Touch{finger, at, {dx, dy}, phase};
}

TEST(RotateCameraTouch, FirstMovedFrameOnlyTracksThenEachFrameMoves) {
  Rig r;
  r.TouchFrame({T(3, TouchPhase::Began)});
  r.TouchFrame({T(3, TouchPhase::Moved, 10, 20)});
  EXPECT_EQ(r.orbit.moveTouchFingerId, 3);
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 0);
  EXPECT_FLOAT_EQ(r.cam.m_YAxis.Value, 0.5f);
  r.TouchFrame({T(3, TouchPhase::Moved, 10, 20)});
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 10 * 0.2f);
  // 0.5 - 20 * 0.001 = 0.48: only the second Moved frame counts, since the first one merely stored
  // the finger id.
  EXPECT_FLOAT_EQ(r.cam.m_YAxis.Value, 0.5f - 20 * 0.001f);
  r.TouchFrame({T(3, TouchPhase::Stationary)});
  r.TouchFrame({T(3, TouchPhase::Ended)});
  EXPECT_EQ(r.orbit.moveTouchFingerId, -1);
  EXPECT_EQ(r.orbit.lastMoveTouch.phase, TouchPhase::Ended);
  // A new drag starts over: its first Moved frame only tracks again.
  r.TouchFrame({T(4, TouchPhase::Moved, 10, 0)});
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 2);
}

TEST(RotateCameraTouch, TwoFingersEachMoveWithTheirOwnDeltaInOneFrame) {
  Rig r;
  r.TouchFrame({T(1, TouchPhase::Moved, 0, 0), T(2, TouchPhase::Moved, 0, 0)});
  EXPECT_EQ(r.orbit.moveTouchFingerId, 1);
  EXPECT_EQ(r.orbit.moveTouchFingerId2, 2);
  r.TouchFrame({T(1, TouchPhase::Moved, 5, 0), T(2, TouchPhase::Moved, 7, 100)});
  // Both deltas add up in one frame: 12 * 0.2 = 2.4.
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, (5 + 7) * 0.2f);
  EXPECT_FLOAT_EQ(r.cam.m_YAxis.Value, 0.5f - 100 * 0.001f);
  EXPECT_FLOAT_EQ(r.orbit.touchDeltaPosition.x, 7);  // the last one applied
}

TEST(RotateCameraTouch, FingersOverTheInterfaceDoNotMoveTheCamera) {
  Rig r;
  host::Vec2 onButton{50, 50};
  r.uiArea.push_back(onButton);
  // One frame would prove little, as a first Moved frame never moves the camera; four frames show
  // that tracking does not begin at all.
  for (int i = 0; i < 4; ++i) r.TouchFrame({T(1, TouchPhase::Moved, 9, 9, onButton)});
  EXPECT_EQ(r.orbit.moveTouchFingerId, -1);
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 0);
  EXPECT_FLOAT_EQ(r.cam.m_YAxis.Value, 0.5f);

  // A tracked finger that slides onto the button is let go.
  r.TouchFrame({T(2, TouchPhase::Moved, 1, 0)});
  r.TouchFrame({T(2, TouchPhase::Moved, 1, 0)});
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 0.2f);
  // The finger is released in the very frame it reaches the button, so that frame's delta is
  // dropped and X stays at 0.2.
  r.TouchFrame({T(2, TouchPhase::Moved, 1, 0, onButton)});
  EXPECT_EQ(r.orbit.moveTouchFingerId, -1);
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 0.2f);
  EXPECT_EQ(r.orbit.results, (std::vector<std::string>{"Button"}));
}

TEST(RotateCameraTouch, OnlyTheFirstTwoTouchesCount) {
  Rig r;
  std::vector<host::Touch> three = {T(1, TouchPhase::Moved, 1, 0), T(2, TouchPhase::Moved, 1, 0),
                                    T(3, TouchPhase::Moved, 1000, 0)};
  r.TouchFrame(three);
  r.TouchFrame(three);
  // The second frame gives 0.2 for each of two fingers; the third finger would have added 200.
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 0.4f);
}

TEST(RotateCameraTouch, ResponseCurveScalesBySecondsOfTheDrag) {
  Rig r;
  // A straight line from (0,0) to (1,1) makes the response equal to the drag time in seconds.
  r.orbit.Curve = host::AnimationCurve({{0, 0}, {1, 1}});
  r.orbit.CanXValue = false;
  r.TouchFrame({T(1, TouchPhase::Moved, 30, 0)});
  r.TouchFrame({T(1, TouchPhase::Moved, 30, 0)});
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 0);  // horizontal orbit not allowed
  // The tracking frame adds no time, so after two Moved frames one step of 1/30 second is counted,
  // even though horizontal movement is switched off.
  EXPECT_NEAR(r.orbit.curveDeltaTime, 1.0 / 30, 1e-6);
  r.TouchFrame({T(1, TouchPhase::Moved, 0, 300)});
  // Two frames of drag: response 2/30.
  EXPECT_NEAR(r.cam.m_YAxis.Value, 0.5f - 300 * 0.001f * (2.0f / 30), 1e-5);
}

TEST(RotateCameraMouse, DragOrbitsAfterTheStartupGrace) {
  Rig r;
  auto& in = r.h.input();
  in.mousePath = true;
  in.mousePosition = {100, 100, 0};
  in.SetMouseButton(0, true);
  r.h.Frame();
  in.mousePosition = {150, 50, 0};
  r.h.Frame();
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 0) << "the first half second is taken as over the UI";
  in.SetMouseButton(0, false);
  // Runs past the startup period with the button up, so the next press begins a new drag.
  r.h.RunFor(0.5);

  in.mousePosition = {100, 100, 0};
  in.SetMouseButton(0, true);  // press: the drag starts here
  r.h.Frame();
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 0);
  // Movement is measured from the position at the press: 10 across gives 2, and 100 up takes 0.1
  // from the vertical axis.
  in.mousePosition = {110, 200, 0};
  r.h.Frame();
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 10 * 0.2f);
  EXPECT_FLOAT_EQ(r.cam.m_YAxis.Value, 0.5f - 100 * 0.001f);
  in.SetMouseButton(0, false);
  // A large jump with the button released must not be read as a drag.
  in.mousePosition = {500, 500, 0};
  r.h.Frame();
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, 2);
}

TEST(FreeLookCameraAxes, HorizontalWrapsVerticalClamps) {
  Rig r;
  r.cam.m_XAxis.Value = 190;
  r.cam.m_YAxis.Value = 1.7f;
  r.h.Frame();
  // 190 lies past the half turn and comes back as 190 - 360 = -170, while the vertical value stops
  // at its upper limit of 1.
  EXPECT_FLOAT_EQ(r.cam.m_XAxis.Value, -170);
  EXPECT_FLOAT_EQ(r.cam.m_YAxis.Value, 1);
}

}  // namespace
}  // namespace voice
