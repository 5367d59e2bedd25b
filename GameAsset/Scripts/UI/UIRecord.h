// Push-to-talk: while the talk button is held (at most 19 seconds) the microphone records
// 20 seconds at 16 kHz; a hold of a second or more is written whole to "/Audio/test.wav"
// and posted to the push-to-talk recognition endpoint, whose text starts a chat turn.
// While recording, the newest samples feed the level meter.
//
// There is one capture device: a running hands-free machine (`Repeat`) yields it while
// the button is held and waits in Pause for the turn's end; when nothing is sent the
// recorder hands it back itself. Main thread only; the 19-second end is a scheduled call.
#pragma once

#include <memory>
#include <string>

#include "GameAsset/Scripts/Manager/RepeatStateMachine.h"
#include "GameAsset/Scripts/Tool/RecognitionRequest.h"
#include "GameAsset/Scripts/Tool/SpectrumVis.h"
#include "GameAsset/Scripts/UI/UIChat.h"
#include "platform/Component.h"
#include "platform/GameObject.h"
#include "platform/Http.h"
#include "platform/Task.h"
#include "platform/audio/AudioClip.h"
#include "platform/ui/Animator.h"

namespace voice {

class UIRecord : public host::Component {
 public:
  static constexpr double kMinRecordSeconds = 1;  // shorter holds are dropped

  // ---- scene bindings (any may be null)
  UIChat* ChatControl = nullptr;  // receives the recognised text
  SpectrumVis* Spectrum = nullptr;
  host::Animator* _Animator = nullptr;
  host::GameObject* TalkingVis = nullptr;
  host::GameObject* TalkingButton = nullptr;
  host::GameObject* WaitingCircle = nullptr;
  RepeatStateMachine* Repeat = nullptr;

  bool isRecording = false;
  std::shared_ptr<host::AudioClip> audioClip;
  std::string deviceName;  // "" is the default device
  bool loop = false;
  int recordLength = 20;
  int sampleRate = 16000;
  float startRecordTime = 0;
  std::shared_ptr<host::WebRequest> wwwRequest;

  // The talk button pressed and released.
  void StartRecoed();
  void EndRecord();
  void PermissionCallbacks_PermissionGranted(const std::string& permissionName);
  void PermissionCallbacks_PermissionDenied(const std::string& permissionName);
  // Aborts the recognition request if it has not finished; its task takes the failure path.
  void CancelRequest();

 protected:
  void Update() override;

 private:
  host::Task SendRequest(std::string fileName);
  void Hold();
  void ReleaseHold();
  void StopAfterLosingTheDevice();
  static void SetShown(host::GameObject* object, bool shown);

  host::CallId endCall_ = 0;
  bool holdsHandsFree_ = false;  // the hands-free machine waits for this recording
};

}  // namespace voice
