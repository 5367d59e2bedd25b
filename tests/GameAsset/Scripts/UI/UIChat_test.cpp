/*
 * Runs whole chat turns against the local backend over real HTTP and checks the request the server
 * saw, the text on screen, the stored dialogue and the states written to resume listening. A turn
 * starts from the input line, from recognised speech or by a direct call, and frames are then run
 * until it is over. Backend faults are used up one per request, so they are queued before sending.
 * The language settings are static, and tests that change them put them back.
 */
#include "GameAsset/Scripts/UI/UIChat.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "support/app/ChatScene.h"
#include "support/app/HostHarness.h"
#include "tools/local_backend/LocalBackend.h"

namespace voice {
namespace {

using localbackend::Fault;
using localbackend::LocalBackend;
using qvtest::ChatScene;
using qvtest::HostHarness;

// Must match the chat's text byte for byte, line ends included. It follows the role prompt without
// a separator, which is why the test role ends with its own line break.
const std::string kRules =
    "Remember : \r\n You must only answer and communicate in English.\r\n"
    "2 Keep the response complete while ensuring it does not exceed 50 words.";

host::AppSettings Settings(const LocalBackend& b) {
  host::AppSettings s;
  s.backendBaseUrl = b.BaseUrl();
  return s;
}

class ChatTurn : public ::testing::Test {
 protected:
  ChatTurn() {
    // The server is started before the settings below ask for its address.
    backend.Start();
    harness = std::make_unique<HostHarness>(qvtest::eHttpKind::Real, Settings(backend));
    scene = std::make_unique<ChatScene>(harness->host());
    // The chat keeps a pointer to the fixture's role, so the role has to outlive the scene.
    scene->chat->RoleData = &role;
    harness->Frame();  // Start: history (none) loaded
  }
  ~ChatTurn() override {
    // The scene is built on the harness's host and goes first; the backend is still running while
    // both are taken down.
    scene.reset();
    harness.reset();
  }

  // Types and sends, then runs frames until the turn is over.
  void Say(const std::string& text) {
    scene->input->SetText(text);
    // Click returns false while the button is disabled, so this fails if the turn before is still
    // running.
    ASSERT_TRUE(scene->send->Click());
    Finish();
  }
  void Finish() {
    ASSERT_TRUE(harness->RunUntil([&] { return !scene->chat->IsTurnRunning(); }));
  }
  // Gives a null value if nothing was sent; its size is 0, so a size check in the test fails
  // cleanly.
  nlohmann::json LastChatBody() {
    auto seen = backend.RequestsTo("/chat");
    return seen.empty() ? nlohmann::json() : nlohmann::json::parse(seen.back().body);
  }

  Role role{"You are Mira.\r\n"};
  LocalBackend backend;
  std::unique_ptr<HostHarness> harness;
  std::unique_ptr<ChatScene> scene;
};

TEST_F(ChatTurn, AFirstTurnSendsExactlyTheSystemMessageAndTheUtterance) {
  Say("Hello there");
  auto seen = backend.RequestsTo("/chat");
  ASSERT_EQ(seen.size(), 1u);
  // Compared as raw text, which also fixes the order of the keys and the escaping of line breaks.
  EXPECT_EQ(seen[0].body,
            "[{\"role\":\"system\",\"content\":\"You are Mira.\\r\\nRemember : \\r\\n You must "
            "only answer and communicate in English.\\r\\n2 Keep the response complete while "
            "ensuring it does not exceed 50 words.\"},{\"role\":\"user\",\"content\":\"Hello "
            "there\"}]");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("accept"), "application/json");

