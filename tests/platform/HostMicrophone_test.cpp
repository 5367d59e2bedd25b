/*
 * Checks that the host advances its microphone before the components update, and that it runs
 * frames without one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/Host.h"
#include "platform/audio/Microphone.h"
#include "support/app/HostHarness.h"

namespace host {
namespace {

// Notes the microphone position it sees in each Update.
class PositionReader : public Component {
 public:
  std::vector<int> seen;

 protected:
  void Update() override { seen.push_back(host().microphone()->GetPosition("")); }
};

TEST(HostMicrophone, EachFrameDeliversItsSamplesBeforeTheComponentsRun) {
  ScriptedMicrophone mic([](double) { return 0.5f; });
  qvtest::HostHarness h;
  h.SetMicrophone(&mic);
  ASSERT_EQ(h.host().microphone(), &mic);
  auto& reader = h.host().CreateObject("Reader").AddComponent<PositionReader>();
  ASSERT_NE(mic.Start("", true, 1, 3000), nullptr);
  h.Frames(3, 0.1);
  // At 3000 samples a second a frame of 0.1 s brings 300. The first reading is already 300; if the
  // samples came after Update it would be 0 and the later ones a frame behind.
  EXPECT_EQ(reader.seen, (std::vector<int>{300, 600, 900}));
  h.Frame(0);  // a frame without time passing records nothing
  EXPECT_EQ(reader.seen.back(), 900);
}

TEST(HostMicrophone, AHostWithoutACaptureDeviceRunsFrames) {
  qvtest::HostHarness h;
  EXPECT_EQ(h.host().microphone(), nullptr);
  h.Frames(2);
  EXPECT_EQ(h.host().FrameCount(), 2u);
}

}  // namespace
}  // namespace host
