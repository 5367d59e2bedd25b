/*
 * Runs a chat turn from input to spoken reply and keeps the dialogue on disk. SendUserInput
 * appends the text and starts PostRequest, which recalls memories, builds the message list in
 * SetHistoryList and ends in ShowReply or FailTurn. A reply to be spoken goes through a chain:
 * LoadNextSentences starts a fetch, and the fetch plays or queues its clip and calls
 * LoadNextSentences again. Update, called repeatedly, moves queued clips to the player and notices
 * the end. turnRunning_ guards the request only, while speechTurn_ marks which reply the fetched
 * speech belongs to.
 */
#include "GameAsset/Scripts/UI/UIChat.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "GameAsset/Scripts/Data/DialogueHistoryFormat.h"
#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "GameAsset/Scripts/Manager/ChatMemory.h"
#include "platform/AtomicFile.h"
#include "platform/DamagedFile.h"
#include "platform/Host.h"
#include "platform/Http.h"
#include "platform/audio/MpegDecoder.h"

namespace voice {

namespace {
// SetHistoryList joins the persona prompt, this text, SettingsKeys::Language and kLengthRule
// without separators. That is why this text ends in a space and the next one begins with the full
// stop that closes the sentence.
constexpr const char* kLanguageRule = "Remember : \r\n You must only answer and communicate in ";
constexpr const char* kLengthRule =
    ".\r\n2 Keep the response complete while ensuring it does not exceed 50 words.";
constexpr const char* kMemoryHeader =
    "Below are the chat memories of the user and the assistant:\n";
constexpr const char* kMemoryEnd = "Memory End here.\n";
}  // namespace

void UIChat::Start() {
  host().SetTargetFrameRate(30);
  if (SendButton != nullptr) SendButton->AddListener([this] { OnClickSend(); });
  InitWithHistory();
  if (Speaker != nullptr) Speaker->InitCurrentSpeaker();
}

void UIChat::OnApplicationFocus(bool focused) {
  if (!focused) SaveDialogueToJsonFile();
}

// ---------------------------------------------------------------- starting a turn

void UIChat::OnClickSend() {
  if (turnRunning_ || InputField == nullptr) return;  // the text stays in the input line
  std::string text = InputField->text();
  InputField->SetText("");
  SendUserInput(text);
}

void UIChat::SendUserInput(const std::string& prompt) {
  if (turnRunning_) {
    host().Log("Turn still running; input not sent: " + prompt);
    return;
  }
  AddDialogueEntry("USER", prompt);
  if (Waiting != nullptr) Waiting->SetActive(true);
  if (_AIText != nullptr) _AIText->SetText("");
  repeatRequest = false;
  SetThinking(true);
  // The turn's state is set before StartTask because a task can run to its end inside that call;
  // set afterwards, it would overwrite the state the finished turn left behind.
  SetTurnRunning(true);
  if (StartTask(PostRequest()) == 0) {  // the chat screen is not active
    if (Waiting != nullptr) Waiting->SetActive(false);
    SetThinking(false);
    SetTurnRunning(false);
  }
}

// A failed or empty recognition starts no turn, so nothing later would send the capture machine
// back to listening; it is done here instead.
void UIChat::SendUserInputByAudio(const std::string& prompt, bool isError) {
  if (isError || prompt.empty()) {
    ResumeListening();
    return;
  }
  SendUserInput(prompt);
}

// A sender other than "USER" or "AI" is ignored without a message.
void UIChat::AddDialogueEntry(const std::string& sender, const std::string& msg) {
  if (sender == "USER") {
    dialogueList.push_back(DialogueMessageExpand{"user", msg, ""});
  } else if (sender == "AI") {
    dialogueList.push_back(DialogueMessageExpand{"assistant", msg, ""});
  }
}

// ---------------------------------------------------------------- the turn task

host::Task UIChat::PostRequest() {
  // SendUserInput has just appended the user's text, so the last entry is the input of this turn.
  std::string text = dialogueList.empty() ? std::string() : dialogueList.back().content;
  if (IChatMemory* memory = IChatMemory::Instance) {
    memory->Insert("user", text);
    co_await memory->SearchVectors(
        text, 3, [this](std::vector<MemoryItem>& found) { GetDataFromMemory(found); });
  }
  // Two attempts at most; a retry repeats only the request, never the memory insert.
  for (;;) {
    // Rebuilt for each attempt, since the serialized list is made from lastThree and the request
    // object is moved away when sent.
    SetHistoryList();
    auto request =
        host::HttpRequest::Post(ChatUrl(), SerializeChatRequest(lastThree), "application/json");
    request.headers.emplace_back("accept", "application/json");
    request.timeoutSeconds = kChatTimeoutSeconds;
    std::shared_ptr<host::WebRequest> done;
    if (host::IHttpClient* http = host().http()) {
      done = co_await host::WaitFor(http->Send(std::move(request)));
    }
    if (done != nullptr && done->Succeeded()) {
      if (auto reply = ReplyData::Parse(done->Body())) {
        ShowReply(reply->reply);
      } else {
        FailTurn(kInvalidReplyText);  // no retry: the endpoint did answer
      }
      co_return;
    }
    // SendUserInput clears the flag, so the first failure sets it and goes round again, and the
    // second falls through to FailTurn. A missing HTTP client leaves done null and takes the same
    // path.
    if (!repeatRequest) {
      host().Log(" repeatRequest ");
      repeatRequest = true;
      continue;
    }
    FailTurn(done != nullptr ? done->Error() : std::string(host::kHttpErrorConnect));
    co_return;
  }
}

void UIChat::ShowReply(const std::string& reply) {
  if (_AIText != nullptr) _AIText->SetText(reply);
  if (ReplyEffect != nullptr) ReplyEffect->Play(0);
  if (Waiting != nullptr) Waiting->SetActive(false);
  SetThinking(false);
  AddDialogueEntry("AI", reply);
  // The turn ends before speaking begins, so new input is accepted while the reply is still being
  // spoken.
  SetTurnRunning(false);
  // Speaking resumes listening when it is done; without speech output, at once.
  if (!isMute && SpeechPlayer != nullptr) {
    SplitTextIntoParts(reply);
  } else {
    ResumeListening();
  }
}

void UIChat::FailTurn(const std::string& error) {
  host().Log("Request Error: " + error);
  if (_AIText != nullptr) _AIText->SetText(error);
  if (Waiting != nullptr) Waiting->SetActive(false);
  SetThinking(false);
  // The error text becomes an assistant entry, so later requests carry it as part of the history
  // and it can be saved with the dialogue.
  AddDialogueEntry("AI", error);
  SetTurnRunning(false);
  ResumeListening();
}

// Builds the messages of one request in lastThree: a single system message first, then the newest
// dialogue entries in their order.
void UIChat::SetHistoryList() {
  ListLength = 20;
  lastThree.clear();
  systemBuilder.clear();
  memoryBuilder.clear();
  const Role& role = RoleData != nullptr ? *RoleData : DefaultRole();
  systemBuilder += role.prompt;
  systemBuilder += kLanguageRule;
  systemBuilder += SettingsKeys::Language;
  systemBuilder += kLengthRule;
  if (!SimilarList.empty()) {
    memoryBuilder += kMemoryHeader;
    for (const auto& m : SimilarList) memoryBuilder += m.Role + ":" + m.Content + "\n";
    memoryBuilder += kMemoryEnd;
  }
  systemBuilder += memoryBuilder;
  lastThree.push_back(Dialogue{"system", systemBuilder});
  size_t n = dialogueList.size();
  size_t window = static_cast<size_t>(ListLength);
  // With 25 entries and a window of 20, i runs from 5 to 24; with 7 entries it starts at 0. The
  // comparison comes first because n - window is unsigned and would wrap round for a short
  // dialogue. The system message is not counted, so up to 21 messages are sent.
  for (size_t i = n < window ? 0 : n - window; i < n; ++i) {
    lastThree.push_back(Dialogue{dialogueList[i].role, dialogueList[i].content});
  }
}

// Sorting by ascending Date makes the memory block of the prompt follow that order, whatever order
// the search returned. The caller's list is reordered as well.
void UIChat::GetDataFromMemory(std::vector<MemoryItem>& searchList) {
  std::sort(searchList.begin(), searchList.end(),
            [](const MemoryItem& a, const MemoryItem& b) { return a.Date < b.Date; });
  SimilarList.assign(searchList.begin(), searchList.end());
}

void UIChat::Stop() {
  if (Waiting != nullptr) Waiting->SetActive(false);
  repeatRequest = false;
  if (_AIText != nullptr) _AIText->SetText("");
  waitForPlay = false;
  isSpeaking = false;
  // A fetch compares its own number with this one after its wait, so growing it disowns whatever
  // was requested for the earlier reply.
  ++speechTurn_;
  if (SpeechPlayer != nullptr) SpeechPlayer->Stop();
  StopAllTasks();  // the turn task, a memory search inside it, a speech fetch
  if (_Animator != nullptr) {
    _Animator->SetBool("Listen", false);
    _Animator->SetBool("Speak", false);
    _Animator->SetBool("Thinking", false);
  }
  SetTurnRunning(false);
}

// ---------------------------------------------------------------- small steps

void UIChat::SetTurnRunning(bool running) {
  turnRunning_ = running;
  if (SendButton != nullptr) SendButton->SetInteractable(!running);
}

void UIChat::SetThinking(bool value) {
  if (_Animator != nullptr) _Animator->SetBool("Thinking", value);
}

// A capture machine that is switched off stays untouched; EndSpeaking sets the state without this
// check.
void UIChat::ResumeListening() {
  if (Repeat != nullptr && Repeat->isActiveAndEnabled()) {
    Repeat->SetCurrentState(RepeatStates::Calibrating);
  }
}

// Trailing slashes are removed so that a configured base with or without them gives exactly one
// before "chat".
std::string UIChat::ChatUrl() const {
  std::string base = host().settings().backendBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/chat";
}

// ---------------------------------------------------------------- speech output queue

void UIChat::SplitTextIntoParts(const std::string& text) {
  // One fetch at a time, also across replies: the previous reply's fetch is dropped.
  if (IsSpeechFetchRunning()) StopTask(speechFetch_);
  speechFetch_ = 0;
  ++speechTurn_;
  isSpeaking = true;
  // Clips of the earlier reply that are still queued are dropped, but the player is not stopped: a
  // clip already playing runs out, and new ones queue behind it.
  audioClips.clear();
  sentences = voice::SplitTextIntoParts(text);
  // -1 stands before the first piece, as CollectNextChunk begins with the piece after the given
  // index.
  currentSentenceIndex = -1;
  LoadNextSentences();
}

// "Hello, how are you? Fine." splits into "Hello", " how are you", " Fine" and "". With a minimum
// of 10, the first chunk joins 5 and 12 units and leaves the index at 1. The second takes " Fine"
// and the empty piece, runs out and leaves the index beyond the last piece. The next call gets
// empty text and starts nothing, which ends the chain.
void UIChat::LoadNextSentences() {
  SentenceChunk chunk = CollectNextChunk(sentences, currentSentenceIndex, minSentenceLength);
  currentSentenceIndex = chunk.currentSentenceIndex;
  sentencesBuilder = std::move(chunk.text);
  if (sentencesBuilder.empty()) return;
  host::TaskId id = StartTask(SendGetRequest(sentencesBuilder, speechTurn_));
  // A fetch that ended at once has already started the next one, which is the one
  // outstanding now.
  if (IsTaskRunning(id)) speechFetch_ = id;
}

bool UIChat::IsSpeechFetchRunning() const {
  return speechFetch_ != 0 && IsTaskRunning(speechFetch_);
}

host::Task UIChat::SendGetRequest(std::string text, uint64_t speechTurn) {
  std::string base = host().settings().backendBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The voice is read for each chunk, so a newly chosen voice is heard from the next fetch on.
  speakBuilder = TtsAddress(base, text, SettingsKeys::LanguageSpeaker);
  host::IHttpClient* http = host().http();
  if (http == nullptr) {
    host().Log(host::kHttpErrorConnect);
    co_return;  // nothing can be fetched: the chain ends and the pump ends the turn
  }
  auto request = host::HttpRequest::Get(speakBuilder);
  request.headers.emplace_back("Accept", "application/json");
  // Without a time-out a hung endpoint would keep the turn (and the microphone) forever.
  request.timeoutSeconds = kSpeechTimeoutSeconds;
  std::shared_ptr<host::WebRequest> done = co_await host::WaitFor(http->Send(std::move(request)));
  // Output switched off, or this reply is no longer the one being spoken.
  if (isMute || speechTurn != speechTurn_ || SpeechPlayer == nullptr) co_return;
  if (!done->Succeeded()) {
    host().Log(done->Error());
    LoadNextSentences();  // the chunk is skipped
    co_return;
  }
  const std::string& body = done->Body();
  host::MpegDecodeResult decoded =
      host::DecodeMpeg(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()),
                       std::to_string(currentSentenceIndex));
  if (decoded.clip == nullptr) {
    host().Log("MPEG decode error: " + decoded.error);
    LoadNextSentences();
    co_return;
  }
  // Clips must play in the order of their chunks. While waitForPlay is set, Update starts the next
  // clip, so this one only joins the queue. If a clip started directly is still playing, the flag
  // is set to bring Update in. With an idle player, older queued clips go first, and only an empty
  // queue lets this clip start at once.
  if (waitForPlay) {
    audioClips.push_back(std::move(decoded.clip));
  } else if (SpeechPlayer->isPlaying()) {
    waitForPlay = true;
    audioClips.push_back(std::move(decoded.clip));
  } else if (!audioClips.empty()) {
    audioClips.push_back(std::move(decoded.clip));
    PlayAudio();
  } else {
    SpeechPlayer->Play(std::move(decoded.clip));
    SetSpeak(true);
  }
  // Needed after the last chunk too: when that chunk reached the minimum length exactly with the
  // last piece, only this call moves the index beyond the end, which Update waits for.
  LoadNextSentences();
}

