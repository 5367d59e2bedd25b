/*
 * Tests the chat bubble: its text layout, waiting marker and buttons. Bubble wires a Message to
 * real UI components and to a measurer with fixed cells, so each size and position can be worked
 * out by hand. SetText measures the text, places it by its anchor and sizes the background;
 * ResetHeight and ResetTextPos then move that layout between its rest and slid positions. The last
 * test checks the measurer on which those numbers rest.
 */
#include "GameAsset/Scripts/UI/Message.h"

#include <gtest/gtest.h>

#include <string>

#include "GameAsset/Scripts/UI/UIChat.h"
#include "platform/ui/ListViewItem.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/TextReveal.h"
#include "platform/ui/UIText.h"
#include "support/app/HostHarness.h"

namespace voice {
namespace {

// 10 units per character, 30 per line.
const host::MonospaceTextMeasurer kMeasurer(10, 30);

struct Bubble {
  qvtest::HostHarness h;
  host::ListViewItem* item;
  Message* m;
  host::GameObject* waiting;

  // Builds Row > Bubble > Text, Bg and Waiting. The list item sits on the row, above the Message,
  // and its sizeChanges counter shows that layout changes are reported to it. Every reference is
  // set before a test calls SetText.
  explicit Bubble(Message::AnchorPos anchor) {
    auto& row = h.host().CreateObject("Row");
    item = &row.AddComponent<host::ListViewItem>();
    auto& bubble = h.host().CreateObject("Bubble", &row);
    auto& text = h.host().CreateObject("Text", &bubble);
    auto& bg = h.host().CreateObject("Bg", &bubble);
    waiting = &h.host().CreateObject("Waiting", &bubble);
    waiting->SetActive(false);
    m = &bubble.AddComponent<Message>();
    m->textAnchors = anchor;
    m->textComponent = &text.AddComponent<host::UIText>();
    m->textRect = &text.AddComponent<host::RectTransform>();
    m->revealEffect = &text.AddComponent<host::TextReveal>();
    m->bgRect = &bg.AddComponent<host::RectTransform>();
    m->WaitingObject = waiting;
    m->textMeasurer = &kMeasurer;
    // A depth other than 0, so that the layout test can see it being put back to 0.
    bg.localPosition.z = 5;
  }
};

TEST(MessageLayout, NoBlankAboveKeepsRestPositionAndBackgroundIsTextPlus20) {
  for (auto anchor : {Message::AnchorPos::UpperRight, Message::AnchorPos::UpperLeft}) {
    Bubble b(anchor);
    // Five characters make the text 50 x 30, and the background 30 + 20 = 50 high.
    b.m->SetText("hello", true, 0, 0);
    float x = anchor == Message::AnchorPos::UpperRight ? -60 : 60;
    EXPECT_EQ(b.m->textRect->anchoredPosition, (host::Vec2{x, -20}));
    EXPECT_EQ(b.m->textRect->size, (host::Vec2{50, 30}));
    EXPECT_FLOAT_EQ(b.m->bgRect->size.y, 50);
    EXPECT_FLOAT_EQ(b.m->targetHeight, 50);
    EXPECT_FLOAT_EQ(b.m->bgRect->gameObject().localPosition.z, 0);
    EXPECT_EQ(b.item->sizeChanges(), 1);
    EXPECT_TRUE(b.m->revealEffect->IsPlaying());
  }
}

TEST(MessageLayout, WideTextIsCappedAndWrapsToMoreLines) {
  Bubble b(Message::AnchorPos::UpperRight);
  b.m->MaxTextWidth = 100;
  // At 100 units a line holds ten characters, so 25 take three lines: 90 high, with a background
  // of 110.
  b.m->SetText(std::string(25, 'a'), false, 0, 0);  // 250 wide uncapped: 3 lines at 100
  EXPECT_EQ(b.m->textRect->size, (host::Vec2{100, 90}));
  EXPECT_FLOAT_EQ(b.m->bgRect->size.y, 110);
  EXPECT_FALSE(b.m->revealEffect->enabled());
}

TEST(MessageLayout, BlankAbovePlacesTextByAnchor) {
  {
    Bubble b(Message::AnchorPos::UpperRight);
    b.m->SetText("hey", false, 40, 15);  // 30 x 30
    // x = 30 - 1280 + 60; y = 30 - (50 + 40) + 20
    EXPECT_EQ(b.m->textRect->anchoredPosition, (host::Vec2{-1190, -40}));
    EXPECT_FLOAT_EQ(b.m->bgRect->size.y, 90);
    // The last argument is only stored for later: the background above is 50 + 40 = 90, without
    // the 15.
    EXPECT_FLOAT_EQ(b.m->blankHeight, 15);
  }
  {
    Bubble b(Message::AnchorPos::UpperLeft);
    // An x unlike the rest position of 60 shows that this anchor changes only y when there is a
    // blank above.
    b.m->textRect->anchoredPosition = {77, 0};
    b.m->SetText("hey", false, 40, 0);
    EXPECT_EQ(b.m->textRect->anchoredPosition, (host::Vec2{77, -40}));
  }
  {
    Bubble b(Message::AnchorPos::LowerLeft);  // other anchors leave the text where it is
    b.m->textRect->anchoredPosition = {5, 6};
    b.m->SetText("hey", false, 40, 0);
    EXPECT_EQ(b.m->textRect->anchoredPosition, (host::Vec2{5, 6}));
    // The text stays put, but the background still grows by the blank: 50 + 40.
    EXPECT_FLOAT_EQ(b.m->bgRect->size.y, 90);
  }
}

TEST(MessageLayout, ResetHeightBlendsFromRestToFullSlide) {
  Bubble b(Message::AnchorPos::UpperRight);
  // The 100 is kept as blankHeight and adds nothing until ResetHeight scales it: the background is
  // 50 + 100 x the argument.
  b.m->SetText("hey", false, 0, 100);  // text 30 x 30, target 50
  b.m->ResetHeight(0);
  EXPECT_FLOAT_EQ(b.m->bgRect->size.y, 50);
  EXPECT_EQ(b.m->textRect->anchoredPosition, (host::Vec2{-60, 0}));  // y = 30 - 50 + 20
  b.m->ResetHeight(1);
  EXPECT_FLOAT_EQ(b.m->bgRect->size.y, 150);
  EXPECT_EQ(b.m->textRect->anchoredPosition, (host::Vec2{-1190, -100}));
  // Half-way, x lies between -1190 and -60, at -625, and the height is 50 + 50.
  b.m->ResetHeight(0.5f);
  EXPECT_FLOAT_EQ(b.m->bgRect->size.y, 100);
  EXPECT_FLOAT_EQ(b.m->textRect->anchoredPosition.x, -1190 + 0.5f * (-60 + 1190));

  Bubble l(Message::AnchorPos::UpperLeft);
  l.m->SetText("hey", false, 0, 100);
  l.m->ResetHeight(0);
  // At 0 this anchor keeps its rest y of -20, unlike the right-hand one, which goes to 0.
  EXPECT_EQ(l.m->textRect->anchoredPosition, (host::Vec2{60, -20}));
  l.m->ResetHeight(1);
  EXPECT_EQ(l.m->textRect->anchoredPosition, (host::Vec2{60, -100}));
  // One change from SetText and one from each of the two ResetHeight calls.
  EXPECT_EQ(l.item->sizeChanges(), 3);
}

TEST(MessageLayout, ResetTextPosMovesOnlyUpperRightX) {
  Bubble b(Message::AnchorPos::UpperRight);
  b.m->SetText("hey", false, 0, 0);
  // A y that no layout gives, to show that ResetTextPos leaves it alone.
  b.m->textRect->anchoredPosition.y = 7;
  b.m->ResetTextPos(1);
  EXPECT_EQ(b.m->textRect->anchoredPosition, (host::Vec2{-1190, 7}));
  Bubble l(Message::AnchorPos::UpperLeft);
  l.m->SetText("hey", false, 0, 0);
  l.m->ResetTextPos(1);
  EXPECT_EQ(l.m->textRect->anchoredPosition, (host::Vec2{60, -20}));
}

TEST(MessageWaiting, WaitingMarkerShowsAndTheNextTextHidesIt) {
  Bubble b(Message::AnchorPos::UpperLeft);
  b.m->SetText("old", false, 0, 0);
  b.m->ShowWaiting();
  EXPECT_TRUE(b.waiting->activeSelf());
  EXPECT_EQ(b.m->textComponent->text(), "");
  // The marker has a fixed background height of 150, whatever text was there before.
  EXPECT_FLOAT_EQ(b.m->bgRect->size.y, 150);
  b.m->SetText("new", false, 0, 0);
  EXPECT_FALSE(b.waiting->activeSelf());
}

TEST(MessageButtons, CopyPutsTheTextOnTheClipboard) {
  Bubble b(Message::AnchorPos::UpperLeft);
  b.m->SetText("Zażółć \xF0\x9F\x98\x80", false, 0, 0);
  b.m->ClickCopy();
  EXPECT_EQ(b.h.clipboard().GetText(), "Zażółć \xF0\x9F\x98\x80");
  b.m->ClickShare();
  EXPECT_EQ(b.h.share().shared.size(), 0u);
}

TEST(MessageButtons, RegenerateFindsTheChatAmongTheParents) {
  qvtest::HostHarness h;
  auto& chatObject = h.host().CreateObject("Chat");
  auto& chat = chatObject.AddComponent<UIChat>();
  auto& row = h.host().CreateObject("Row", &chatObject);
  auto& m = h.host().CreateObject("Bubble", &row).AddComponent<Message>();
  // The reference is unset until it is needed; the click fills it by searching upwards from the
  // bubble through the row to the chat object.
  EXPECT_EQ(m.ChatControl, nullptr);
  m.ClickRegenerate();
  EXPECT_EQ(m.ChatControl, &chat);
}

TEST(MonospaceMeasurer, CountsCodePointsAndLines) {
  // The widest line counts: "wxyz" has four characters, so 40.
  EXPECT_FLOAT_EQ(kMeasurer.PreferredWidth("ab\nwxyz"), 40);
  // Each é is two bytes but one code point, so the width is 3 x 10.
  EXPECT_FLOAT_EQ(kMeasurer.PreferredWidth("\xC3\xA9t\xC3\xA9"), 30);
  // Invalid bytes take the cells of the U+FFFD they are shown as: one per ill-formed subpart.
  EXPECT_FLOAT_EQ(kMeasurer.PreferredWidth("\xED\xA0\x80\xE1\x80"), 40);
  EXPECT_FLOAT_EQ(kMeasurer.PreferredHeight("", 100), 30);
  // Five characters fit in 50 units: eleven take three lines, the empty line one and "ab" one.
  EXPECT_FLOAT_EQ(kMeasurer.PreferredHeight("abcdefghijk\n\nab", 50), (3 + 1 + 1) * 30.0f);
}

}  // namespace
}  // namespace voice
