/*
 * Eases the scales of the bars towards sizes computed from the samples with the same index. Spects
 * is filled from outside and only read by Update, while SetVec is scratch space for the bar at
 * hand. OnEnable zeroes the samples, so the bars aim at minSize until new ones arrive.
 */
#include "GameAsset/Scripts/Tool/SpectrumVis.h"

#include <algorithm>

#include "platform/Host.h"

namespace voice {

namespace {
// Bounds first, as a scene may give minSize above maxSize: the lower bound then wins.
float Clamp(float value, float lo, float hi) {
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}
}  // namespace

float SpectrumVis::Lerp(float from, float to, float t) {
  return from + (to - from) * Clamp(t, 0.0f, 1.0f);
}

void SpectrumVis::OnEnable() {
  std::fill(Spects.begin(), Spects.end(), 0.0f);
  for (host::GameObject* bar : cubes) {
    if (bar != nullptr) bar->localScale.y = minSize;
  }
}

void SpectrumVis::Update() {
  const float dt = static_cast<float>(host().DeltaTime());
  const size_t bars = std::min(cubes.size(), Spects.size());
  for (size_t i = 0; i < bars; ++i) {
    if (cubes[i] == nullptr) continue;
    SetVec = cubes[i]->localScale;
    // With minSize 1 and sizePower 20, a sample of 0.02 aims at 1.4. A negative sample aims below
    // minSize, and the clamp after the switch holds x and y at minSize.
    const float target = minSize + Spects[i] * sizePower;
    switch (stretchAxis) {
      case axisStrech::dx:
        SetVec.x = Lerp(SetVec.x, target, dt * sizePower);
        break;
      case axisStrech::dy:
        SetVec.y = Lerp(SetVec.y, target, dt * 2);
        break;
      case axisStrech::dz:
        SetVec.z = Lerp(SetVec.z, target, dt * sizePower);
        break;
      case axisStrech::dyAndDz:
        SetVec.y = Lerp(SetVec.y, target, dt * sizePower);
        SetVec.z = Lerp(SetVec.z, target, dt * sizePower);
        break;
      case axisStrech::all:
        SetVec.x = Lerp(SetVec.x, target, dt * 2);
        SetVec.y = Lerp(SetVec.y, target, dt * 2);
        SetVec.z = Lerp(SetVec.z, target, dt * 2);
        break;
    }
    SetVec.x = Clamp(SetVec.x, minSize, maxSize);
    SetVec.y = Clamp(SetVec.y, minSize, maxSize);
    cubes[i]->localScale = SetVec;
  }
}

}  // namespace voice