void UIChat::PlayAudio() {
  if (audioClips.empty() || SpeechPlayer == nullptr) return;
  std::shared_ptr<host::AudioClip> clip = std::move(audioClips.front());
  audioClips.pop_front();
  // Stays set even when the queue is now empty, so that Update handles the end of this clip and
  // clips arriving meanwhile are queued.
  waitForPlay = true;
  SpeechPlayer->Play(std::move(clip));
  SetSpeak(true);
}

void UIChat::Update() {
  if (SpeechPlayer == nullptr) return;
  SpeechPlayer->Update();
  bool playing = SpeechPlayer->isPlaying();
  // The flag is cleared first, and PlayAudio sets it again if it finds a clip. With an empty queue
  // the player stays idle, the speaking animation stops, and the next call decides whether the
  // reply is finished.
  if (waitForPlay && !playing) {
    waitForPlay = false;
    PlayAudio();
    if (!SpeechPlayer->isPlaying()) SetSpeak(false);
    return;
  }
  if (!isSpeaking || playing || !audioClips.empty()) return;
  // The last chunk may still be on its way although the pieces have run out.
  if (currentSentenceIndex >= static_cast<int>(sentences.size()) && !IsSpeechFetchRunning()) {
    EndSpeaking();
  } else {
    SetSpeak(false);  // a gap: the next chunk is still being fetched
  }
}

