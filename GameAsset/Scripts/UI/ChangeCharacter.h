// A component of the selection scene without behaviour.
#pragma once

#include "platform/Component.h"

namespace voice {

class ChangeCharacter final : public host::Component {};

}  // namespace voice
