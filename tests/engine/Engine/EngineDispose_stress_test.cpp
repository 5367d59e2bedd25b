// Dispose while other threads open, write, read and close tables: they get errors, never
// freed memory or a crash, and the folder opens again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Engine/EngineAccess.h"
#include "Engine/SchemeImpl.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelEngine.h"
#include "support/common/TempDir.h"
#include "support/engine/WaitFor.h"

namespace quarnel {
namespace {

// Three rounds reuse one folder, so a round also proves that the previous engine let go of its
// files, even though it was disposed under load.
TEST(EngineDispose, WhileOtherThreadsUseTablesTheyGetErrors) {
  qvtest::TempDir dir;
  const std::string db = dir.File("db");
  for (int round = 0; round < 3; ++round) {
    QuarnelConfiguration c;
    c.QuarnelDataFolderName = db;
    c.AlternativeTablesLocations = {{"mem_*", ""}};
    auto engine = std::make_unique<QuarnelEngine>(c);
    SchemeImpl& scheme = *EngineAccess::Catalogue(*engine);
    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
      users.emplace_back([&, t] {
        // Threads 0 and 2 use t0 and t2, threads 1 and 3 use mem_1 and mem_3, so both the default
        // location and the "mem_*" pattern are exercised.
        const std::string name = (t % 2 ? "mem_" : "t") + std::to_string(t);
        uint64_t i = 0;
        while (!stop.load()) {
          try {
            OpenTableCounts counts;
            auto table = scheme.GetTable(name);
            counts.Add(table);
            // The key is one byte and wraps after 255, so a long run rewrites the same 256 keys
            // instead of growing the table.
            const Bytes key = {static_cast<uint8_t>(i++)};
            table->Trie()->Add(key, key);
            table->Trie()->Commit();
            table->Trie()->GetKey(key, TrieView::Committed(), ValuesLoading::Eager);
            scheme.GetUserTableNamesStartingWith("");
            scheme.CloseTables(counts);
          } catch (const std::exception&) {
            // Expected once the engine is going away.
          }
          // Counted outside the try, so failed attempts count too. Otherwise the wait after
          // Dispose could never end.
          ++steps;
        }
      });
    }
    ASSERT_TRUE(qvtest::WaitFor([&] { return steps.load() > 40; }));
    engine->Dispose();
    // `seen` is read after Dispose has returned. More than 8 further steps among four threads
    // means that one of them made at least three, so some attempts began entirely on the disposed
    // engine.
    ASSERT_TRUE(qvtest::WaitFor([&, seen = steps.load()] { return steps.load() > seen + 8; }));
    stop = true;
    for (auto& u : users) u.join();
    // The threads hold a reference to the engine's scheme, so the engine may be destroyed only
    // after they have been joined.
    engine.reset();
  }
  QuarnelEngine again(db);
  EXPECT_TRUE(again.Scheme().IfUserTableExists("t0"));
}

}  // namespace
}  // namespace quarnel
