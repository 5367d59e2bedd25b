// A chat bubble: an item of the chat's list view with a text hanging from one corner,
// a background sized to the text and a waiting marker. SetText lays the text out against
// a text measurer (width capped at MaxTextWidth); ResetHeight and ResetTextPos blend the
// height and position while the list slides. Copy puts the text on the clipboard.
// Unbound references are skipped. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "GameAsset/Scripts/UI/UIChat.h"
#include "platform/Component.h"
#include "platform/GameObject.h"
#include "platform/ui/ListViewItem.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/TextReveal.h"
#include "platform/ui/UIText.h"

namespace voice {

class Message : public host::Component {
 public:
  enum class AnchorPos : int32_t { UpperRight = 0, LowerLeft = 1, LowerRight = 2, UpperLeft = 3 };

  static constexpr float kWaitingHeight = 150;

  AnchorPos textAnchors = AnchorPos::UpperRight;
  float MessageWidth = 1280;
  float MaxTextWidth = 1000;
  float AddHeight = 20;
  host::UIText* textComponent = nullptr;
  host::RectTransform* textRect = nullptr;
  host::RectTransform* bgRect = nullptr;
  host::GameObject* WaitingObject = nullptr;
  host::TextReveal* revealEffect = nullptr;
  const host::ITextMeasurer* textMeasurer = nullptr;  // null: one unit per character
  host::Vec2 SetVec2;
  std::string stringBuilder;
  UIChat* ChatControl = nullptr;  // found among the parents on first use
  float targetHeight = 0;
  float blankHeight = 0;

  void ShowWaiting();
  void SetText(const std::string& newText, bool showEffect, float emptyHeight,
               float slidingHeight);
  void ResetHeight(float ratio);
  void ResetTextPos(float ratio);
  void ClickCopy();
  void ClickShare() {}
  void ClickRegenerate();
  void ClickStopGenerate();

  // The list item this bubble belongs to: found on this object or a parent on first use.
  host::ListViewItem* ListItem();
  // The chat this bubble belongs to: found among the parents on first use.
  UIChat* FindChatControl();

 private:
  const host::ITextMeasurer& Measurer() const;
  void SetBackgroundHeight(float height);
  void PlaceText(float x, float y);
  void NotifySizeChanged();

  host::ListViewItem* listItem_ = nullptr;
};

}  // namespace voice
