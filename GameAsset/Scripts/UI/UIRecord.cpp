/*
 * Records while the talk button is held and passes the clip on to recognition. StartRecoed takes
 * the device from the hands-free machine, starts the clip and schedules EndRecord, which the
 * button's release also reaches; whichever comes first does the work and clears isRecording. From
 * there the clip is either dropped, with the machine resumed by ReleaseHold, or saved and handed
 * to SendRequest.
 */
#include "GameAsset/Scripts/UI/UIRecord.h"

#include <algorithm>
#include <exception>

#include "GameAsset/Scripts/Tool/SaveWav.h"
#include "platform/Host.h"
#include "platform/audio/Microphone.h"

namespace voice {

void UIRecord::StartRecoed() {
  host::IMicrophone* mic = host().microphone();
  if (mic == nullptr) return;  // no capture device at all
  if (!mic->HasPermission()) {
    // Both callbacks merely log, so a press that had to ask records nothing and the button must be
    // pressed again.
    mic->RequestPermission(host::PermissionCallbacks{
        [this](const std::string& name) { PermissionCallbacks_PermissionGranted(name); },
        [this](const std::string& name) { PermissionCallbacks_PermissionDenied(name); }});
    return;
  }
  if (isRecording) return;  // one recording and one scheduled end at a time
  // Comes before mic->Start because the machine has to give up the device first; a failed start
  // undoes it.
  Hold();
  host().Log("Start recording...");
  audioClip = mic->Start(deviceName, loop, recordLength, sampleRate);
  if (!audioClip) {
    host().Log("Microphone unavailable");
    ReleaseHold();
    return;
  }
  SetShown(TalkingVis, true);
  isRecording = true;
  startRecordTime = static_cast<float>(host().Time());
  if (_Animator != nullptr) _Animator->SetBool("Listen", true);
  // One second short of the clip, 20 - 1 = 19 s, so the end comes before the clip is full.
  endCall_ = Invoke([this] { EndRecord(); }, recordLength - 1);
}

void UIRecord::EndRecord() {
  if (_Animator != nullptr) _Animator->SetBool("Listen", false);
  if (!isRecording) return;  // a release without a recording of ours
  host::IMicrophone* mic = host().microphone();
  if (mic == nullptr || !mic->HasPermission() || !mic->IsRecording(deviceName)) {
    StopAfterLosingTheDevice();
    return;
  }
  isRecording = false;
  // Left pending after an early release, the scheduled call could cut a later recording short.
  CancelInvoke(endCall_);
  endCall_ = 0;
  mic->End(deviceName);
  host().Log("Stop recording.");
  SetShown(TalkingVis, false);
  if (host().Time() - startRecordTime < kMinRecordSeconds) {
    ReleaseHold();
    return;
  }
  SetShown(TalkingButton, false);
  SetShown(WaitingCircle, true);
  try {
    // All of the clip: what follows the release is silence.
    SaveWav::Save(host().DataPath().string(), RecognitionRequest::kFileName, *audioClip);
  } catch (const std::exception& e) {
    host().Log(std::string("Save Error: ") + e.what());
    SetShown(TalkingButton, true);
    SetShown(WaitingCircle, false);
    ReleaseHold();
    return;
  }
  holdsHandsFree_ = false;  // the turn's end hands the machine back
  StartTask(SendRequest(RecognitionRequest::kFileName));
}

void UIRecord::StopAfterLosingTheDevice() {
  // Someone else ended the capture: let go instead of staying stuck in "recording".
  isRecording = false;
  CancelInvoke(endCall_);
  endCall_ = 0;
  SetShown(TalkingVis, false);
  ReleaseHold();
}

void UIRecord::Update() {
  if (!isRecording) return;
  if (Repeat != nullptr && Repeat->currentState() != RepeatStates::Stop &&
      Repeat->currentState() != RepeatStates::Pause) {
    Hold();  // hands-free was switched on meanwhile: it waits for this recording
  }
  host::IMicrophone* mic = host().microphone();
  if (Spectrum == nullptr || !audioClip || mic == nullptr || !mic->IsRecording(deviceName)) return;
  const int count = static_cast<int>(Spectrum->Spects.size());
  if (count == 0 || count > audioClip->samples()) return;
  // Takes the samples just before the write position, clamped at the clip's start: with 512
  // values, position 16000 reads from 15488 and position 300 from 0.
  audioClip->GetData(Spectrum->Spects, std::max(mic->GetPosition(deviceName) - count, 0));
}

host::Task UIRecord::SendRequest(std::string fileName) {
  // wwwRequest is passed by address so that CancelRequest can reach the request while this task is
  // suspended.
  co_await RecognitionRequest::Run(
      &host(), RecognitionRequest::Url(host().settings().pushToTalkBaseUrl, "/api/recog"),
      std::move(fileName), &wwwRequest, ChatControl, true);
  SetShown(TalkingButton, true);
  SetShown(WaitingCircle, false);
}

void UIRecord::CancelRequest() {
  if (wwwRequest && !wwwRequest->IsDone()) wwwRequest->Abort();
}

void UIRecord::PermissionCallbacks_PermissionGranted(const std::string& permissionName) {
  host().Log(permissionName + " PermissionCallbacks_PermissionGranted");
}

void UIRecord::PermissionCallbacks_PermissionDenied(const std::string& permissionName) {
  host().Log(permissionName + " PermissionCallbacks_PermissionDenied");
}

void UIRecord::Hold() {
  if (Repeat != nullptr && Repeat->YieldToPushToTalk()) holdsHandsFree_ = true;
}

void UIRecord::ReleaseHold() {
  if (!holdsHandsFree_) return;
  // Cleared first, so a second call does nothing. The machine is woken only from Pause; if it was
  // stopped meanwhile, it stays stopped.
  holdsHandsFree_ = false;
  if (Repeat != nullptr && Repeat->currentState() == RepeatStates::Pause)
    Repeat->SetCurrentState(RepeatStates::Calibrating);
}

void UIRecord::SetShown(host::GameObject* object, bool shown) {
  if (object != nullptr) object->SetActive(shown);
}

}  // namespace voice
