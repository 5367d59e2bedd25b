// The main screen's controller: fades between the chat view and the character selection
// (moving the camera back to its start pose), the menu and the sound settings view, the
// sound switch (speech output on or off, stored as "Game_Mute": 1 = on), the hands-free
// switch (starts and stops the capture machine, asking for the microphone first), and
// sharing and the store page (opened only when a link is configured). A new fade of a
// group cancels the pending or running fade of the same group. Main thread only.
#pragma once

#include <array>
#include <string>

#include "GameAsset/Scripts/UI/UIChat.h"
#include "platform/Component.h"
#include "platform/GameObject.h"
#include "platform/Task.h"
#include "platform/ui/Animator.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/FreeLookCamera.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIText.h"

namespace voice {

class UIMain : public host::Component {
 public:
  static constexpr double kFadeSeconds = 0.5;
  static constexpr double kSelectDelaySeconds = 0.8;
  static constexpr double kSpeakerPanelDelaySeconds = 0.1;
  static constexpr float kCameraVertical = 0.5f;
  static constexpr float kCameraHorizontal = 0;
  static constexpr const char* kSettingTag = "ShowVolumeSetting";
  static constexpr const char* kShareSubject = "Chat";
  static constexpr const char* kShareText =
      "The most efficient chat tool, come and use it with me! ";

  // The live main screen: the last one created.
  static UIMain* Instance;

  UIMain();
  ~UIMain() override;

  // ---- scene bindings (any may be null)
  host::GameObject* Panel_Menu = nullptr;
  host::GameObject* Panel_Speaker = nullptr;
  host::GameObject* AutoRecord = nullptr;  // carries the capture machine
  host::GameObject* IconCall = nullptr;
  host::GameObject* IconStopCall = nullptr;
  host::UIImage* ImageAudio = nullptr;
  host::UIText* TextAudio = nullptr;
  std::array<std::string, 2> SpritesAudio{"SoundOff", "SoundOn"};
  host::CanvasGroup* GroupMain = nullptr;
  host::CanvasGroup* GroupSelect = nullptr;
  host::FreeLookCamera* freeLookCam = nullptr;
  host::Animator* AudioAni = nullptr;
  UIChat* ChatControl = nullptr;  // found on this object at start-up
  bool isMute = true;
  bool isAutoRecord = false;

  void ShowMain();
  host::Task SetMainGroup(bool isShow, double delay);
  host::Task SetSelectGroup(bool isShow, double delay);
  void ShowSelectPanel();
  void HideSelectPanel();
  void ShowMenu();
  void HideMenu();
  void ShowVolume();
  void SetVolumeState();
  void SetUIState();
  void SetVolumeSettingState();
  void DelaySetToggle();
  void CloseSetting();
  void HideSpeaker();
  void ChangeTalkingState();
  void SetRecordUIState();
  void Share();
  void FeedBack();

  // Whether the sound settings view is open.
  bool IsSettingOpen() const;
  // Starts the fade of a group, cancelling its earlier fade.
  void FadeMain(bool isShow, double delay);
  void FadeSelect(bool isShow, double delay);
  // The store page's link, empty when none is configured.
  std::string StoreLink() const;

 protected:
  void Start() override;

 private:
  host::Task Fade(host::CanvasGroup* group, bool isShow, double delay, bool moveCamera);
  void Trigger(const char* name);

  host::TaskId mainFade_ = 0;
  host::TaskId selectFade_ = 0;
  host::CallId speakerCall_ = 0;
};

}  // namespace voice
