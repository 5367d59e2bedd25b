/*
 * Adds up frame time until the intro's length is reached, then fades the main view in and
 * deactivates its own object.
 */
#include "GameAsset/Scripts/UI/UIStart.h"

#include "GameAsset/Scripts/UI/UIMain.h"
#include "platform/GameObject.h"
#include "platform/Host.h"

namespace voice {

void UIStart::Update() {
  elapsed_ += host().DeltaTime();
  if (elapsed_ >= animationSeconds) AnimationEnd();
}

void UIStart::AnimationEnd() {
  if (UIMain::Instance != nullptr) UIMain::Instance->FadeMain(true, 0);
  gameObject().SetActive(false);
}

}  // namespace voice