  EXPECT_EQ(scene->text->text(), "You said: Hello there");
  EXPECT_EQ(scene->reveal->PlayCount(), 1);
  EXPECT_EQ(scene->reveal->LastEffect(), 0);
  EXPECT_FALSE(scene->waiting->activeSelf());
  EXPECT_FALSE(scene->animator->GetBool("Thinking"));
  EXPECT_EQ(scene->input->text(), "");
  EXPECT_TRUE(scene->send->interactable());
  // The system message is built for the request and is not part of the stored dialogue.
  EXPECT_EQ(scene->chat->dialogueList,
            (std::vector<DialogueMessageExpand>{{"user", "Hello there", ""},
                                                {"assistant", "You said: Hello there", ""}}));
  EXPECT_EQ(scene->capture->written, std::vector<RepeatStates>{RepeatStates::Calibrating});
}

TEST_F(ChatTurn, TheWindowHoldsTheSystemMessageAndTheLastTwentyEntries) {
  // With the utterance there are 25 entries. The window keeps the last twenty, 6 to 25, and the
  // system message makes 21.
  for (int i = 1; i <= 24; ++i) {
    scene->chat->AddDialogueEntry(i % 2 == 1 ? "USER" : "AI", "entry " + std::to_string(i));
  }
  Say("entry 25");
  auto body = LastChatBody();
  ASSERT_EQ(body.size(), 21u);
  EXPECT_EQ(body[0]["role"], "system");
  EXPECT_EQ(body[0]["content"], "You are Mira.\r\n" + kRules);
  for (int i = 6; i <= 25; ++i) {
    // Entry 6 stands at position 1, right after the system message, and entry 25 at position 20.
    // Odd entries were added as USER and even ones as AI, which are sent as user and assistant.
    EXPECT_EQ(body[i - 5]["content"], "entry " + std::to_string(i));
    EXPECT_EQ(body[i - 5]["role"], i % 2 == 1 ? "user" : "assistant");
  }
}

TEST_F(ChatTurn, OneFailureIsRetriedWithTheSameRequest) {
  // Constructing it is enough for the chat to use it; it records each search and insert.
  qvtest::FakeMemory memory;
  backend.InjectFault("/chat", Fault{0, 500, std::nullopt, false});
  Say("again");
  auto seen = backend.RequestsTo("/chat");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, seen[1].body);
  EXPECT_EQ(harness->log().Count(" repeatRequest "), 1u);
  EXPECT_EQ(scene->text->text(), "You said: again");
  EXPECT_EQ(memory.inserts, std::vector<std::string>{"user:again"});  // stored once
  // The retry sends the finished request again and doesn't repeat the memory search.
  EXPECT_EQ(memory.searches.size(), 1u);
}

TEST_F(ChatTurn, ASecondFailureShowsAndStoresTheErrorText) {
  // The first failure is retried, so two faults are needed. Their status codes differ to show that
  // the text comes from the last attempt.
  backend.InjectFault("/chat", Fault{0, 500, std::nullopt, false});
  backend.InjectFault("/chat", Fault{0, 503, std::nullopt, false});
  Say("anyone?");
  EXPECT_EQ(scene->text->text(), "HTTP error 503");
  // An error text appears without the reveal effect that a reply gets.
  EXPECT_EQ(scene->reveal->PlayCount(), 0);
  EXPECT_FALSE(scene->waiting->activeSelf());
  EXPECT_EQ(harness->log().Count("Request Error: HTTP error 503"), 1u);
  EXPECT_EQ(scene->chat->dialogueList.back(),
            (DialogueMessageExpand{"assistant", "HTTP error 503", ""}));
  EXPECT_EQ(scene->capture->written, std::vector<RepeatStates>{RepeatStates::Calibrating});
  Say("next");  // the error is part of the next window
  auto body = LastChatBody();
  // The system message, "anyone?", the stored error and "next".
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(body[2]["content"], "HTTP error 503");
  EXPECT_EQ(body[2]["role"], "assistant");
}

TEST_F(ChatTurn, AHungBackendEndsByTheThirtySecondTimeOutOfEachAttempt) {
  // The delay is far beyond both time-outs, so neither attempt can be answered.
  backend.InjectFault("/chat", Fault{3600, 0, std::nullopt, false});
  backend.InjectFault("/chat", Fault{3600, 0, std::nullopt, false});
  scene->input->SetText("hello?");
  scene->send->Click();
  // Just under the limit at 29.9 s; the step to 30.1 s brings the time-out and the retry.
  harness->RunFor(29.9);
  EXPECT_TRUE(scene->chat->IsTurnRunning());
  EXPECT_EQ(harness->log().Count(" repeatRequest "), 0u);
  harness->RunFor(0.2);
  EXPECT_EQ(harness->log().Count(" repeatRequest "), 1u);
  // The second attempt started within the last 0.2 s, so it ends within 0.2 s of 60.
  harness->RunFor(29.7);
  EXPECT_TRUE(scene->chat->IsTurnRunning());
  harness->RunFor(0.4);
  EXPECT_FALSE(scene->chat->IsTurnRunning());
  EXPECT_EQ(scene->text->text(), host::kHttpErrorTimeout);
  EXPECT_EQ(harness->log().Count(std::string("Request Error: ") + host::kHttpErrorTimeout), 1u);
}

