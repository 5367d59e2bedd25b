/*
 * Drives the main screen's views by starting timed fades and firing animator triggers. isMute
 * mirrors the stored sound switch in the opposite sense (a stored 0 gives true), and changes go to
 * the preferences and on to the chat. Whether the sound settings are open is read from the
 * animator, not kept in a field. Hands-free changes pass through SetRecordUIState, which sets the
 * icons from isAutoRecord and then the capture machine's state.
 */
#include "GameAsset/Scripts/UI/UIMain.h"

#include <algorithm>

#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "GameAsset/Scripts/Manager/RepeatStateMachine.h"
#include "platform/Host.h"
#include "platform/Preferences.h"
#include "platform/ShareSheet.h"
#include "platform/audio/Microphone.h"

namespace voice {

UIMain* UIMain::Instance = nullptr;

UIMain::UIMain() { Instance = this; }

UIMain::~UIMain() {
  // A newer screen may have taken Instance already, and clearing it unconditionally would drop
  // that one.
  if (Instance == this) Instance = nullptr;
}

void UIMain::Start() {
  host().SetTargetFrameRate(30);
  int v = host().preferences().GetInt(SettingsKeys::GAME_MUTE, SettingsKeys::DEFAULT_MUTE);
  isMute = v == 0;
  if (v != 0) {
    SetUIState();
    Trigger("ShowVolume");
  }
  ChatControl = gameObject().GetComponent<UIChat>();
  if (ChatControl != nullptr) ChatControl->UpdateSpeakAttributes(isMute);
}

// ---------------------------------------------------------------- fades

void UIMain::ShowMain() { FadeMain(true, 0); }

host::Task UIMain::SetMainGroup(bool isShow, double delay) {
  return Fade(GroupMain, isShow, delay, false);
}

host::Task UIMain::SetSelectGroup(bool isShow, double delay) {
  return Fade(GroupSelect, isShow, delay, isShow);
}

void UIMain::FadeMain(bool isShow, double delay) {
  // Two fades of one group would both write its alpha, so the earlier task ends first.
  if (mainFade_ != 0) StopTask(mainFade_);
  mainFade_ = StartTask(SetMainGroup(isShow, delay));
}

void UIMain::FadeSelect(bool isShow, double delay) {
  if (selectFade_ != 0) StopTask(selectFade_);
  selectFade_ = StartTask(SetSelectGroup(isShow, delay));
}

// Waits out the delay, then moves alpha linearly by frame time: at t = 0.25 of 0.5 s, k is 0.5 and
// alpha is 0.5 in either direction. The start is a fixed 0 or 1, not the group's present alpha, so
// a fade that replaces a half-done one jumps there first.
host::Task UIMain::Fade(host::CanvasGroup* group, bool isShow, double delay, bool moveCamera) {
  if (delay > 0) co_await host::WaitSeconds(delay);
  if (group == nullptr) co_return;
  const float start = isShow ? 0.0f : 1.0f;
  const float end = isShow ? 1.0f : 0.0f;
  host::FreeLookCamera* cam = moveCamera ? freeLookCam : nullptr;
  const float startY = cam != nullptr ? cam->m_YAxis.Value : 0;
  const float startX = cam != nullptr ? cam->m_XAxis.Value : 0;
  double t = 0;
  while (t < kFadeSeconds) {
    float k = static_cast<float>(std::clamp(t / kFadeSeconds, 0.0, 1.0));
    group->alpha = start + k * (end - start);
    if (cam != nullptr) {
      cam->m_YAxis.Value = startY + (kCameraVertical - startY) * k;
      cam->m_XAxis.Value = startX + (kCameraHorizontal - startX) * k;
    }
    t += host().DeltaTime();
    co_await host::NextFrame();
  }
  // The loop ends without drawing k = 1, so the exact end values are written here. Raycast
  // blocking also changes only now; a fade cancelled earlier leaves it as it was.
  group->alpha = end;
  group->blocksRaycasts = isShow;
  if (cam != nullptr) {
    cam->m_YAxis.Value = kCameraVertical;
    cam->m_XAxis.Value = kCameraHorizontal;
  }
}

// Hands-free and the chat are stopped before the fades start. The main view takes 0.5 s to go and
// the selection starts after 0.8 s, so the two do not overlap; HideSelectPanel mirrors these
// delays.
void UIMain::ShowSelectPanel() {
  isAutoRecord = false;
  host().preferences().SetInt(SettingsKeys::GAME_AUTORECORD, 0);
  SetRecordUIState();
  if (ChatControl != nullptr) ChatControl->Stop();
  FadeMain(false, 0);
  FadeSelect(true, kSelectDelaySeconds);
}

void UIMain::HideSelectPanel() {
  FadeMain(true, kSelectDelaySeconds);
  FadeSelect(false, 0);
}

// ---------------------------------------------------------------- menu and sound

void UIMain::ShowMenu() {
  if (Panel_Menu != nullptr) Panel_Menu->SetActive(true);
}

void UIMain::HideMenu() {
  if (Panel_Menu != nullptr) Panel_Menu->SetActive(false);
}

void UIMain::SetUIState() {
  const std::string& sprite = SpritesAudio[isMute ? 0 : 1];
  if (ImageAudio != nullptr) ImageAudio->SetSprite(sprite);
  if (TextAudio != nullptr) TextAudio->SetText(isMute ? "Off" : "On");
}

void UIMain::ShowVolume() {
  isMute = false;
  host().preferences().SetInt(SettingsKeys::GAME_MUTE, 1);
  SetUIState();
  Trigger("ShowVolume");
  if (ChatControl != nullptr) ChatControl->UpdateSpeakAttributes(false);
}

void UIMain::SetVolumeState() {
  if (IsSettingOpen()) {
    // Inside the settings view the switch toggles; "Game_Mute" 1 means output on.
    host().preferences().SetInt(SettingsKeys::GAME_MUTE, isMute ? 1 : 0);
    // Flipped after the write, which relies on the old value: muted (true) stores 1, then becomes
    // false.
    isMute = !isMute;
    SetUIState();
  } else {
    // With the settings view closed this mutes and does not toggle; icon and text catch up when
    // SetVolumeSettingState next opens the view.
    isMute = true;
    host().preferences().SetInt(SettingsKeys::GAME_MUTE, 0);
    Trigger("ShowMute");
  }
  if (ChatControl != nullptr) ChatControl->UpdateSpeakAttributes(isMute);
}

bool UIMain::IsSettingOpen() const {
  return AudioAni != nullptr && AudioAni->IsCurrentStateTag(kSettingTag);
}

// Closes the view if it is open, choosing the trigger by isMute. Otherwise it opens the view, and
// the speaker panel follows 0.1 s later through a call that replaces a pending one.
void UIMain::SetVolumeSettingState() {
  if (IsSettingOpen()) {
    Trigger(isMute ? "HideVolumeSetting2" : "HideVolumeSetting");
    return;
  }
  SetUIState();
  Trigger("ShowVolumeSetting");
  CancelInvoke(speakerCall_);
  speakerCall_ = Invoke([this] { DelaySetToggle(); }, kSpeakerPanelDelaySeconds);
}

void UIMain::DelaySetToggle() {
  if (Panel_Speaker != nullptr) Panel_Speaker->SetActive(true);
}

void UIMain::CloseSetting() {
  if (IsSettingOpen()) Trigger(isMute ? "HideVolumeSetting2" : "HideVolumeSetting");
}

// Relies on the toggle in SetVolumeSettingState: an open settings view is closed, but a closed one
// is opened and the speaker panel scheduled again.
void UIMain::HideSpeaker() {
  if (Panel_Speaker != nullptr) Panel_Speaker->SetActive(false);
  SetVolumeSettingState();
}

void UIMain::Trigger(const char* name) {
  if (AudioAni != nullptr) AudioAni->SetTrigger(name);
}

// ---------------------------------------------------------------- hands-free

void UIMain::ChangeTalkingState() {
  host::IMicrophone* mic = host().microphone();
  if (mic == nullptr) {
    host().Log("No microphone");
    return;
  }
  if (!mic->HasPermission()) {
    mic->RequestPermission({});
    return;  // the user switches again once it is granted
  }
  isAutoRecord = !isAutoRecord;
  SetRecordUIState();
}

void UIMain::SetRecordUIState() {
  if (AutoRecord != nullptr) {
    if (host::GameObject* vis = AutoRecord->FindChild("TalkingVis")) vis->SetActive(false);
    if (host::GameObject* spinner = AutoRecord->FindChild("Spinner")) spinner->SetActive(false);
  }
  if (IconCall != nullptr) IconCall->SetActive(!isAutoRecord);
  if (IconStopCall != nullptr) IconStopCall->SetActive(isAutoRecord);
  RepeatStateMachine* repeat =
      AutoRecord != nullptr ? AutoRecord->GetComponent<RepeatStateMachine>() : nullptr;
  // The machine sits on the AutoRecord object; without it the icons still follow isAutoRecord.
  if (repeat != nullptr) {
    repeat->SetCurrentState(isAutoRecord ? RepeatStates::Restart : RepeatStates::Stop);
  }
}

// ---------------------------------------------------------------- sharing

std::string UIMain::StoreLink() const { return host().settings().storeLink; }

void UIMain::Share() {
  if (host::IShareSheet* share = host().share()) {
    share->Share(kShareSubject, kShareText + StoreLink());
  }
}

void UIMain::FeedBack() {
  std::string link = StoreLink();
  if (link.empty()) {
    host().Log("No store link configured");
    return;
  }
  if (host::IShareSheet* share = host().share()) share->OpenUrl(link);
}

}  // namespace voice
