// The small level meter shown while the user speaks: a row of bars whose scales follow
// the newest microphone samples, which both capture paths write into `Spects`. Each
// frame every bar moves towards minSize + sample x sizePower along the chosen axes by a
// clamped linear step; x and y stay within [minSize, maxSize]. Becoming shown resets it.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Component.h"
#include "platform/GameObject.h"

namespace voice {

class SpectrumVis : public host::Component {
 public:
  enum class axisStrech : int32_t { dx = 0, dy = 1, dz = 2, dyAndDz = 3, all = 4 };

  std::vector<float> Spects = std::vector<float>(10, 0.0f);
  std::vector<host::GameObject*> cubes;  // one bar per entry of Spects; extra bars stay still
  float sizePower = 20;
  float minSize = 1;
  float maxSize = 1.8f;
  axisStrech stretchAxis = axisStrech::dy;
  host::Vec3 SetVec{};

  // Linear interpolation with the factor clamped to [0, 1].
  static float Lerp(float from, float to, float t);

 protected:
  void OnEnable() override;  // shown
  void Update() override;
};

}  // namespace voice
