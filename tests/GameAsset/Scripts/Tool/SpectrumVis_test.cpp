/*
 * Drives SpectrumVis frame by frame on a host harness and reads the scale of its bars back. Meter
 * builds one component with ten bars, a test puts samples into Spects, and each frame then moves a
 * bar's scale part of the way towards 1 + sample x 20. The tests pin the speed of every axis mode,
 * the approach to the target, the limits per axis, the reset on activation and the bars that have
 * no sample.
 */
#include "GameAsset/Scripts/Tool/SpectrumVis.h"

#include <gtest/gtest.h>

#include "support/app/HostHarness.h"

namespace voice {
namespace {

using Axis = SpectrumVis::axisStrech;
constexpr double kFrame = qvtest::HostHarness::kFrame;

struct Meter {
  explicit Meter(qvtest::HostHarness& h) {
    object = &h.host().CreateObject("Spectrum");
    vis = &object->AddComponent<SpectrumVis>();
    // Bars are appended in index order, so cubes[i] is the bar that follows Spects[i].
    for (int i = 0; i < 10; ++i)
      vis->cubes.push_back(&h.host().CreateObject("Bar" + std::to_string(i), object));
  }
  host::Vec3 Bar(size_t i) const { return vis->cubes[i]->localScale; }
  host::GameObject* object;
  SpectrumVis* vis;
};

TEST(SpectrumVis, EachAxisModeMovesItsAxesByItsFactor) {
  // From scale 1 towards 1 + 0.02 x 20 = 1.4 in one frame of 1/30 s.
  const float fast = 1 + 0.4f * (20.0f / 30);  // factor frame time x sizePower
  const float slow = 1 + 0.4f * (2.0f / 30);   // factor frame time x 2
  struct Case {
    Axis axis;
    host::Vec3 after;
  };
  // The modes dy and all use the slow factor and reach 1.0267 in the frame; the other three use
  // the fast one and reach 1.2667.
  const Case cases[] = {
      {Axis::dx, {fast, 1, 1}},         {Axis::dy, {1, slow, 1}},        {Axis::dz, {1, 1, fast}},
      {Axis::dyAndDz, {1, fast, fast}}, {Axis::all, {slow, slow, slow}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.axis));
    qvtest::HostHarness h;
    Meter meter(h);
    meter.vis->stretchAxis = c.axis;
    h.Frame();
    meter.vis->Spects.assign(10, 0.02f);
    h.Frame(kFrame);
    for (size_t i = 0; i < 10; ++i) {
      EXPECT_NEAR(meter.Bar(i).x, c.after.x, 1e-5);
      EXPECT_NEAR(meter.Bar(i).y, c.after.y, 1e-5);
      EXPECT_NEAR(meter.Bar(i).z, c.after.z, 1e-5);
    }
  }
}

TEST(SpectrumVis, ASteadySampleBringsTheBarUpToItsTargetAndNoFurther) {
  qvtest::HostHarness h;
  Meter meter(h);
  h.Frame();
  meter.vis->Spects.assign(10, 0.04f);  // target 1 + 0.04 x 20 = 1.8, the largest size
  float y = 1;
  for (int frame = 0; frame < 300; ++frame) {
    h.Frame();
    // The gap shrinks by 2/30 of itself per frame: the first step goes from 1 to 1.0533, and after
    // 300 steps far less than the 1e-4 allowed below is left.
    float expected = y + (1.8f - y) * static_cast<float>(2 * kFrame);
    ASSERT_NEAR(meter.Bar(3).y, expected, 1e-5) << "frame " << frame;
    ASSERT_LE(meter.Bar(3).y, 1.8f);
    y = meter.Bar(3).y;
  }
  EXPECT_NEAR(y, 1.8f, 1e-4);
}

TEST(SpectrumVis, XAndYAreClampedButZIsNot) {
  qvtest::HostHarness h;
  Meter meter(h);
  h.Frame();
  meter.vis->stretchAxis = Axis::all;
  meter.vis->Spects.assign(10, 0.1f);  // target 3
  h.Frame(1.0);                        // a long frame: the factor is clamped to 1
  EXPECT_FLOAT_EQ(meter.Bar(0).x, 1.8f);
  EXPECT_FLOAT_EQ(meter.Bar(0).y, 1.8f);
  EXPECT_FLOAT_EQ(meter.Bar(0).z, 3.0f);
  meter.vis->Spects.assign(10, -0.02f);  // negative samples pull below the smallest size
  // The target is 1 - 0.02 x 20 = 0.6; z reaches it, while x and y stop at the smallest size, 1.
  h.Frame(1.0);
  EXPECT_FLOAT_EQ(meter.Bar(0).x, 1.0f);
  EXPECT_FLOAT_EQ(meter.Bar(0).y, 1.0f);
  EXPECT_FLOAT_EQ(meter.Bar(0).z, 0.6f);
}

TEST(SpectrumVis, BeingShownResetsTheSamplesAndTheHeights) {
  qvtest::HostHarness h;
  Meter meter(h);
  meter.vis->stretchAxis = Axis::all;
  meter.vis->Spects.assign(10, 0.03f);
  h.Frames(20);
  ASSERT_GT(meter.Bar(0).y, 1.1f);
  const float x = meter.Bar(0).x, z = meter.Bar(0).z;
  // No frame runs between hiding and showing, so the reset comes from the activation itself. It
  // touches only y; x and z keep the stretch read above.
  meter.object->SetActive(false);
  meter.object->SetActive(true);
  EXPECT_EQ(meter.vis->Spects, std::vector<float>(10, 0.0f));
  EXPECT_FLOAT_EQ(meter.Bar(0).y, 1.0f);
  EXPECT_FLOAT_EQ(meter.Bar(0).x, x);
  EXPECT_FLOAT_EQ(meter.Bar(0).z, z);
}

TEST(SpectrumVis, BarsBeyondTheSamplesStayStill) {
  qvtest::HostHarness h;
  Meter meter(h);
  // Four samples for ten bars: bar 3 is the last to have one, bar 4 the first without.
  meter.vis->Spects.assign(4, 0.04f);
  h.Frames(10);
  EXPECT_GT(meter.Bar(3).y, 1.0f);
  EXPECT_FLOAT_EQ(meter.Bar(4).y, 1.0f);
}

}  // namespace
}  // namespace voice