void UIChat::EndSpeaking() {
  SetSpeak(false);
  // Cleared so that Update hands back to the capture machine once per reply, not on every later
  // call.
  isSpeaking = false;
  // The hand-back does not ask whether the machine is enabled.
  if (Repeat != nullptr) Repeat->SetCurrentState(RepeatStates::Calibrating);
}

void UIChat::UpdateSpeakAttributes(bool mute) {
  // Only the change from on to off stops anything; switching off again while already off has no
  // effect.
  if (mute && !isMute) {
    waitForPlay = false;
    if (SpeechPlayer != nullptr) SpeechPlayer->Stop();
    SetSpeak(false);
    ++speechTurn_;  // a reply still being fetched is dropped, also after output is back on
    if (isSpeaking) {
      isSpeaking = false;
      ResumeListening();
    }
  }
  isMute = mute;
}

// Update calls this repeatedly during a gap, so the animator is written only when the value
// differs.
void UIChat::SetSpeak(bool value) {
  if (_Animator != nullptr && _Animator->GetBool("Speak") != value) {
    _Animator->SetBool("Speak", value);
  }
}

// ---------------------------------------------------------------- history file

void UIChat::SaveDialogueToJsonFile() {
  // A dialogue this short leaves an existing history file as it is.
  if (dialogueList.size() < DialogueHistoryFormat::kMinEntriesToWrite) return;
  if (!historySaving_) {
    host().Notify(host::eNoticeKind::NotKept,
                  "The dialogue was not saved: the history file is kept as it was found.");
    return;
  }
  auto folder = host().DataPath() / DialogueHistoryFormat::kFolder;
  try {
    std::filesystem::create_directories(folder);
    std::string text = DialogueHistoryFormat::Encode(
        dialogueList, DialogueHistoryFormat::Timestamp(std::time(nullptr)));
    host::WriteFileAtomically(folder / DialogueHistoryFormat::kFileName, text);
  } catch (const std::exception& e) {
    // A failed save becomes a notice and does not leave this method, so Back still goes on to end
    // the turn and close the screen.
    host().Notify(host::eNoticeKind::NotKept,
                  std::string("The dialogue was not saved: ") + e.what());
  }
}

