/*
 * Sorts the keys once at construction, so each evaluation can find its segment by binary search.
 */
#include "platform/AnimationCurve.h"

#include <algorithm>

namespace host {

AnimationCurve::AnimationCurve(std::vector<Key> keys) : keys_(std::move(keys)) {
  // Stable, so keys sharing a time keep their given order; between the curve's ends, the last of
  // them answers at that time.
  std::stable_sort(keys_.begin(), keys_.end(),
                   [](const Key& a, const Key& b) { return a.time < b.time; });
}

float AnimationCurve::Evaluate(float time) const {
  if (keys_.empty()) return 1;
  if (time <= keys_.front().time) return keys_.front().value;
  if (time >= keys_.back().time) return keys_.back().value;
  auto hi = std::upper_bound(keys_.begin(), keys_.end(), time,
                             [](float t, const Key& k) { return t < k.time; });
  const Key& b = *hi;
  const Key& a = *(hi - 1);
  float span = b.time - a.time;
  if (span <= 0) return b.value;
  // Keys (0, 10) and (4, 30) at time 1 give 10 + 20 * 0.25 = 15.
  return a.value + (b.value - a.value) * ((time - a.time) / span);
}

}  // namespace host
