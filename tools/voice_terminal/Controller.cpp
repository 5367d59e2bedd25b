/*
 * Translates key presses into calls on the scene's widgets. Press reads the mode afresh from the
 * scene for each key and passes the key to that mode's handler, so one key can mean different
 * things in different views. Camera moves are not made at once: Orbit queues them in pointer_, and
 * BeforeFrame plays one step per call, so it has to run before each frame. The quit key only sets
 * a flag; the owner sees it through QuitRequested and calls Quit to save.
 */
#include "tools/voice_terminal/Controller.h"

#include <algorithm>

namespace voiceterm {

// The order of the tests decides when several views are up at once: an active intro wins over
// everything, and the speaker panel wins over the two groups.
eMode Controller::Mode() const {
  if (scene_.intro != nullptr && scene_.intro->gameObject().activeSelf()) return eMode::Intro;
  if (scene_.panelSpeaker != nullptr && scene_.panelSpeaker->activeSelf()) return eMode::Speaker;
  if (scene_.groupSelect != nullptr && scene_.groupSelect->blocksRaycasts) return eMode::Select;
  if (scene_.groupMain != nullptr && scene_.groupMain->blocksRaycasts) return eMode::Chat;
  return eMode::Changing;  // a fade between the views is running
}

// Appends to the line. Text that arrives while the field is disabled is dropped, not kept for
// later.
void Controller::Type(const std::string& text) {
  if (Mode() != eMode::Chat || scene_.input == nullptr || !scene_.input->interactable()) return;
  scene_.input->SetText(scene_.input->text() + text);
}

// Replaces whatever was typed before, then takes the same path as the Enter key, through the send
// button.
void Controller::Say(const std::string& text) {
  if (Mode() != eMode::Chat || scene_.input == nullptr) return;
  scene_.input->SetText(text);
  Press(eKey::Enter);
}

void Controller::Press(eKey key) {
  hint_.clear();
  // Handled before the mode is looked at, so quitting also works during the intro and the fades,
  // when other keys are ignored.
  if (key == eKey::Quit) {
    quit_ = true;
    return;
  }
  switch (Mode()) {
    case eMode::Chat:
      ChatKey(key);
      break;
    case eMode::Speaker:
      SpeakerKey(key);
      break;
    case eMode::Select:
      SelectKey(key);
      break;
    case eMode::Intro:
    case eMode::Changing:
      break;
  }
}

// Relies on scene_.main and scene_.chat being set; the send button, input field and recorder are
// tested before use.
void Controller::ChatKey(eKey key) {
  voice::UIMain& main = *scene_.main;
  switch (key) {
    case eKey::Enter:
      if (scene_.send != nullptr) scene_.send->Click();
      break;
    case eKey::Backspace:
      if (scene_.input != nullptr && !scene_.input->text().empty()) {
        std::string t = scene_.input->text();
        // Removes one whole code point by stepping back over UTF-8 continuation bytes. For "é" (C3
        // A9) cut starts at A9 and moves to C3, so both bytes go and the text stays valid.
        size_t cut = t.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
        scene_.input->SetText(t.substr(0, cut));
      }
      break;
    case eKey::Escape:
      if (scene_.chat->IsTurnRunning()) {
        scene_.chat->Stop();
        if (main.isAutoRecord) main.SetRecordUIState();  // listening starts over
        hint_ = "Stopped waiting for the reply.";
      }
      break;
    case eKey::PageUp:
      ++historyScroll_;  // the screen clamps it
      break;
    case eKey::PageDown:
      historyScroll_ = std::max(historyScroll_ - 1, 0);
      break;
    case eKey::HandsFree:
      if (host_.microphone() == nullptr) {
        hint_ = "Hands-free needs a microphone; none is open (see --mic).";
        break;
      }
      main.ChangeTalkingState();
      break;
    case eKey::Sound:
      // The switch shows "Off": turn speech on; it shows "On": the switch turns it off.
      if (main.isMute) {
        main.ShowVolume();
      } else {
        main.SetVolumeState();
      }
      break;
    case eKey::Settings:
      main.SetVolumeSettingState();
      break;
    case eKey::Characters:
      main.ShowSelectPanel();
      break;
    case eKey::PushToTalk:
      if (host_.microphone() == nullptr) {
        hint_ = "Push-to-talk needs a microphone; none is open (see --mic).";
        break;
      }
      if (scene_.record != nullptr) {
        // Ending is tested first, so the second press stops a recording even if the talking button
        // has been hidden since. A new recording needs the button active, or no button in the
        // scene.
        if (scene_.record->isRecording) {
          scene_.record->EndRecord();
        } else if (scene_.talkingButton == nullptr || scene_.talkingButton->activeSelf()) {
          scene_.record->StartRecoed();
        }
      }
      break;
    case eKey::Share:
      main.Share();
      break;
    case eKey::StorePage:
      if (main.StoreLink().empty()) {
        hint_ = "No store link is set (--store-link URL or QV_STORE_LINK).";
        break;
      }
      main.FeedBack();
      break;
    case eKey::Left:
      Orbit(-kOrbitStepX, 0);
      break;
    case eKey::Right:
      Orbit(kOrbitStepX, 0);
      break;
    case eKey::Up:
      Orbit(0, kOrbitStepY);
      break;
    case eKey::Down:
      Orbit(0, -kOrbitStepY);
      break;
    default:
      break;
  }
}

// Up and Down walk the languages, Left and Right the voices; the page keys jump ten languages.
void Controller::SpeakerKey(eKey key) {
  voice::UIMain& main = *scene_.main;
  switch (key) {
    case eKey::Up:
      StepDropdown(scene_.dropLanguage, -1);
      break;
    case eKey::Down:
      StepDropdown(scene_.dropLanguage, 1);
      break;
    case eKey::PageUp:
      StepDropdown(scene_.dropLanguage, -10);
      break;
    case eKey::PageDown:
      StepDropdown(scene_.dropLanguage, 10);
      break;
    case eKey::Left:
      StepDropdown(scene_.dropSpeaker, -1);
      break;
    case eKey::Right:
      StepDropdown(scene_.dropSpeaker, 1);
      break;
    case eKey::Sound:
      main.SetVolumeState();  // inside the settings view the switch toggles
      break;
    case eKey::Enter:
    case eKey::Escape:
    case eKey::Settings:
      main.HideSpeaker();
      break;
    default:
      break;
  }
}

// Left and Right change the character here, so only the vertical orbit remains on the arrow keys.
void Controller::SelectKey(eKey key) {
  switch (key) {
    case eKey::Left:
      scene_.character->ClickPrevious();
      break;
    case eKey::Right:
      scene_.character->ClickNext();
      break;
    case eKey::Up:
      Orbit(0, kOrbitStepY);
      break;
    case eKey::Down:
      Orbit(0, -kOrbitStepY);
      break;
    case eKey::Enter:
    case eKey::Escape:
    case eKey::Characters:
      scene_.character->Back();
      scene_.main->HideSelectPanel();
      break;
    default:
      break;
  }
}

// Steps stop at the ends and do not wrap: with 12 options and value 5, -10 gives 0 and +10 gives
// 11. The empty list must return early, since last would be -1 and std::clamp needs its low bound
// not above its high one.
void Controller::StepDropdown(host::UIDropdown* dropdown, int by) {
  if (dropdown == nullptr || dropdown->options().empty()) return;
  int last = static_cast<int>(dropdown->options().size()) - 1;
  dropdown->SetValue(std::clamp(dropdown->value() + by, 0, last));
}

// Further orbit keys are dropped until the queued steps have been taken, so holding a key does not
// pile up movement.
void Controller::Orbit(float dx, float dy) {
  if (!pointer_.empty()) return;       // one drag at a time
  pointer_.push_back({true, 0, 0});    // press
  pointer_.push_back({true, dx, dy});  // drag
  pointer_.push_back({false, 0, 0});   // release
}

void Controller::BeforeFrame() {
  size_t entries = scene_.chat->dialogueList.size();
  // Any change of the count resets the scroll, also when the list gets shorter.
  if (entries != seenEntries_) historyScroll_ = 0;  // a new entry is shown
  seenEntries_ = entries;
  host::Input* input = host_.input();
  // Without an input object the steps stay queued.
  if (input == nullptr || pointer_.empty()) return;
  PointerStep step = pointer_.front();
  pointer_.pop_front();
  input->mousePath = true;
  // The movement is relative and never undone, so the next drag starts where this one ended.
  input->mousePosition.x += step.dx;
  input->mousePosition.y += step.dy;
  input->SetMouseButton(0, step.held);
}

void Controller::Quit() {
  quit_ = true;
  // A second call does not send the focus loss again.
  if (saved_) return;
  saved_ = true;
  host_.SetApplicationFocus(false);
}

}  // namespace voiceterm
