/*
 * Tests how the chat screen saves its dialogue to a JSON file and loads it at the next start. The
 * History fixture keeps one data folder while Open replaces the host and the screen, which stands
 * for an app restart. Tests fill dialogueList directly, trigger a save by losing focus, by leaving
 * the chat or by a direct call, and then inspect the file. They also cover a write that fails,
 * damaged files, and the encoding itself through DialogueHistoryFormat.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "GameAsset/Scripts/Data/DialogueHistoryFormat.h"
#include "GameAsset/Scripts/UI/UIChat.h"
#include "platform/AtomicFile.h"
#include "support/app/ChatScene.h"
#include "support/app/FileSizeLimit.h"
#include "support/app/HostHarness.h"
#include "tools/local_backend/LocalBackend.h"

namespace voice {
namespace {

using qvtest::ChatScene;
using qvtest::HostHarness;

// Roles follow the number, not the position: odd numbers are the user, even ones the assistant.
// Entries(1, 7) is therefore a single user message "entry 7", and Entries(6) equals Entries(4)
// followed by entries 5 and 6.
std::vector<DialogueMessageExpand> Entries(int n, int from = 1) {
  std::vector<DialogueMessageExpand> out;
  for (int i = from; i < from + n; ++i) {
    out.push_back({i % 2 == 1 ? "user" : "assistant", "entry " + std::to_string(i), ""});
  }
  return out;
}

class History : public ::testing::Test {
 protected:
  History() { Open(); }
  // The screen was built on the harness's host, so it is destroyed while that host still exists.
  ~History() override { scene.reset(); }

  // Builds the chat screen on a fresh host over the same data folder and starts it.
  void Open() {
    // The old screen has to go before Restart replaces the host it refers to.
    scene.reset();
    h.Restart();
    scene = std::make_unique<ChatScene>(h.host());
    // The saved file is read into dialogueList by the time this first frame ends, so tests can
    // check the list right after Open.
    h.Frame();
  }
  std::filesystem::path File() const {
    return h.dataPath() / "ChatHistory" / "dialogue_history.json";
  }
  // Empty when there is no file; tests that dereference it expect a save to have happened.
  std::optional<std::string> Read() const { return host::ReadWholeFile(File()); }

  HostHarness h;
  std::unique_ptr<ChatScene> scene;
};

TEST_F(History, NothingIsWrittenWhileTheDialogueHoldsFewerThanTwoEntries) {
  scene->chat->dialogueList = Entries(1);
  // Losing the focus makes the chat save, without a direct call.
  h.host().SetApplicationFocus(false);
  EXPECT_FALSE(Read().has_value());
  scene->chat->dialogueList = Entries(3);
  h.host().SetApplicationFocus(false);
  std::string written = *Read();
  // One entry is below the minimum of two, so even an explicit save must not replace the three
  // saved above.
  scene->chat->dialogueList = Entries(1, 7);
  scene->chat->SaveDialogueToJsonFile();
  EXPECT_EQ(*Read(), written);  // an earlier file stays
}

TEST_F(History, TheFileIsOneCompactObjectWithTheLastFiftyEntriesAndAStamp) {
  // Sixty entries keep the last fifty, 11 to 60; entry 11 is odd, so the file starts with a user
  // message.
  scene->chat->dialogueList = Entries(60);
  h.host().SetApplicationFocus(false);
  std::string text = *Read();
  EXPECT_EQ(
      text.rfind("{\"dialogue\":[{\"role\":\"user\",\"content\":\"entry 11\",\"time\":\"\"},", 0),
      0u)
      << text.substr(0, 120);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The ordered variant keeps the members in file order, which the check on the first key below
  // depends on; plain json would sort them.
  auto j = nlohmann::ordered_json::parse(text);
  ASSERT_EQ(j["dialogue"].size(), 50u);
  EXPECT_EQ(j["dialogue"][49]["content"], "entry 60");
  EXPECT_EQ(j.begin().key(), "dialogue");
  std::string stamp = j["timestamp"];
  int d = 0, m = 0, y = 0, hh = 0, mm = 0;
  char tail = 0;
  // A count of 5 means that %c found nothing after the minutes; any trailing character would make
  // it 6.
  ASSERT_EQ(std::sscanf(stamp.c_str(), "%d/%d/%d %d:%d%c", &d, &m, &y, &hh, &mm, &tail), 5)
      << stamp;
  // Scanning accepts leading zeros, so the text is rebuilt from the numbers and compared: a day
  // written "05" scans as 5 and would differ here, while hour 7 must read "07".
  EXPECT_EQ(stamp, std::to_string(d) + "/" + std::to_string(m) + "/" + std::to_string(y) + " " +
                       (hh < 10 ? "0" : "") + std::to_string(hh) + ":" + (mm < 10 ? "0" : "") +
                       std::to_string(mm));
  EXPECT_FALSE(std::filesystem::exists(File().string() + ".tmp"));
}

// A new file that cannot be written whole (here the file-size limit stops it half-way)
// leaves the old file as it was.
TEST_F(History, AWriteFailingHalfWayLeavesTheOldFileWhole) {
  scene->chat->dialogueList = Entries(3);
  scene->chat->SaveDialogueToJsonFile();
  std::string before = *Read();
  scene->chat->dialogueList = Entries(40);
  std::string longer = DialogueHistoryFormat::Encode(scene->chat->dialogueList, "x");
  // The limit below is the old size + 100, so a new text more than 200 bytes longer than the old
  // one cannot fit.
  ASSERT_GT(longer.size(), before.size() + 200);
  h.log().Clear();
  {
    // Holds for this block only, so the checks that follow run without the limit.
    qvtest::FileSizeLimit limit(before.size() + 100);
    scene->chat->SaveDialogueToJsonFile();
  }
  EXPECT_TRUE(h.log().Contains("The dialogue was not saved"));
  EXPECT_EQ(*Read(), before);
  EXPECT_FALSE(std::filesystem::exists(File().string() + ".tmp"));
}

TEST_F(History, TheStampHasNoLeadingZerosInDayAndMonth) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  // Months count from 0 in std::tm, so 2 is March, printed as 3.
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 4;
  // Lets mktime work out whether daylight saving applies, so that 07:04 stays 07:04 in the local
  // zone.
  tm.tm_isdst = -1;
  EXPECT_EQ(DialogueHistoryFormat::Timestamp(std::mktime(&tm)), "5/3/2024 07:04");
}

TEST_F(History, TheDialogueIsReloadedAtTheNextStartAndJoinsTheNextWindow) {
  localbackend::LocalBackend backend;
  backend.Start();
  scene->chat->dialogueList = Entries(3);
  scene->chat->dialogueList.push_back({"assistant", "Request timeout", ""});  // an error entry
  h.host().SetApplicationFocus(false);
  Open();
  EXPECT_EQ(scene->chat->dialogueList.size(), 4u);
  EXPECT_EQ(scene->chat->dialogueList.back().content, "Request timeout");

  // A second harness with real HTTP and its own data folder; the base address has to be in the
  // settings when the host is built, hence the lambda called on the spot.
  HostHarness net(qvtest::eHttpKind::Real, [&] {
    host::AppSettings s;
    s.backendBaseUrl = backend.BaseUrl();
    return s;
  }());
  std::filesystem::create_directories(net.dataPath() / "ChatHistory");
  // The copy must be in place before the screen's first frame, which loads it.
  std::filesystem::copy_file(File(), net.dataPath() / "ChatHistory" / "dialogue_history.json");
  ChatScene chat(net.host());
  net.Frame();
  chat.chat->SendUserInput("after restart");
  ASSERT_TRUE(net.RunUntil([&] { return !chat.chat->IsTurnRunning(); }));
  auto body = nlohmann::json::parse(backend.RequestsTo("/chat").back().body);
  // Six messages: one ahead of the history, the four reloaded entries at 1 to 4, and the new input
  // at 5. The error entry is sent like the others.
  ASSERT_EQ(body.size(), 6u);
  EXPECT_EQ(body[1]["content"], "entry 1");
  EXPECT_EQ(body[4]["content"], "Request timeout");
  EXPECT_EQ(body[5]["content"], "after restart");
}

TEST_F(History, LeavingAndReenteringTheChatKeepsEarlierHistory) {
  scene->chat->dialogueList = Entries(4);
  scene->chat->Back();
  EXPECT_FALSE(scene->root->activeSelf());
  // Same screen and same host, so the four entries must survive in memory and be neither lost nor
  // loaded twice.
  scene->root->SetActive(true);
  // USER and AI are stored as the roles "user" and "assistant", which is why the file can equal
  // Entries(6).
  scene->chat->AddDialogueEntry("USER", "entry 5");
  scene->chat->AddDialogueEntry("AI", "entry 6");
  scene->chat->Back();
  EXPECT_EQ(DialogueHistoryFormat::Decode(*Read()), Entries(6));
}

TEST_F(History, EveryDamagedFileIsKeptAsideAndTheAppStartsEmpty) {
  // In order: text cut off, an array at the top, a dialogue that is no array, a role that is no
  // string, and an entry that is no object.
  const std::string damaged[] = {"{\"dialogue\":[{\"role\":\"user\",", "[]", "{\"dialogue\":5}",
                                 "{\"dialogue\":[{\"role\":3}]}", "{\"dialogue\":[7]}"};
  // A multiset ignores the order in which the directory is listed but still counts copies, so one
  // overwritten by a later one would show.
  std::multiset<std::string> expected;
  for (const auto& text : damaged) {
    std::filesystem::create_directories(File().parent_path());
    std::ofstream(File()) << text;
    expected.insert(text);
    h.log().Clear();
    Open();
    EXPECT_TRUE(scene->chat->dialogueList.empty()) << text;
    EXPECT_TRUE(h.log().Contains("Your history file was damaged")) << text;
    EXPECT_TRUE(h.log().Contains("a copy is kept at " + File().string() + ".corrupt-")) << text;
    // The damaged file was moved away rather than copied, so the next start does not meet it
    // again.
    EXPECT_FALSE(std::filesystem::exists(File())) << text;
  }
  // The damages come within one second: each copy still has a name of its own.
  std::multiset<std::string> copies;
  for (const auto& e : std::filesystem::directory_iterator(File().parent_path())) {
    if (e.path().filename().string().rfind("dialogue_history.json.corrupt-", 0) == 0) {
      copies.insert(*host::ReadWholeFile(e.path()));
    }
  }
  EXPECT_EQ(copies, expected);
  // Saving works as usual after the damage and creates the file anew.
  scene->chat->dialogueList = Entries(2);
  scene->chat->SaveDialogueToJsonFile();
  EXPECT_EQ(DialogueHistoryFormat::Decode(*Read()), Entries(2));
}

TEST(HistoryFormat, MissingMembersReadAsEmptyAndTextRoundTrips) {
  auto entries = DialogueHistoryFormat::Decode(
      R"({"dialogue":[{"role":"user"},{"content":"x","time":null}],"timestamp":"1/1/2024 00:00"})");
  // A missing member and a null one both read as an empty string, and neither entry is dropped.
  EXPECT_EQ(entries, (std::vector<DialogueMessageExpand>{{"user", "", ""}, {"", "x", ""}}));
  // Covers what JSON must escape (quotes, line ends, a control character) along with two-byte and
  // four-byte UTF-8.
  std::vector<DialogueMessageExpand> odd = {{"user", "é \"quoted\"\r\n\x01 \xF0\x9F\x98\x80", ""},
                                            {"assistant", "ok", ""}};
  EXPECT_EQ(DialogueHistoryFormat::Decode(DialogueHistoryFormat::Encode(odd, "x")), odd);
}

}  // namespace
}  // namespace voice
