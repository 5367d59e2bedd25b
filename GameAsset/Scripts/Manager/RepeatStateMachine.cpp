/*
 * Turns a continuous microphone recording into single utterances and sends them off for
 * recognition. Update runs the per-frame step of the current state, and SetCurrentState runs the
 * exit and entry actions, so the states are linked through that setter rather than by calling each
 * other's steps. Positions in the ring are the shared data: Idle and Listen set the start, leaving
 * Listen sets the end, and Speak_Task cuts between them. Speak_Task and SendRequest run as tasks,
 * and StopRecord or YieldToPushToTalk ends them together with the request.
 */
#include "GameAsset/Scripts/Manager/RepeatStateMachine.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>

#include "GameAsset/Scripts/Tool/SaveWav.h"
#include "platform/Host.h"

namespace voice {

namespace {

using host::AudioClip;

// Samples [first, first + count) of `source` as a new one-channel clip, or null when
// that range is empty or lies outside the clip.
std::shared_ptr<AudioClip> CopySamples(const AudioClip& source, long long first, long long count) {
  first = std::max(first, 0LL);
  count = std::min(count, static_cast<long long>(source.samples()) - first);
  if (count <= 0) return nullptr;
  auto clip = AudioClip::Create("ExtractedClip", static_cast<int>(count), 1, source.frequency());
  if (!clip || !source.GetData(clip->data(), static_cast<int>(first))) return nullptr;
  return clip;
}

float LargestMagnitude(std::span<const float> samples) {
  float largest = 0;
  for (float s : samples) largest = std::max(largest, std::fabs(s));
  return largest;
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

void RepeatStateMachine::Awake() {
  // Later code uses both players without a null check, so a player the scene left out is replaced
  // here.
  if (AudioSouceListen == nullptr) {
    ownListen_ = std::make_unique<host::NullAudioPlayer>(host().clock());
    AudioSouceListen = ownListen_.get();
  }
  if (AudioSoucePlay == nullptr) {
    ownPlay_ = std::make_unique<host::NullAudioPlayer>(host().clock());
    AudioSoucePlay = ownPlay_.get();
  }
}

void RepeatStateMachine::OnEnable() { IsActive = true; }

void RepeatStateMachine::OnDisable() {
  IsActive = false;
  StopRecord();
}

void RepeatStateMachine::OnApplicationPause(bool paused) {
  if (paused) {
    if (!IsActive) return;
    IsPaused = true;
    // Saved before StopRecord, which overwrites `state` with Stop.
    BeforeState = state;
    StopRecord();
    SetWaiting(false);
  } else if (IsPaused && IsActive) {
    IsPaused = false;
    // StopRecord left the machine in Stop, which accepts only Restart, so it resumes by
    // calibrating anew and not in the earlier state.
    if (BeforeState != RepeatStates::Stop) SetCurrentState(RepeatStates::Restart);
  }
}

void RepeatStateMachine::Update() {
  switch (state) {
    case RepeatStates::Calibrating:
      Calibrating_StateUpdate();
      break;
    case RepeatStates::Idle:
      Idle_StateUpdate();
      break;
    case RepeatStates::Listen:
      Listen_StateUpdate();
      break;
    default:
      break;  // Speak works in its task; the others wait
  }
}

// ---------------------------------------------------------------- the state setter

void RepeatStateMachine::SetCurrentState(RepeatStates value) {
  // This setter does not store Restart in `state`, so writing Restart while Calibrating gets past
  // this check and begins the calibration again.
  if (value == state) return;
  // Taken on the way out, before the entry into Speak, whose task cuts the utterance at this
  // position.
  if (state == RepeatStates::Listen) m_rec_end_pos = Position();
  if (state == RepeatStates::Speak) _AvgVol = 0;
  if (state == RepeatStates::Stop) {
    if (value != RepeatStates::Restart) return;
    state = RepeatStates::Calibrating;
    Calibrating_EnterState();
    return;
  }
  if (value == RepeatStates::Restart) value = RepeatStates::Calibrating;
  // Assigned before the entry action, because an entry action may itself call the setter, as
  // Calibrating_EnterState does without permission.
  state = value;
  switch (value) {
    case RepeatStates::Calibrating:
      Calibrating_EnterState();
      break;
    case RepeatStates::Idle:
      Idle_EnterState();
      break;
    case RepeatStates::Listen:
      Listen_EnterState();
      break;
    case RepeatStates::Speak:
      StartTask(Speak_Task());
      break;
    case RepeatStates::PlayAction:
      AudioSoucePlay->Stop();
      break;
    case RepeatStates::Pause:
    case RepeatStates::Stop:
      // Running tasks are left alone here: SendUtterance enters Pause from inside Speak_Task,
      // which has to go on.
      StopReset();
      break;
    case RepeatStates::Restart:
      break;  // turned into Calibrating above
  }
}

// Silences both players and sees that the ring is being recorded. The microphone is started only
// when it is not running, so a recording in progress keeps its content and position.
void RepeatStateMachine::StopReset() {
  _AvgVol = 0;
  AudioSoucePlay->Stop();
  AudioSoucePlay->SetClip(nullptr);
  AudioSouceListen->Stop();
  if (HasPermission() && HasDevice() && !IsRecording()) {
    host().Log("Microphone Start");
    StartMicrophone(true);
  }
}

void RepeatStateMachine::Calibrating_EnterState() {
  if (!HasPermission()) {
    SetCurrentState(RepeatStates::Stop);
    return;
  }
  StopReset();
  totalVolume = 0;
  calibrationCount = calibrationFrames;
}

void RepeatStateMachine::Idle_EnterState() {
  SetMeterShown(true);
  if (!HasPermission()) {
    SetCurrentState(RepeatStates::Stop);
  } else {
    StopReset();
  }
}

void RepeatStateMachine::Listen_EnterState() {
  _Had_Rec_Secs = 0;
  _AvgVol = 0;
  _AvgVol_Duration = _AvgVol_DurationStart;
  if (AudioSoucePlay->isPlaying()) AudioSoucePlay->Stop();
  if (IsRecording()) {
    // Half a second of pre-roll, taken from the end of the ring when it just wrapped.
    int p = Position();
    _Had_Rec_Secs = 0.5f;
    // At 10000 Hz the pre-roll is 5000 samples: position 3000 gives -2000, which in a ring of
    // 200000 becomes 198000. Speak_Task then finds the start behind the end and joins two pieces.
    m_rec_start_pos = p - _Mic_Rec_Freq / 2;
    if (m_rec_start_pos < 0) {
      auto ring = Ring();
      m_rec_start_pos += ring ? ring->samples() : kRingSeconds * _Mic_Rec_Freq;
    }
  } else {
    StartMicrophone(false);
    m_rec_start_pos = m_rec_end_pos = 0;
  }
}

// ---------------------------------------------------------------- per frame

void RepeatStateMachine::Calibrating_StateUpdate() {
  float threshold;
  if (isMax) {
    GetMaxVolume();
    if (--calibrationCount > 0) return;
    threshold = totalVolume + 0.02f;
  } else {
    totalVolume += GetAverageVolume();
    if (--calibrationCount > 0) return;
    // With 30 frames at the 0.06 floor of GetAverageVolume this comes to 1.8 / 30 + 0.02 = 0.08,
    // the same as kMinThreshold.
    threshold = totalVolume / 30 + 0.02f;
  }
  _RecStartThreshold = std::clamp(threshold, kMinThreshold, kMaxThreshold);
  SetCurrentState(RepeatStates::Idle);
}

void RepeatStateMachine::Idle_StateUpdate() {
  if (!HasPermission() || !IsRecording()) return;
  CalAvgVol();
  m_rec_start_pos = Position();
  if (_AvgVol > _RecStartThreshold) SetCurrentState(RepeatStates::Listen);
}

void RepeatStateMachine::Listen_StateUpdate() {
  const float dt = static_cast<float>(host().DeltaTime());
  if (IsRecording() && Spectrum != nullptr && !Spectrum->Spects.empty()) {
    if (auto ring = Ring();
        ring && Spectrum->Spects.size() <= static_cast<size_t>(ring->samples())) {
      int count = static_cast<int>(Spectrum->Spects.size());
      ring->GetData(Spectrum->Spects, std::max(Position() - count, 0));
    }
  }
  CalAvgVol();
  _Had_Rec_Secs += dt;
  // One loud frame refills the whole quiet period, so pauses shorter than _AvgVol_DurationStart
  // stay inside the utterance.
  if (_AvgVol >= _RecEndThreshold) {
    _AvgVol_Duration = _AvgVol_DurationStart;
  } else {
    _AvgVol_Duration -= dt;
  }
  // With the default cap of 15 seconds the recording ends once 14.4 seconds are reached, pre-roll
  // included.
  if (_AvgVol_Duration <= 0 || _Had_Rec_Secs + kMinRecordSeconds >= _Mic_Max_Rec_Sec) {
    // Hidden first: a discarded utterance goes straight back to Idle, which shows it.
    SetMeterShown(false);
    SetCurrentState(RepeatStates::Speak);
  }
}

// Reads the samples just before the write position and leaves their peak in _AvgVol, which the
// callers here use instead of the returned value. Despite the name, the level is not an average.
float RepeatStateMachine::CalAvgVol() {
  const int p = Position();
  const int window = static_cast<int>(m_dataForCalAvgVol.size());
  if (HasDevice()) {
    if (auto ring = Ring(); ring && window <= ring->samples())
      ring->GetData(m_dataForCalAvgVol, std::max(p - window, 0));
  }
  const int n = std::min(p, window);
  // Just after the ring wrapped too few new samples exist: keep the last level.
  if (n <= 100) return 0;
  // Just the first `n` samples are recent: at position 150 the read starts at 0, and the last 106
  // of the 256 lie ahead of the write position.
  _AvgVol = LargestMagnitude(std::span<const float>(m_dataForCalAvgVol).first(n));
  return _AvgVol;
}

void RepeatStateMachine::GetMaxVolume() {
  const int p = Position();
  // Also keeps the offset below from going negative: with the default window of 128 the smallest
  // position let through, 129, gives offset 0.
  if (p <= sampleWindow) return;
  auto ring = Ring();
  if (!ring || !ring->GetData(data, p - (sampleWindow + 1))) return;
  totalVolume = std::max(totalVolume, LargestMagnitude(data));
}

float RepeatStateMachine::GetAverageVolume() {
  constexpr float kFloor = 0.06f;
  const int p = Position();
  if (p <= sampleWindow) return kFloor;
  auto ring = Ring();
  if (!ring || !ring->GetData(data, p - (sampleWindow + 1))) return kFloor;
  float sum = 0;
  for (float s : data) sum += std::fabs(s);
  return std::max(sum / static_cast<float>(sampleWindow), kFloor);
}

// ---------------------------------------------------------------- speak and send

host::Task RepeatStateMachine::Speak_Task() {
  SetWaiting(true);
  _AvgVol = 0;
  AudioSouceListen->Stop();
  AudioSoucePlay->SetClip(nullptr);
  std::shared_ptr<AudioClip> ring = Ring();
  const bool inRing = ring && m_rec_start_pos >= 0 && m_rec_start_pos < ring->samples() &&
                      m_rec_end_pos >= 0 && m_rec_end_pos <= ring->samples();
  if (!IsRecording() || !inRing) {
    // Without a recording there is nothing to cut: listen afresh.
    host().Log("No recording to send");
    SetWaiting(false);
    SetCurrentState(RepeatStates::Calibrating);
    co_return;
  }
  // Work goes on in a copy because the microphone may keep writing into the ring during the waits
  // below.
  std::shared_ptr<AudioClip> copy =
      AudioClip::Create("audio", ring->samples(), ring->channels(), _Mic_Rec_Freq);
  std::copy(ring->data().begin(), ring->data().end(), copy->data().begin());
  AudioSoucePlay->SetClip(copy);

  const size_t channels = static_cast<size_t>(copy->channels());
  const int len = m_rec_end_pos - m_rec_start_pos;
  int copied = 0;
  // Start 50000 and end 80000 give 30000 samples; start 198000 and end 15000 in a ring of 200000
  // give 2000 + 15000 = 17000.
  if (len >= 0) {
    std::vector<float> utterance(static_cast<size_t>(len) * channels);
    if (len > 0) {
      copy->GetData(utterance, m_rec_start_pos);
      copy->SetData(utterance, 0);
    }
    copied = len;
  } else {
    // The utterance runs over the end of the ring: its tail, then its head.
    std::vector<float> d1(static_cast<size_t>(copy->samples() - m_rec_start_pos) * channels);
    copy->GetData(d1, m_rec_start_pos);
    co_await host::WaitSeconds(0.1);
    std::vector<float> d2(static_cast<size_t>(m_rec_end_pos) * channels);
    if (!d2.empty()) copy->GetData(d2, 0);
    co_await host::WaitSeconds(0.1);
    d1.insert(d1.end(), d2.begin(), d2.end());
    // Written only after both pieces were read, since it overwrites the head of the copy.
    copy->SetData(d1, 0);
    co_await host::WaitSeconds(0.1);
    copied = copy->samples() - m_rec_start_pos + m_rec_end_pos;
  }

  // True from SendUtterance means it has already chosen the next state, even when saving failed;
  // only a dropped utterance returns to Idle here.
  if (_Had_Rec_Secs < kMinRecordSeconds || !SendUtterance(*copy, copied)) {
    SetWaiting(false);
    SetCurrentState(RepeatStates::Idle);
  }
}

bool RepeatStateMachine::SendUtterance(const AudioClip& copy, int copied) {
  // The closing quiet is cut by a third; the cut never reaches past what was copied.
  const float endTime = _Had_Rec_Secs - _AvgVol_DurationStart / 3;
  // Three seconds at 10000 Hz with the default quiet of one second give 26666 samples. The time
  // comes from frame deltas and `copied` from ring positions, so the two can disagree.
  long long count = static_cast<long long>(static_cast<double>(copy.frequency()) * endTime);
  count = std::min(count, static_cast<long long>(copied));
  std::shared_ptr<AudioClip> utterance = CopySamples(copy, 0, count);
  if (!utterance) return false;
  try {
    SaveWav::Save(host().DataPath().string(), RecognitionRequest::kFileName, *utterance);
  } catch (const std::exception& e) {
    host().Log(std::string("Save Error: ") + e.what());
    SetWaiting(false);
    SetCurrentState(RepeatStates::Calibrating);
    // Counts as handled, so that Speak_Task does not replace Calibrating with Idle.
    return true;
  }
  // Pause first: a request that fails at once hands back Calibrating, which must win.
  SetCurrentState(RepeatStates::Pause);
  StartTask(SendRequest(RecognitionRequest::kFileName));
  return true;
}

host::Task RepeatStateMachine::SendRequest(std::string fileName) {
  co_await RecognitionRequest::Run(
      &host(), RecognitionRequest::Url(host().settings().backendBaseUrl, "/recog"),
      std::move(fileName), &wwwRequest, ChatControl, false);
  SetWaiting(false);
}

std::shared_ptr<AudioClip> RepeatStateMachine::ExtractClip(const AudioClip& sourceClip,
                                                           float startTime, float endTime) {
  const double f = sourceClip.frequency();
  const long long first = static_cast<long long>(f * startTime);
  // Both ends are rounded to samples before subtracting, so adjoining ranges share no sample and
  // leave no gap: 0.5 to 1.5 seconds at 10000 Hz is 5000 up to 15000.
  const long long count = static_cast<long long>(f * endTime) - first;
  return CopySamples(sourceClip, first, count);
}

// ---------------------------------------------------------------- stopping

void RepeatStateMachine::CancelRequest() {
  if (wwwRequest && !wwwRequest->IsDone()) wwwRequest->Abort();
}

void RepeatStateMachine::AbortRequest() {
  CancelRequest();
  wwwRequest.reset();
}

void RepeatStateMachine::StopRecord() {
  // Set directly: going through the setter would run StopReset, which can start the microphone
  // again.
  state = RepeatStates::Stop;
  StopAllTasks();
  // Comes after StopAllTasks, so the recognition task is stopped before its request is aborted.
  AbortRequest();
  AudioSoucePlay->Stop();
  AudioSoucePlay->SetClip(nullptr);
  AudioSouceListen->Stop();
  AudioSouceListen->SetClip(nullptr);
  if (HasPermission() && HasDevice() && IsRecording()) {
    host().Log("End Reocrd");
    Mic()->End("");
  }
}

bool RepeatStateMachine::YieldToPushToTalk() {
  if (state == RepeatStates::Stop) return false;
  StopAllTasks();
  AbortRequest();
  SetWaiting(false);
  SetCurrentState(RepeatStates::Pause);
  return true;
}

// ---------------------------------------------------------------- helpers

void RepeatStateMachine::SetWaiting(bool shown) {
  if (WaitingCircle != nullptr) WaitingCircle->SetActive(shown);
}

void RepeatStateMachine::SetMeterShown(bool shown) {
  if (Spectrum != nullptr) Spectrum->gameObject().SetActive(shown);
}

// Null on a host without a microphone; the helpers below then answer false or 0, so the state code
// needs no check of its own.
host::IMicrophone* RepeatStateMachine::Mic() const { return host().microphone(); }

bool RepeatStateMachine::HasPermission() const {
  return Mic() != nullptr && Mic()->HasPermission();
}

bool RepeatStateMachine::HasDevice() const { return Mic() != nullptr && !Mic()->devices().empty(); }

bool RepeatStateMachine::IsRecording() const { return Mic() != nullptr && Mic()->IsRecording(""); }

int RepeatStateMachine::Position() const { return Mic() != nullptr ? Mic()->GetPosition("") : 0; }

std::shared_ptr<AudioClip> RepeatStateMachine::Ring() const { return AudioSouceListen->clip(); }

void RepeatStateMachine::StartMicrophone(bool loop) {
  if (Mic() == nullptr) return;
  // The clip stored here is the one Ring() returns, so SetClip(nullptr) on this player also takes
  // the ring away.
  AudioSouceListen->SetClip(Mic()->Start("", loop, kRingSeconds, _Mic_Rec_Freq));
}

}  // namespace voice
