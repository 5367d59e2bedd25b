// The orbit camera rig around the character, reduced to its two axis values: the
// horizontal one in degrees around the character (wrapping within [-180, 180]) and the
// vertical one from the lowest (0) to the highest (1) orbit, clamped. Writers just set
// `Value`; the rig keeps it in range when it is read. Main thread only.
#pragma once

#include <algorithm>
#include <cmath>

#include "platform/Component.h"

namespace host {

class FreeLookCamera final : public Component {
 public:
  struct Axis {
    float Value = 0;
    float minValue = 0;
    float maxValue = 1;
    bool wrap = false;

    // Value brought into [minValue, maxValue]: wrapped around or clamped.
    float InRange() const {
      if (!std::isfinite(Value)) return minValue;
      if (!wrap) return std::clamp(Value, minValue, maxValue);
      if (Value >= minValue && Value <= maxValue) return Value;
      float span = maxValue - minValue;
      if (span <= 0) return minValue;
      float v = std::fmod(Value - minValue, span);
      if (v < 0) v += span;
      return minValue + v;
    }
  };

  Axis m_XAxis{0, -180, 180, true};  // horizontal
  Axis m_YAxis{0.5f, 0, 1, false};   // vertical

 protected:
  void Update() override {
    m_XAxis.Value = m_XAxis.InRange();
    m_YAxis.Value = m_YAxis.InRange();
  }
};

}  // namespace host