TEST_F(ChatTurn, AnUnreadableReplyEndsTheTurnWithoutRetryAndWithAFixedText) {
  // Text that isn't JSON, an object without the reply member and a reply of the wrong type all end
  // the same way.
  const std::string bodies[] = {"not json{", R"({"text":"no reply member"})", R"({"reply":7})"};
  for (const auto& b : bodies) {
    size_t before = backend.RequestsTo("/chat").size();
    backend.InjectFault("/chat", Fault{0, 0, b, false});
    Say("hi");
    // One request only: unlike an HTTP error, an answer that arrived but can't be read is not
    // tried again.
    EXPECT_EQ(backend.RequestsTo("/chat").size(), before + 1) << b;
    EXPECT_EQ(scene->text->text(), UIChat::kInvalidReplyText) << b;
    EXPECT_FALSE(scene->waiting->activeSelf());
    EXPECT_EQ(scene->chat->dialogueList.back().content, UIChat::kInvalidReplyText);
  }
  EXPECT_EQ(harness->log().Count(" repeatRequest "), 0u);
}

TEST_F(ChatTurn, OneTurnAtATimeAndTypedTextWaitsInTheInputLine) {
  backend.InjectFault("/chat", Fault{3600, 0, std::nullopt, false});
  scene->input->SetText("first");
  scene->send->Click();
  EXPECT_TRUE(scene->waiting->activeSelf());
  EXPECT_TRUE(scene->animator->GetBool("Thinking"));
  EXPECT_FALSE(scene->send->interactable());
  scene->input->SetText("second");
  // The button refuses the click, and the two direct calls below show that the chat itself also
  // turns input away during a turn.
  EXPECT_FALSE(scene->send->Click());
  scene->chat->OnClickSend();
  scene->chat->SendUserInputByAudio("spoken", false);
  EXPECT_EQ(scene->input->text(), "second");
  // Only "first" was stored; the refused inputs left no trace in the dialogue.
  EXPECT_EQ(scene->chat->dialogueList.size(), 1u);
  // Gives the request time to go out, so that Stop has something to cancel.
  harness->RunFor(0.5);
  EXPECT_EQ(harness->http()->InFlightCount(), 1u);
  scene->chat->Stop();
  EXPECT_FALSE(scene->waiting->activeSelf());
  EXPECT_FALSE(scene->animator->GetBool("Thinking"));
  EXPECT_EQ(harness->http()->InFlightCount(), 0u);  // the request went with its task
  EXPECT_TRUE(scene->send->interactable());
  Say("second");
  EXPECT_EQ(scene->text->text(), "You said: second");
}

TEST_F(ChatTurn, RecognitionFailuresOnlyResumeListening) {
  // The flag marks the text as an error message, so it is neither shown nor sent. Empty text
  // without the flag is treated alike, and each call writes one state.
  scene->chat->SendUserInputByAudio("Request timeout", true);
  scene->chat->SendUserInputByAudio("", false);
  EXPECT_TRUE(scene->chat->dialogueList.empty());
  EXPECT_FALSE(scene->waiting->activeSelf());
  EXPECT_EQ(scene->capture->written.size(), 2u);
  scene->capture->SetEnabled(false);
  scene->chat->SendUserInputByAudio("", false);
  EXPECT_EQ(scene->capture->written.size(), 2u);  // a disabled machine is left alone
  // Real words still start a turn while the machine is disabled.
  scene->chat->SendUserInputByAudio("spoken words", false);
  Finish();
  EXPECT_EQ(scene->text->text(), "You said: spoken words");
}

TEST_F(ChatTurn, RecalledMemoriesAreSentOldestFirstAndKeptWhenASearchFindsNothing) {
  qvtest::FakeMemory memory;
  // Given out of order on purpose: by their time stamps the cat comes first, then the tea, then
  // the sea.
  memory.results = {{"user", "likes tea", "20240102_100000"},
                    {"user", "has a cat", "20240101_090000"},
                    {"user", "lives by the sea", "20240103_080000"}};
  Say("what do I like?");
  const std::string block =
      "Below are the chat memories of the user and the assistant:\nuser:has a cat\n"
      "user:likes tea\nuser:lives by the sea\nMemory End here.\n";
  // The block follows the rules directly, with no separator in between.
  EXPECT_EQ(LastChatBody()[0]["content"], "You are Mira.\r\n" + kRules + block);
  // The backend's reply repeats the memories, which shows the order in which they reached it.
  EXPECT_EQ(scene->text->text(),
            "You said: what do I like? I remember: user:has a cat / user:likes tea / "
            "user:lives by the sea");
  EXPECT_EQ(memory.searches, std::vector<std::string>{"what do I like?#3"});

  memory.found = false;  // the last completed search is used again
  Say("and now?");
  EXPECT_EQ(LastChatBody()[0]["content"], "You are Mira.\r\n" + kRules + block);

  memory.found = true;
  memory.results.clear();  // an empty result empties the block
  Say("forget it");
  EXPECT_EQ(LastChatBody()[0]["content"], "You are Mira.\r\n" + kRules);
}

