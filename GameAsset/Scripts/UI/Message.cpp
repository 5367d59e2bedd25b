/*
 * Lays out one chat bubble and keeps its background, text position and list item in step. SetText
 * measures the text and stores two heights, targetHeight for the bubble itself and blankHeight for
 * the extra space below it. ResetHeight and ResetTextPos later work from these and from the stored
 * text size without measuring again, so SetText has to come first. Ratio 1 means the full blank
 * space, ratio 0 the bubble at rest.
 */
#include "GameAsset/Scripts/UI/Message.h"

#include <algorithm>

#include "platform/Clipboard.h"
#include "platform/Host.h"

namespace voice {

namespace {
constexpr float kRightTextX = -60;  // an UpperRight text's x at rest
constexpr float kLeftTextX = 60;    // an UpperLeft text's x at rest
constexpr float kTextTop = -20;     // the text's y at rest
constexpr float kRowInset = 60;     // from the row's right end to an UpperRight text
constexpr float kTextMargin = 20;   // below the text inside the background

const host::MonospaceTextMeasurer kUnitMeasurer(1, 1);
}  // namespace

const host::ITextMeasurer& Message::Measurer() const {
  return textMeasurer != nullptr ? *textMeasurer : kUnitMeasurer;
}

host::ListViewItem* Message::ListItem() {
  if (listItem_ == nullptr) {
    // Starts at this object itself, while FindChatControl starts at the parent. A hit is cached
    // for good; a miss is searched again on the next call.
    for (host::GameObject* o = &gameObject(); o != nullptr && listItem_ == nullptr;
         o = o->parent()) {
      listItem_ = o->GetComponent<host::ListViewItem>();
    }
  }
  return listItem_;
}

void Message::SetBackgroundHeight(float height) {
  if (bgRect != nullptr) bgRect->size.y = height;
}

void Message::PlaceText(float x, float y) {
  if (textRect != nullptr) textRect->anchoredPosition = {x, y};
}

void Message::NotifySizeChanged() {
  if (host::ListViewItem* item = ListItem()) item->OnItemSizeChanged();
}

void Message::ShowWaiting() {
  if (WaitingObject != nullptr) WaitingObject->SetActive(true);
  if (textComponent != nullptr) textComponent->SetText("");
  // Stored as well as applied, so that a ResetHeight during the wait starts from this height.
  targetHeight = kWaitingHeight;
  SetBackgroundHeight(kWaitingHeight);
}

void Message::SetText(const std::string& newText, bool showEffect, float emptyHeight,
                      float slidingHeight) {
  if (revealEffect != nullptr) revealEffect->SetEnabled(showEffect);
  blankHeight = slidingHeight;
  if (bgRect != nullptr) bgRect->gameObject().localPosition.z = 0;
  stringBuilder.clear();

  // Without blank space the text goes to its resting place; otherwise it is placed below, once its
  // size is known.
  if (emptyHeight < 1) {
    if (textAnchors == AnchorPos::UpperRight) PlaceText(kRightTextX, kTextTop);
    if (textAnchors == AnchorPos::UpperLeft) PlaceText(kLeftTextX, kTextTop);
  }

  if (WaitingObject != nullptr && WaitingObject->activeSelf()) WaitingObject->SetActive(false);
  if (textComponent != nullptr) textComponent->SetText(newText);
  // The width is capped first because the height depends on where the lines wrap.
  float width = std::min(Measurer().PreferredWidth(newText), MaxTextWidth);
  float height = Measurer().PreferredHeight(newText, width);
  if (textRect != nullptr) textRect->size = {width, height};

  float b = height + AddHeight;
  targetHeight = b;

  // The text is shifted to allow for the blank space. For an UpperRight text of 300 by 40 with
  // AddHeight 20 and emptyHeight 200, b is 60, x is 300 - 1280 + 60 = -920 and y is 40 - 260 + 20
  // = -200. An UpperLeft text keeps its x.
  if (emptyHeight > 0 &&
      (textAnchors == AnchorPos::UpperRight || textAnchors == AnchorPos::UpperLeft)) {
    float x = textAnchors == AnchorPos::UpperRight
                  ? width - MessageWidth + kRowInset
                  : (textRect != nullptr ? textRect->anchoredPosition.x : 0);
    float y = height - (b + emptyHeight) + kTextMargin;
    PlaceText(x, y);
  }

  SetBackgroundHeight(b + emptyHeight);
  NotifySizeChanged();
  // Comes last, so the effect restarts on the new text and final layout.
  if (showEffect && revealEffect != nullptr) revealEffect->Restart();
}

void Message::ResetHeight(float ratio) {
  float a = targetHeight + blankHeight * ratio;
  SetBackgroundHeight(a);
  if (textRect != nullptr) {
    host::Vec2 p = textRect->anchoredPosition;
    if (textAnchors == AnchorPos::UpperLeft) {
      p.y = textRect->size.y - a + kTextMargin;
      // Blends towards the resting y. With height 40, targetHeight 60, blankHeight 200 and ratio
      // 0.5, a is 160, y starts at -100 and ends at -60.
      p.y += (1 - ratio) * (kTextTop - p.y);
    } else if (textAnchors == AnchorPos::UpperRight) {
      p.x = textRect->size.x - MessageWidth + kRowInset;
      p.x += (1 - ratio) * (kRightTextX - p.x);
      p.y = textRect->size.y - a + kTextMargin;
    }
    textRect->anchoredPosition = p;
  }
  NotifySizeChanged();
}

void Message::ResetTextPos(float ratio) {
  if (textAnchors != AnchorPos::UpperRight || textRect == nullptr) return;
  float x = textRect->size.x - MessageWidth + kRowInset;
  x += (1 - ratio) * (kRightTextX - x);
  textRect->anchoredPosition.x = x;
}

void Message::ClickCopy() {
  host::IClipboard* clipboard = host().clipboard();
  if (clipboard != nullptr && textComponent != nullptr) clipboard->SetText(textComponent->text());
}

UIChat* Message::FindChatControl() {
  if (ChatControl == nullptr) {
    for (host::GameObject* o = gameObject().parent(); o != nullptr && ChatControl == nullptr;
         o = o->parent()) {
      ChatControl = o->GetComponent<UIChat>();
    }
  }
  return ChatControl;
}

void Message::ClickRegenerate() { FindChatControl(); }
void Message::ClickStopGenerate() { FindChatControl(); }

}  // namespace voice
