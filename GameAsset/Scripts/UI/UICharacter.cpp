/*
 * Moves a selection through a list of characters and applies it. Start restores the stored index
 * and activates that entry; the click handlers wrap the index and go through ShowCharacter, which
 * stores it, passes animator, persona and mixer group on through HandOver, and then switches the
 * scene objects. With sound on it also starts SendGetRequest, which fetches, decodes and plays the
 * greeting. greeting_ holds that task's id, so that StopGreeting can end it before another starts.
 */
#include "GameAsset/Scripts/UI/UICharacter.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "GameAsset/Scripts/UI/SpeechText.h"
#include "platform/Host.h"
#include "platform/Http.h"
#include "platform/Localization.h"
#include "platform/Preferences.h"
#include "platform/audio/MpegDecoder.h"

namespace voice {

namespace {
// An index outside the list gives a null pointer or an empty string, so the parallel lists may be
// shorter than CharacterList.
template <class T>
T At(const std::vector<T>& list, int i) {
  return i >= 0 && static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)] : T{};
}
}  // namespace

void UICharacter::Start() {
  int n = CharacterCount();
  // std::clamp needs a lower bound not above the upper one; an empty list would give it 0 and -1.
  if (n == 0) return;
  int stored = host().preferences().GetInt(SettingsKeys::CHARACTER_INDEX,
                                           SettingsKeys::DEFAULT_CHARACTER_INDEX);
  // A stored index from a build with more characters must not leave the screen empty.
  index = std::clamp(stored, 0, n - 1);
  if (host::GameObject* c = At(CharacterList, index)) c->SetActive(true);
  if (host::GameObject* bg = At(CharacterBG, index)) bg->SetActive(true);
  HandOver();
}

void UICharacter::Update() {
  if (greetingPlayer != nullptr) greetingPlayer->Update();
}

void UICharacter::ClickPrevious() {
  if (CharacterCount() == 0) return;
  index -= 1;
  // With 4 characters, going back from 0 gives -1, which becomes 3.
  if (index < 0) index = CharacterCount() - 1;
  ShowCharacter();
}

void UICharacter::ClickNext() {
  if (CharacterCount() == 0) return;
  index += 1;
  if (index >= CharacterCount()) index = 0;
  ShowCharacter();
}

void UICharacter::ShowCharacter() {
  int n = CharacterCount();
  if (n == 0) return;
  index = std::clamp(index, 0, n - 1);
  host().preferences().SetInt(SettingsKeys::CHARACTER_INDEX, index);
  HandOver();
  for (int i = 0; i < n; ++i) {
    host::GameObject* c = At(CharacterList, i);
    // An unselected character that is already inactive is passed over together with its
    // background.
    if (c == nullptr || (i != index && !c->activeSelf())) continue;
    c->SetActive(i == index);
    if (host::GameObject* bg = At(CharacterBG, i)) bg->SetActive(i == index);
  }
  if (SoundOn()) {
    StopGreeting();
    std::string term = At(CharacterTerm, index);
    greeting_ = StartTask(SendGetRequest(host().localization().GetTranslation(term)));
  }
}

host::Task UICharacter::SendGetRequest(std::string text) {
  speakBuilder = TtsAddress(host().settings().backendBaseUrl, text, SettingsKeys::LanguageSpeaker);
  host::IHttpClient* http = host().http();
  if (http == nullptr) co_return;
  host::HttpRequest get = host::HttpRequest::Get(speakBuilder);
  get.headers.emplace_back("Accept", "application/json");
  // Dropping the request (this task stopped) aborts it.
  std::shared_ptr<host::WebRequest> request = co_await host::WaitFor(http->Send(std::move(get)));
  // Read again because the setting may have changed during the wait.
  if (!SoundOn()) co_return;
  if (!request->Succeeded()) {
    host().Log(request->Error());
    co_return;
  }
  const std::string& body = request->Body();
  // The span only views the body, so request must stay alive until DecodeMpeg returns.
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  host::MpegDecodeResult decoded = host::DecodeMpeg(bytes, "Greeting");
  if (decoded.clip == nullptr) {
    host().Log("Greeting not decoded: " + decoded.error);
    co_return;
  }
  if (greetingPlayer != nullptr) {
    greetingPlayer->SetClip(decoded.clip);
    greetingPlayer->Play();
  }
}

void UICharacter::Back() { StopGreeting(); }

host::Animator* UICharacter::AnimatorOf(int i) const {
  host::GameObject* c = At(CharacterList, i);
  if (c == nullptr || c->children().empty()) return nullptr;
  return c->children().front()->GetComponent<host::Animator>();
}

// greeting_ keeps its id after the task has ended by itself, so a non-zero id alone does not mean
// it is running.
bool UICharacter::IsGreetingRunning() const { return greeting_ != 0 && IsTaskRunning(greeting_); }

// A missing animator is handed over as null too, so the previous character's is not kept.
void UICharacter::HandOver() {
  host::Animator* animator = AnimatorOf(index);
  if (ChatControl != nullptr) {
    ChatControl->_Animator = animator;
    ChatControl->RoleData = At(CharacterData, index);
  }
  if (RepeatControl != nullptr) RepeatControl->_Animator = animator;
  if (greetingPlayer != nullptr) greetingPlayer->outputAudioMixerGroup = At(CharacterAudioMixer, index);
}

// Any stored value other than 0 means that sound is on, whatever the key's name suggests.
bool UICharacter::SoundOn() const {
  return host().preferences().GetInt(SettingsKeys::GAME_MUTE, SettingsKeys::DEFAULT_MUTE) != 0;
}

void UICharacter::StopGreeting() {
  // Stopping the task ends a pending fetch; stopping the player silences a greeting that already
  // plays.
  if (greeting_ != 0) StopTask(greeting_);
  greeting_ = 0;
  if (greetingPlayer != nullptr) greetingPlayer->Stop();
}

}  // namespace voice
