// The conversation controller of the chat screen. A turn: the user's text is appended
// to the dialogue, stored in and matched against the chat memory, sent to the chat
// endpoint with the persona prompt, the language rule, the recalled memories and the
// last 20 entries (one retry), and the reply (or the error text) is shown and appended.
// One turn runs at a time: while it runs the send control is disabled and new input is
// refused. The dialogue is kept in the history file (last 50 entries) when the chat is
// left and when the app loses focus, and read back once at start; a damaged file is set
// aside (DamagedFile.h) and what is not kept is posted as a notice. Main thread only.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Data/ChatRecords.h"
#include "GameAsset/Scripts/Data/Role.h"
#include "GameAsset/Scripts/Data/SerializableTypes.h"
#include "GameAsset/Scripts/Manager/CaptureControl.h"
#include "GameAsset/Scripts/UI/SpeechText.h"
#include "GameAsset/Scripts/UI/UILanguageSpeaker.h"
#include "platform/Component.h"
#include "platform/GameObject.h"
#include "platform/Task.h"
#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioPlayer.h"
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

  // ---- speech output queue: the reply is cut into chunks, fetched one at a time from
  // the speech endpoint with the current voice and played in order while the next is
  // fetched. The turn ends (listening resumes through Calibrating) only when no fetch
  // is outstanding and nothing is queued or playing. A reply that arrives after speech
  // output was switched off, or for a reply no longer spoken, is dropped.
  static constexpr double kSpeechTimeoutSeconds = 30;
  host::IAudioPlayer* SpeechPlayer = nullptr;  // scene-bound; null: nothing is spoken
  std::vector<std::string> sentences;
  std::deque<std::shared_ptr<host::AudioClip>> audioClips;
  bool waitForPlay = false;
  // False until a reply is spoken: switching output off before any reply must not
  // send the capture machine back to calibration in the middle of an utterance.
  bool isSpeaking = false;
  std::string sentencesBuilder;
  int minSentenceLength = kMinSentenceLength;
  int currentSentenceIndex = -1;
  std::string speakBuilder;

  // Starts speaking a reply.
  void SplitTextIntoParts(const std::string& text);
  // Collects the next chunk and starts its fetch.
  void LoadNextSentences();
  // Starts the oldest queued clip.
  void PlayAudio();
  // Switches speech output off (true) or on (false).
  void UpdateSpeakAttributes(bool mute);
  bool IsSpeechFetchRunning() const;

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
  void Update() override;  // the speech queue's pump

 private:
  host::Task PostRequest();
  void ShowReply(const std::string& reply);
  void FailTurn(const std::string& error);
  void SetTurnRunning(bool running);
  void SetThinking(bool value);
  void ResumeListening();
  std::string ChatUrl() const;

  bool turnRunning_ = false;
  // False when the history file on disk must be left as it is (unreadable, or damaged
  // and not movable aside).
  bool historySaving_ = true;

  host::Task SendGetRequest(std::string text, uint64_t speechTurn);
  void SetSpeak(bool value);
  void EndSpeaking();
  host::TaskId speechFetch_ = 0;
  uint64_t speechTurn_ = 0;  // grows when a reply starts or stops being spoken
};

}  // namespace voice
