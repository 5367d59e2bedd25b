// The conversation controller of the chat screen. A turn: the user's text is appended
// to the dialogue, stored in and matched against the chat memory, sent to the chat
// endpoint with the persona prompt, the language rule, the recalled memories and the
// last 20 entries (one retry), and the reply (or the error text) is shown and appended.
// One turn runs at a time: while it runs the send control is disabled and new input is
// refused. The dialogue is kept in the history file (last 50 entries) when the chat is
// left and when the app loses focus, and read back once at start. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "GameAsset/Scripts/Data/ChatRecords.h"
#include "GameAsset/Scripts/Data/Role.h"
#include "GameAsset/Scripts/Data/SerializableTypes.h"
#include "GameAsset/Scripts/Manager/CaptureControl.h"
#include "GameAsset/Scripts/UI/UILanguageSpeaker.h"
#include "platform/Component.h"
#include "platform/GameObject.h"
#include "platform/Task.h"
#include "platform/ui/Animator.h"
#include "platform/ui/TextReveal.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIInputField.h"
#include "platform/ui/UIText.h"

namespace voice {

class UIChat : public host::Component {
 public:
  // Shown and stored in place of a reply that is not a JSON object with a `reply` text.
  static constexpr const char* kInvalidReplyText = "The reply could not be read";
  static constexpr double kChatTimeoutSeconds = 30;

  // Scene bindings (any may be null: what is missing is skipped).
  host::UIText* _AIText = nullptr;
  host::GameObject* Waiting = nullptr;
  host::TextReveal* ReplyEffect = nullptr;
  const Role* RoleData = nullptr;  // null: the default persona
  ICaptureControl* Repeat = nullptr;
  host::Animator* _Animator = nullptr;
  UILanguageSpeaker* Speaker = nullptr;
  host::UIInputField* InputField = nullptr;
  host::UIButton* SendButton = nullptr;

  std::vector<DialogueMessageExpand> dialogueList;
  std::vector<MemoryItem> SimilarList;
  bool repeatRequest = false;
  std::vector<Dialogue> lastThree;
  std::string systemBuilder;
  std::string memoryBuilder;
  int ListLength = 20;
  bool isMute = true;  // speech output off

  // Starts a turn with typed or recognised text; refused while a turn runs.
  void SendUserInput(const std::string& prompt);
  void SendUserInputByAudio(const std::string& prompt, bool isError);
  // The send control: takes the input line's text and clears it.
  void OnClickSend();
  void AddDialogueEntry(const std::string& sender, const std::string& msg);
  void SetHistoryList();
  void GetDataFromMemory(std::vector<MemoryItem>& searchList);
  // Aborts the running turn; the dialogue stays.
  void Stop();
  bool IsTurnRunning() const { return turnRunning_; }

  void InitWithHistory();
  void SaveDialogueToJsonFile();
  // Saves, ends any turn and leaves the chat; the dialogue is kept for the next visit.
  void Back();

 protected:
  void Start() override;
  void OnApplicationFocus(bool focused) override;

 private:
  host::Task PostRequest();
  void ShowReply(const std::string& reply);
  void FailTurn(const std::string& error);
  void SetTurnRunning(bool running);
  void SetThinking(bool value);
  void ResumeListening();
  std::string ChatUrl() const;

  bool turnRunning_ = false;
};

}  // namespace voice
