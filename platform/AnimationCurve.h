// A response curve of authoring data: keys of (time, value), evaluated by straight lines
// between neighbouring keys and held flat before the first and after the last. Without
// keys it answers 1. Any thread once built.
#pragma once

#include <utility>
#include <vector>

namespace host {

class AnimationCurve {
 public:
  struct Key {
    float time = 0;
    float value = 0;
  };

  AnimationCurve() = default;
  // Keys in any order; they are kept sorted by time.
  explicit AnimationCurve(std::vector<Key> keys);
  static AnimationCurve Constant(float value) { return AnimationCurve({{0, value}}); }

  float Evaluate(float time) const;
  const std::vector<Key>& keys() const { return keys_; }

 private:
  std::vector<Key> keys_;
};

}  // namespace host
