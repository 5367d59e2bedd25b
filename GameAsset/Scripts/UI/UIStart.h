// The intro screen. Its animation runs for `animationSeconds` (authoring data); at its
// end the main view fades in and the intro's object is deactivated. Main thread only.
#pragma once

#include "platform/Component.h"

namespace voice {

class UIStart : public host::Component {
 public:
  double animationSeconds = 2.0;

  // The event at the end of the intro animation.
  void AnimationEnd();
  double elapsed() const { return elapsed_; }

 protected:
  void Update() override;

 private:
  double elapsed_ = 0;
};

}  // namespace voice
