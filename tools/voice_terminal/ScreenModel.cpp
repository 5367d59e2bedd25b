/*
 * Takes a snapshot of the app for the screen to draw, without writing anything back to the scene.
 * BuildScreenModel starts from an empty model on each call and fills it from the scene, the
 * controller and the notices; CharacterState condenses the scene's flags into one phrase and can
 * be used without the rest. Names, notices, dialogue and input pass through StripControl or
 * DisplayLines on the way in. Fixed wording, such as the key help, comes from literals.
 */
#include "tools/voice_terminal/ScreenModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "GameAsset/Scripts/Data/SpeakerData.h"
#include "tools/voice_terminal/TerminalText.h"

namespace voiceterm {

namespace {

// Null means the state has no words of its own; CharacterState then falls through to "ready".
const char* HandsFreeText(voice::RepeatStates s) {
  switch (s) {
    case voice::RepeatStates::Calibrating:
      return "hands-free: learning the room's noise";
    case voice::RepeatStates::Idle:
      return "hands-free: listening for your voice";
    case voice::RepeatStates::Listen:
      return "hands-free: hearing you";
    case voice::RepeatStates::Speak:
      return "hands-free: sending what you said";
    default:
      return nullptr;
  }
}

// The setting holds a voice's post name, and the name to show stands at the same index of the
// other list. The loop stops at the end of the shorter list; without a match the stored value
// itself is shown.
std::string VoiceName() {
  const voice::SpeakerData* data = voice::FindSpeakerData(voice::SettingsKeys::Language);
  if (data != nullptr) {
    for (size_t i = 0; i < data->postNames.size() && i < data->speakerNames.size(); ++i) {
      if (data->postNames[i] == voice::SettingsKeys::LanguageSpeaker) return data->speakerNames[i];
    }
  }
  return voice::SettingsKeys::LanguageSpeaker;
}

// Each bar's height is scaled to one of eight block characters. With sizes from 1 to 5, a bar of
// height 3 gives k = 0.5, and 3.5 rounds to level 4, the fifth block.
std::string Meter(const voice::SpectrumVis& spectrum) {
  static const char* kBars[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                "\u2585", "\u2586", "\u2587", "\u2588"};
  std::string out;
  // The lower bound avoids a division by zero when both sizes are equal.
  float span = std::max(spectrum.maxSize - spectrum.minSize, 1e-6f);
  for (const host::GameObject* bar : spectrum.cubes) {
    float k = (bar->localScale.y - spectrum.minSize) / span;
    // A bar outside the size range would otherwise index past the table.
    int level = std::clamp(static_cast<int>(std::lround(k * 7)), 0, 7);
    out += kBars[level];
  }
  return out;
}

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// mode without a key line. The wording has to follow the keys the controller accepts.
const char* Keys(eMode mode) {
  switch (mode) {
    case eMode::Chat:
      return "Enter send  Esc stop waiting  PgUp/PgDn scroll  F2 hands-free  F3 sound  "
             "F4 language/voice  F5 characters  F6 push-to-talk  F7 share  F8 store page  "
             "arrows orbit  F10 quit";
    case eMode::Speaker:
      return "Up/Down language  PgUp/PgDn jump  Left/Right voice  F3 sound on/off  "
             "Enter/Esc close  F10 quit";
    case eMode::Select:
      return "Left/Right previous/next character  Up/Down orbit  Enter/Esc back to the chat  "
             "F10 quit";
    case eMode::Intro:
      return "Starting...  F10 quit";
    case eMode::Changing:
      return "F10 quit";
  }
  return "";
}

}  // namespace

// The order of the tests is the priority, since several can hold at once: with hands-free on and
// "Thinking" set, the answer is "thinking". The hands-free phrases come last because they describe
// what goes on in the background.
std::string CharacterState(const voice::MainScene& scene) {
  const host::Animator* a = scene.chat->_Animator;
  if (a != nullptr && a->GetBool("Speak")) return "speaking";
  if (a != nullptr && a->GetBool("Thinking")) return "thinking";
  if (scene.recordWaiting != nullptr && scene.recordWaiting->activeSelf()) return "recognising";
  if (scene.record != nullptr && scene.record->isRecording) return "listening (push-to-talk)";
  if (scene.captureWaiting != nullptr && scene.captureWaiting->activeSelf()) return "recognising";
  if (scene.main->isAutoRecord) {
    if (const char* t = HandsFreeText(scene.repeat->currentState())) return t;
  }
  return "ready";
}

ScreenModel BuildScreenModel(const voice::MainScene& scene, const Controller& controller,
                             const std::vector<std::string>& notices) {
  ScreenModel m;
  m.mode = controller.Mode();
  const voice::CharacterEntry& who = scene.CurrentCharacter();
  m.speaker = StripControl(who.name);
  m.background = StripControl(who.background);
  m.title = "Quarnel Voice - " + m.speaker + " - " + m.background;
  // A notice with line breaks becomes several entries, so each entry is one line.
  for (const auto& n : notices) {
    for (auto& line : DisplayLines(n)) m.notices.push_back(line);
  }
  m.state = CharacterState(scene);

  char camera[64];
  std::snprintf(camera, sizeof camera, "%.0f deg / %.2f", scene.camera->m_XAxis.InRange(),
                scene.camera->m_YAxis.InRange());
  m.settings = "Language: " + StripControl(voice::SettingsKeys::Language) +
               "   Voice: " + StripControl(VoiceName()) +
               "   Sound: " + std::string(scene.main->isMute ? "Off" : "On") +
               "   Hands-free: " + std::string(scene.main->isAutoRecord ? "On" : "Off") +
               "   Camera: " + camera;
  if (scene.meter != nullptr && scene.meter->activeInHierarchy()) m.meter = Meter(*scene.spectrum);

  // The reply as far as the reveal effect shows it.
  const std::string& reply = scene.aiText->text();
  // Counted in code points, not bytes, so that a half-revealed reply never ends inside a
  // character: "Grüße" has 5 code points in 7 bytes. The count is taken on the raw text, before
  // control characters are removed.
  size_t visible = scene.reveal != nullptr ? scene.reveal->VisibleCharacters(CodePointCount(reply))
                                           : CodePointCount(reply);
  m.reply = DisplayLines(FirstCodePoints(reply, visible));
  // DisplayLines gives one empty line for an empty text; no reply should take no line at all.
  if (reply.empty()) m.reply.clear();

  // The dialogue before the reply on show.
  const auto& dialogue = scene.chat->dialogueList;
  size_t end = dialogue.size();
  // The newest answer is left out of the history only while it is the reply on show, or it would
  // appear twice. When the two texts differ, it stays in.
  if (end > 0 && dialogue[end - 1].role == "assistant" && dialogue[end - 1].content == reply) --end;
  for (size_t i = 0; i < end; ++i) {
    const auto& e = dialogue[i];
    // Entries whose role is not "user" carry the current character's name, whoever was selected
    // when they were written.
    m.history.push_back((e.role == "user" ? std::string("You") : m.speaker) + ": " +
                        StripControl(e.content));
  }

  m.input = StripControl(scene.input->text());
  m.inputEnabled = !scene.chat->IsTurnRunning();
  m.keys = Keys(m.mode);
  m.historyScroll = controller.HistoryScroll();
  m.hint = controller.Hint();

  // In the other modes the lists stay empty and both indexes stay 0.
  if (m.mode == eMode::Speaker) {
    for (const auto& o : scene.dropLanguage->options()) m.languages.push_back(StripControl(o));
    m.language = scene.dropLanguage->value();
    for (const auto& o : scene.dropSpeaker->options()) m.voices.push_back(StripControl(o));
    m.voice = scene.dropSpeaker->value();
  }
  m.characterIndex = scene.character->index;
  m.characterCount = scene.character->CharacterCount();
  return m;
}

}  // namespace voiceterm
