// Hands-free capture: the microphone records into a 20-second ring buffer; the machine
// learns the room's level over 30 frames (Calibrating), waits for a level above it
// (Idle), records the utterance with half a second of pre-roll until one second of quiet
// or the length cap (Listen), copies it out of the ring, cuts a third of the closing
// quiet, writes "/Audio/test.wav" and posts it for recognition (Speak), and waits in
// Pause until the chat pipeline writes Calibrating at the end of the turn. The main
// screen's hands-free switch writes Restart (on) or Stop (off); Stop accepts only Restart.
// "Level" is the largest absolute sample of a window of the ring.
//
// The machine starts in Stop, so nothing listens until the switch turns it on. Main
// thread only; the Speak and recognition tasks are cooperative tasks of this component.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Manager/CaptureControl.h"
#include "GameAsset/Scripts/Tool/RecognitionRequest.h"
#include "GameAsset/Scripts/Tool/SpectrumVis.h"
#include "GameAsset/Scripts/UI/UIChat.h"
#include "platform/Component.h"
#include "platform/GameObject.h"
#include "platform/Http.h"
#include "platform/Task.h"
#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/Microphone.h"
#include "platform/ui/Animator.h"

namespace voice {

class RepeatStateMachine : public ICaptureControl {
 public:
  using RepeatStates = voice::RepeatStates;

  static constexpr int kRingSeconds = 20;
  static constexpr float kMinRecordSeconds = 0.6f;  // shorter utterances are dropped
  static constexpr float kMinThreshold = 0.08f;
  static constexpr float kMaxThreshold = 2.0f;
  static constexpr int kLevelWindow = 256;

  // ---- fields, scene-settable where the scene gives them
  float _RecStartThreshold = 0.1f;
  float _RecEndThreshold = 0.1f;
  int _Mic_Rec_Freq = 10000;
  int _Mic_Max_Rec_Sec = 15;
  float _Had_Rec_Secs = 0;
  float _AvgVol = 0;
  float _AvgVol_Duration = 1;
  float _AvgVol_DurationStart = 1;
  host::IAudioPlayer* AudioSouceListen = nullptr;  // null: the component's own players
  host::IAudioPlayer* AudioSoucePlay = nullptr;
  UIChat* ChatControl = nullptr;  // receives the recognised text
  SpectrumVis* Spectrum = nullptr;
  host::GameObject* WaitingCircle = nullptr;
  host::Animator* _Animator = nullptr;
  RepeatStates state = RepeatStates::Stop;
  float totalVolume = 0;
  int calibrationFrames = 30;
  int calibrationCount = 30;
  bool isMax = true;
  int sampleWindow = 128;
  std::vector<float> data = std::vector<float>(128, 0.0f);
  std::vector<float> m_dataForCalAvgVol = std::vector<float>(kLevelWindow, 0.0f);
  int m_rec_start_pos = 0;
  int m_rec_end_pos = 0;
  RepeatStates BeforeState = RepeatStates::Stop;
  bool IsPaused = false;
  bool IsActive = false;
  std::shared_ptr<host::WebRequest> wwwRequest;

  // ---- the state: reading it is plain; writing runs the transition rules
  RepeatStates currentState() const override { return state; }
  void SetCurrentState(RepeatStates value) override;

  void SetMax(bool value) { isMax = value; }
  // Aborts the recognition request if it has not finished; its task takes the failure path.
  void CancelRequest();
  // Stop at once: no entry actions; tasks, request, players and microphone stopped.
  void StopRecord();
  // Push-to-talk takes the one capture device: a running machine lets go of it and
  // waits in Pause, like during a turn, until the turn's end writes Calibrating. Its
  // utterance and request in progress are dropped. False (nothing done) in Stop.
  bool YieldToPushToTalk();
  // Copies [startTime, endTime) seconds of the clip into a new one-channel clip
  // "ExtractedClip"; null when that range holds no sample of the clip.
  static std::shared_ptr<host::AudioClip> ExtractClip(const host::AudioClip& sourceClip,
                                                      float startTime, float endTime);

  // The levels as the per-frame steps compute them (exposed for the scene's debugging).
  float CalAvgVol();
  void GetMaxVolume();
  float GetAverageVolume();

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void OnApplicationPause(bool paused) override;

 private:
  void StopReset();
  void Calibrating_EnterState();
  void Idle_EnterState();
  void Listen_EnterState();
  void Calibrating_StateUpdate();
  void Idle_StateUpdate();
  void Listen_StateUpdate();
  host::Task Speak_Task();
  host::Task SendRequest(std::string fileName);
  // Saves the copied utterance and starts its recognition; false when it was dropped.
  bool SendUtterance(const host::AudioClip& copy, int copied);
  void AbortRequest();
  void SetWaiting(bool shown);
  void SetMeterShown(bool shown);

  host::IMicrophone* Mic() const;
  bool HasPermission() const;
  bool HasDevice() const;
  bool IsRecording() const;
  int Position() const;
  // The ring-buffer clip: what the microphone records into, held by AudioSouceListen.
  std::shared_ptr<host::AudioClip> Ring() const;
  void StartMicrophone(bool loop);

  std::unique_ptr<host::IAudioPlayer> ownListen_;
  std::unique_ptr<host::IAudioPlayer> ownPlay_;
};

}  // namespace voice
