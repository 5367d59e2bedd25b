// A process killed while it stores memories (the manager's own insert step, over the
// engine on disk) leaves a database that opens, with each memory whole or absent: ids
// 1..n each with its text record and its vector, nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GameAsset/Scripts/Manager/EngineMemoryStore.h"
#include "GameAsset/Scripts/Manager/VectorDBManager.h"
#include "support/common/CrashWorker.h"
#include "support/common/TempDir.h"
#include "tools/local_backend/LocalBackend.h"

namespace voice {
namespace {

const std::string kText = "tableText", kVector = "tableVector";

std::string Content(int id) { return "memory " + std::to_string(id) + std::string(300, 'x'); }

std::vector<double> Embedding(int id) {
  const auto v = localbackend::LocalBackend::Embedding(Content(id));
  return std::vector<double>(v.begin(), v.end());
}

MemoryStoreConfig Config(const std::filesystem::path& folder) {
  MemoryStoreConfig c;
  c.folder = folder;
  return c;
}

// The child: stores memory after memory, reporting each commit.
[[noreturn]] void StoreForever(const std::filesystem::path& folder, int report) {
  try {
    EngineMemoryStore store(Config(folder));
    for (;;) {
      const int id = static_cast<int>(store.GetTransaction()->Count(kText)) + 1;
      VectorDBManager::StoreMemory(
          store, kVector, kText,
          VectorDBManager::MemoryItemJson({"user", Content(id), "20250101_000000"}), Embedding(id));
      qvtest::ReportLine(report, 'M', static_cast<uint64_t>(id));
    }
  } catch (...) {
    _exit(4);
  }
}

TEST(MemoryCrash, AKillDuringInsertsLeavesEachMemoryWholeOrAbsent) {
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  qvtest::TempDir dir;
  const std::filesystem::path folder = dir.File("DBVector");
  size_t before = 0;
  for (int round = 0; round < 6; ++round) {
    qvtest::Worker child([&](int report) { StoreForever(folder, report); });
    const int commits = 1 + static_cast<int>(rng() % 40);
    std::string line;
    for (int i = 0; i < commits; ++i) ASSERT_TRUE(child.NextLine(line)) << "the child ended early";
    // Into the next insert, at a point of it that varies.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    child.Kill();
    const int exitCode = child.Wait();
    ASSERT_EQ(exitCode, -1) << "the child ended by itself, code " << exitCode;

    quarnel::QuarnelEngine engine(EngineMemoryStore::EngineConfiguration(Config(folder)));
    quarnel::Transaction t = engine.GetTransaction();
    const size_t n = t.Count(kText);
    ASSERT_GE(n, before + commits);
    before = n;
    for (int id = 1; id <= static_cast<int>(n); ++id) {
      auto row = t.Select<Bytes, std::string>(kText, VectorDBManager::TextKey(id));
      ASSERT_TRUE(row.Exists()) << id;
      EXPECT_EQ(VectorDBManager::ParseMemoryItem(row.Value()).Content, Content(id));
      std::vector<std::vector<double>> vectors;
      for (const auto& [node, v] :
           t.VectorsGetByExternalDocumentIDs(kVector, {VectorDBManager::ExternalId(id)}))
        vectors.push_back(v);
      ASSERT_EQ(vectors.size(), 1u) << id;
      EXPECT_EQ(vectors[0], Embedding(id)) << id;
    }
    // No vector beyond the texts: the whole index holds exactly ids 1..n.
    std::set<int> found;
    for (const Bytes& ext : t.VectorsSearchSimilar(kVector, Embedding(1), int32_t(n + 10)))
      EXPECT_TRUE(found.insert(VectorDBManager::From_4_bytes_array_BigEndian(ext)).second);
    EXPECT_EQ(found.size(), n);
    if (!found.empty()) {
      EXPECT_EQ(*found.begin(), 1);
      EXPECT_EQ(*found.rbegin(), static_cast<int>(n));
    }
  }
}

}  // namespace
}  // namespace voice