void UIChat::InitWithHistory() {
  auto folder = host().DataPath() / DialogueHistoryFormat::kFolder;
  auto path = folder / DialogueHistoryFormat::kFileName;
  std::optional<std::string> text;
  try {
    text = host::ReadWholeFile(path);
  } catch (const std::exception& e) {
    // What cannot be read must not be replaced by this run's few entries.
    historySaving_ = false;
    host().Notify(host::eNoticeKind::NotKept,
                  "Your history file " + path.string() + " cannot be read (" + e.what() +
                      "): it is left as it is, and this dialogue will not be saved.");
    return;
  }
  // No text means there is no history to restore; saving stays allowed.
  if (!text) return;
  try {
    // Decoding finishes before anything is appended, so a file that fails to decode adds no
    // entries.
    auto entries = DialogueHistoryFormat::Decode(*text);
    dialogueList.insert(dialogueList.end(), entries.begin(), entries.end());
  } catch (const std::exception& e) {
    // A damaged file must not stop the app; keep it for a person to look at.
    host::SetAsideResult aside = host::SetAsideDamagedFile(path);
    // Once the damaged file is out of the way, saving stays on and a later save can write a new
    // one at the same path.
    if (aside.moved) {
      host().Notify(host::eNoticeKind::Info, "Your history file was damaged (" +
                                                 std::string(e.what()) + "): a copy is kept at " +
                                                 aside.copy.string() +
                                                 "; the dialogue starts afresh.");
    } else {
      historySaving_ = false;
      host().Notify(host::eNoticeKind::NotKept,
                    "Your history file " + path.string() +
                        " is damaged and could not be moved aside (" + aside.error +
                        "): it is left as it is, and this dialogue will not be saved.");
    }
  }
}

void UIChat::Back() {
  // Saving comes first, while the chat is still active; Stop then ends the tasks and leaves
  // dialogueList alone.
  SaveDialogueToJsonFile();
  Stop();
  gameObject().SetActive(false);
}

}  // namespace voice