TEST_F(ChatTurn, StoppingDuringAMemorySearchClearsItsBusyFlag) {
  qvtest::FakeMemory memory;
  // Keeps the search pending, so the turn is stopped before any chat request exists.
  memory.hold = true;
  scene->input->SetText("remember?");
  scene->send->Click();
  // A few frames let the turn get as far as the search.
  harness->Frames(3);
  EXPECT_TRUE(memory.busy);
  scene->chat->Stop();
  // A flag left set would make the next search look like an overlapping one.
  EXPECT_FALSE(memory.busy);
  EXPECT_FALSE(scene->chat->IsTurnRunning());
  EXPECT_TRUE(backend.RequestsTo("/chat").empty());
  memory.hold = false;
  Say("again");  // a new search is not dropped as overlapping
  EXPECT_EQ(memory.searches.size(), 2u);
  EXPECT_EQ(backend.RequestsTo("/chat").size(), 1u);
}

TEST_F(ChatTurn, TheLanguageRuleNamesTheCurrentLanguageAsStored) {
  std::string saved = SettingsKeys::Language;
  // The leading space is part of the stored name and is not trimmed, hence the two spaces in the
  // expected text.
  SettingsKeys::Language = " Amharic";
  Say("selam");
  // Put back before the checks. A failed ASSERT inside Say returns from Say only, so this line is
  // still reached.
  SettingsKeys::Language = saved;
  std::string system = LastChatBody()[0]["content"];
  EXPECT_NE(system.find("communicate in  Amharic.\r\n2 Keep"), std::string::npos) << system;
}

TEST_F(ChatTurn, StartUpResolvesTheStoredLanguageForTheRule) {
  std::string savedLanguage = SettingsKeys::Language;
  std::string savedSpeaker = SettingsKeys::LanguageSpeaker;
  // Stored before the second screen starts. The fixture's own screen has already been through its
  // start-up and can't show this.
  harness->preferences().SetString(SettingsKeys::GAME_LANGUAGE, "French");
  ChatScene other(harness->host());
  // Start-up resolves the stored language through this component, so it is attached before the
  // frame runs.
  other.chat->Speaker =
      &harness->host().CreateObject("Speaker").AddComponent<UILanguageSpeaker>(nullptr, nullptr);
  harness->Frame();  // the new chat screen starts
  EXPECT_EQ(SettingsKeys::Language, "French");
  other.chat->SendUserInput("bonjour");
  ASSERT_TRUE(harness->RunUntil([&] { return !other.chat->IsTurnRunning(); }));
  // Both statics are restored before the request is examined, so a failing check leaves nothing
  // behind for other tests.
  SettingsKeys::Language = savedLanguage;
  SettingsKeys::LanguageSpeaker = savedSpeaker;
  harness->localization().SetCurrentLanguageCode("en");
  std::string system = LastChatBody()[0]["content"];
  EXPECT_NE(system.find("communicate in French.\r\n2 Keep"), std::string::npos) << system;
}

TEST(ChatWithoutBackend, NoAddressMeansTwoFailedAttemptsAndAnErrorText) {
  // No settings are passed, so the client has no backend address. Each attempt fails as a bad
  // request, and the usual single retry still takes place.
  HostHarness h(qvtest::eHttpKind::Real);
  ChatScene scene(h.host());
  h.Frame();
  scene.chat->SendUserInput("hello");
  ASSERT_TRUE(h.RunUntil([&] { return !scene.chat->IsTurnRunning(); }));
  EXPECT_EQ(h.log().Count(" repeatRequest "), 1u);
  EXPECT_EQ(scene.text->text(), host::kHttpErrorBadRequest);
}

}  // namespace
}  // namespace voice
