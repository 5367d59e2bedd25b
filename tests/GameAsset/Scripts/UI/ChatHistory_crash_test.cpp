// A process killed at a random moment while it keeps saving its dialogue leaves a
// history file that is whole: the previous save or the last one, never a mix.
#include <gtest/gtest.h>

#include <random>

#include "GameAsset/Scripts/Data/DialogueHistoryFormat.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/Workers.h"
#include "support/app/ChatScene.h"
#include "support/common/CrashWorker.h"
#include "support/common/TempDir.h"

namespace voice {
namespace {

// The child: appends two entries and saves, over and over, reporting each save.
[[noreturn]] void SaveForever(const std::filesystem::path& dataFolder, int report) {
  host::ScriptedClock clock;
  host::MemoryLog log;
  host::MemoryPreferences preferences;
  host::Localization localization;
  host::ManualWorkerPool workers;
  host::Services s;
  s.clock = &clock;
  s.log = &log;
  s.preferences = &preferences;
  s.localization = &localization;
  s.workers = &workers;
  s.settings.dataFolder = dataFolder;
  host::Host host(s);
  qvtest::ChatScene scene(host);
  host.RunFrame();
  for (int i = 0;; ++i) {
    // Long entries make a save take many writes, so kills land inside them.
    scene.chat->AddDialogueEntry("USER", "u" + std::to_string(i) + std::string(4000, 'x'));
    scene.chat->AddDialogueEntry("AI", "a" + std::to_string(i));
    scene.chat->SaveDialogueToJsonFile();
    qvtest::ReportLine(report, 'S', static_cast<uint64_t>(i));
  }
}

TEST(HistoryCrash, AKillDuringSavesLeavesAWholeFile) {
  unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  qvtest::TempDir dir;
  for (int round = 0; round < 8; ++round) {
    qvtest::Worker child([&](int report) { SaveForever(dir.Path(), report); });
    int saves = 1 + static_cast<int>(rng() % 40);
    std::string line;
    for (int i = 0; i < saves; ++i) ASSERT_TRUE(child.NextLine(line));
    child.Kill();
    child.Wait();

    auto text = host::ReadWholeFile(dir.Path() / "ChatHistory" / "dialogue_history.json");
    ASSERT_TRUE(text.has_value());
    auto entries = DialogueHistoryFormat::Decode(*text);  // throws if torn
    // Each child starts from the file the last one left, then appends; the file is a
    // whole save: an even count, pairs in order, at most 50 entries.
    ASSERT_GE(entries.size(), 2u);
    ASSERT_LE(entries.size(), 50u);
    ASSERT_EQ(entries.size() % 2, 0u);
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
      EXPECT_EQ(entries[i].role, "user");
      EXPECT_EQ(entries[i + 1].role, "assistant");
      EXPECT_EQ(entries[i].content.substr(1, entries[i].content.size() - 4001),
                entries[i + 1].content.substr(1));
    }
  }
}

}  // namespace
}  // namespace voice
