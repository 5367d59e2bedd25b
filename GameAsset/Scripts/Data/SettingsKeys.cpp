/*
 * Gives the shared language and voice their start values and answers the pointer test from the
 * host's clock and touches.
 */
#include "GameAsset/Scripts/Data/SettingsKeys.h"

#include "platform/Host.h"
#include "platform/Input.h"

namespace voice {

std::string SettingsKeys::Language = SettingsKeys::DEFAULT_LANGUAGE;
std::string SettingsKeys::LanguageSpeaker = SettingsKeys::DEFAULT_LANGUAGE_SPEAKER;

bool SettingsKeys::IsPointerOverUi(const host::Host& host) {
  if (host.RealtimeSinceStartup() < kPointerGraceSeconds) return true;
  const host::Input* input = host.input();
  // Must come before GetTouch(0), as touch 0 exists only when the count is above zero.
  if (input == nullptr || input->touchCount() == 0) return false;
  return input->IsPointerOverGameObject(input->GetTouch(0).fingerId);
}

}  // namespace voice
