// The character carousel of the selection screen. Shows one character and its
// background, remembers the choice ("CharacterIndex", default 2, clamped to the list),
// hands the character's animator (on its first child) to the chat and the capture
// machine and its persona to the chat, and routes the greeting player through the
// character's mixer group. Switching characters with sound on speaks the new character's
// greeting (its localised term, in the current voice); a newer switch stops an older
// greeting, and one that arrives after sound was switched off is not played.
// The five lists are parallel; missing entries are skipped. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "GameAsset/Scripts/Data/Role.h"
#include "GameAsset/Scripts/Manager/RepeatStateMachine.h"
#include "GameAsset/Scripts/UI/UIChat.h"
#include "platform/Component.h"
#include "platform/GameObject.h"
#include "platform/Task.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/ui/Animator.h"

namespace voice {

class UICharacter : public host::Component {
 public:
  std::vector<host::GameObject*> CharacterList;
  std::vector<host::GameObject*> CharacterBG;
  std::vector<const Role*> CharacterData;
  std::vector<std::string> CharacterTerm;
  std::vector<std::string> CharacterAudioMixer;
  UIChat* ChatControl = nullptr;
  host::IAudioPlayer* greetingPlayer = nullptr;
  RepeatStateMachine* RepeatControl = nullptr;  // takes the animator (and does not use it)
  int index = 0;
  std::string speakBuilder;

  void ClickPrevious();
  void ClickNext();
  // Applies and stores the selection and speaks the greeting when sound is on.
  void ShowCharacter();
  // The greeting task.
  host::Task SendGetRequest(std::string text);
  // Stops the greeting.
  void Back();

  int CharacterCount() const { return static_cast<int>(CharacterList.size()); }
  // The animator of the character at index (on its first child), or null.
  host::Animator* AnimatorOf(int i) const;
  bool IsGreetingRunning() const;

 protected:
  void Start() override;
  void Update() override;  // the greeting player's poll

 private:
  void HandOver();
  bool SoundOn() const;
  void StopGreeting();

  host::TaskId greeting_ = 0;
};

}  // namespace voice
