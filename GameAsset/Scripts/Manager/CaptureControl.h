// What the chat pipeline needs of the hands-free capture machine: its states and a way
// to write one. RepeatStateMachine implements it; the pipeline only writes Calibrating,
// and only while the component is enabled. Main thread only.
#pragma once

#include <cstdint>

#include "platform/Component.h"

namespace voice {

enum class RepeatStates : int32_t {
  Calibrating = 0,
  Idle = 1,
  Listen = 2,
  Speak = 3,
  PlayAction = 4,
  Pause = 5,
  Stop = 6,
  Restart = 7,  // a request only; never stored as the state
};

class ICaptureControl : public host::Component {
 public:
  virtual RepeatStates currentState() const = 0;
  virtual void SetCurrentState(RepeatStates state) = 0;
};

}  // namespace voice
