// The whole app headless against the local backend, for its long-term memory: a dozen
// typed turns on different topics, then a turn about tea whose chat request carries
// exactly the memories the recall rule gives for an exact search over the backend's
// vectors (below Dense the index is exact); after a restart over the same database folder,
// the same recall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Manager/VectorDBManager.h"
#include "GameAsset/Scripts/UI/MainScene.h"
#include "platform/audio/AudioPlayer.h"
#include "support/app/HostHarness.h"
#include "tools/local_backend/LocalBackend.h"
#include "tools/voice_terminal/Controller.h"

namespace voiceterm {
namespace {

using localbackend::LocalBackend;

const std::filesystem::path kAssets = std::filesystem::path(QV_SOURCE_DIR) / "GameAsset" / "Data";

const std::vector<std::string> kTurns = {
    "I like green tea",
    "my cat is called Tom",
    "I work as a nurse in the night shift",
    "we went hiking in the mountains last summer",
    "my sister lives in Lisbon",
    "I am learning to play the piano",
    "tea with milk is not my thing",
    "Tom the cat sleeps on my bed",
    "I had pasta for dinner yesterday",
    "the mountains were covered in snow",
    "my favourite colour is blue",
    "I drink black coffee in the morning",
};
const std::string kTeaTurn = "what kind of tea do I like";

// The vector the manager stores for a text: the backend's floats as its JSON reply reads.
std::vector<double> StoredVector(const std::string& text) {
  nlohmann::json reply;
  reply["embedding"] = LocalBackend::Embedding(text);
  return nlohmann::json::parse(reply.dump())["embedding"].get<std::vector<double>>();
}

// The memory lines the recall rule gives for `query` over memories 1..n (texts[0..n-1]):
// an exact search for 3 hits, each with ids c - 2 .. c + 2 once, sorted by date (= id).
std::vector<std::string> ExpectedLines(const std::vector<std::string>& texts, size_t n,
                                       const std::string& query) {
  voice::InMemoryMemoryStore exact;
  auto t = exact.GetTransaction();
  t->SynchronizeTables({"v"});
  for (size_t i = 0; i < n; ++i) {
    t->VectorsInsert(
        "v", {{voice::VectorDBManager::ExternalId(int(i + 1)), StoredVector(texts[i])}}, false);
  }
  t->Commit();
  std::vector<int> ids;
  for (const auto& hit : t->VectorsSearchSimilar("v", StoredVector(query), 3)) {
    int c = voice::VectorDBManager::From_4_bytes_array_BigEndian(hit);
    for (int d = c - 2; d <= c + 2; ++d) {
      if (d > 0 && d <= int(n) && std::find(ids.begin(), ids.end(), d) == ids.end())
        ids.push_back(d);
    }
  }
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> lines;
  for (int id : ids) lines.push_back("user:" + texts[size_t(id - 1)]);
  return lines;
}

std::vector<std::string> MemoryLines(const std::string& system) {
  std::vector<std::string> lines;
  size_t at = system.find(LocalBackend::kMemoryHeader);
  if (at == std::string::npos) return lines;
  at += std::string(LocalBackend::kMemoryHeader).size();
  size_t end = system.find(LocalBackend::kMemoryEnd, at);
  while (at < end) {
    size_t nl = system.find('\n', at);
    lines.push_back(system.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

class App {
 public:
  App(qvtest::HostHarness& h, voice::MemoryStoreOpener opener) : h_(h) {
    h.localization().LoadFile(kAssets / voice::MainScene::kTermsFileName);
    voice::MainSceneOptions o;
    o.assetFolder = kAssets;
    o.speechPlayer = &speech;
    o.greetingPlayer = &greeting;
    o.memoryOpener = std::move(opener);
    scene = std::make_unique<voice::MainScene>(h.host(), o);
    scene->speaker->systemLanguageName = [] { return std::string("English (United States)"); };
    keys = std::make_unique<Controller>(h.host(), *scene);
  }
  ~App() {
    keys.reset();
    scene.reset();
  }
  // Runs frames (and the workers) until `done`.
  bool Until(const std::function<bool()>& done) {
    return h_.RunUntil([&] {
      h_.workers().RunPending();
      return done();
    });
  }
  // Memories committed so far.
  size_t Stored() { return scene->memory->DBEngine->GetTransaction()->Count("tableText"); }
  // One typed turn to its end, its insert included; then a second passes, so that no two
  // memories share a date stamp.
  void Turn(const std::string& text) {
    size_t entries = scene->chat->dialogueList.size();
    keys->Say(text);
    ASSERT_TRUE(Until([&] {
      return !scene->chat->IsTurnRunning() && !scene->memory->isInsert &&
             scene->chat->dialogueList.size() == entries + 2;
    })) << text;
    h_.RunFor(1.0);
  }

  qvtest::HostHarness& h_;
  host::NullAudioPlayer speech{h_.clock()};
  host::NullAudioPlayer greeting{h_.clock()};
  std::unique_ptr<voice::MainScene> scene;
  std::unique_ptr<Controller> keys;
};

std::string LastSystemText(const LocalBackend& b) {
  auto chats = b.RequestsTo("/chat");
  return nlohmann::json::parse(chats.back().body)[0]["content"].get<std::string>();
}

// With or without the tea turn itself: the insert and the search of one turn race.
void ExpectRecall(const std::vector<std::string>& got, size_t stored) {
  std::vector<std::string> texts = kTurns;  // then the tea turns, one per start
  while (texts.size() < stored + 1) texts.push_back(kTeaTurn);
  auto without = ExpectedLines(texts, stored, kTeaTurn);
  auto with = ExpectedLines(texts, stored + 1, kTeaTurn);
  EXPECT_TRUE(got == without || got == with) << ::testing::PrintToString(got);
  EXPECT_NE(std::find(got.begin(), got.end(), "user:I like green tea"), got.end());
}

TEST(MemoryEndToEnd, TeaTurnRecallsTeaMemoriesAlsoAfterARestart) {
  LocalBackend backend;
  backend.SetTtsHandler(nullptr);
  backend.Start();
  host::AppSettings settings;
  settings.backendBaseUrl = backend.BaseUrl();
  qvtest::HostHarness h(qvtest::eHttpKind::Real, settings);
  // No opener: the app's own store, the engine in DBVector of the data folder.
  const voice::MemoryStoreOpener opener;
  {
    App app(h, opener);
    ASSERT_TRUE(app.Until([&] { return app.keys->Mode() == eMode::Chat; }));
    ASSERT_TRUE(app.scene->memory->isInited);
    for (const std::string& turn : kTurns) app.Turn(turn);
    EXPECT_EQ(app.Stored(), kTurns.size());
    app.Turn(kTeaTurn);
    ExpectRecall(MemoryLines(LastSystemText(backend)), kTurns.size());
    EXPECT_NE(app.scene->aiText->text().find("I remember: user:I like green tea"),
              std::string::npos)
        << app.scene->aiText->text();
    app.keys->Quit();
  }
  h.Restart();
  App again(h, opener);
  ASSERT_TRUE(again.Until([&] { return again.keys->Mode() == eMode::Chat; }));
  EXPECT_TRUE(std::filesystem::is_directory(h.dataPath() / "DBVector"));
  size_t stored = again.Stored();
  EXPECT_GE(stored, kTurns.size() + 1);  // the tea turn of the first run too
  again.Turn(kTeaTurn);
  ExpectRecall(MemoryLines(LastSystemText(backend)), stored);
}

}  // namespace
}  // namespace voiceterm
