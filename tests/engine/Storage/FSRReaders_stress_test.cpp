// Committed-view readers on other threads while one writer runs a random script:
// every read equals one of the commits published around it, never a mix.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "support/common/TempDir.h"
#include "support/engine/Seeds.h"
#include "support/engine/StorageModel.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

TEST(FSRReaders, CommittedViewIsAlwaysAWholeCommit) {
  uint64_t seed = Seeds(1)[0];
  PrintSeed("FSRReaders", seed);
  SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
  FSRThresholds th;
  th.seqBufCapacity = 300;
  th.maxRandomBufferSize = 200;
  th.maxRandomElementsCount = 3;
  qvtest::TempDir dir;
  QuarnelConfiguration config;
  TrieSettings settings;
  FSR storage(dir.File("1"), settings, config, nullptr, th);
  StorageModel model(th);

  std::mutex commitsLock;
  std::vector<Image> commits = model.Commits();
  std::atomic<size_t> published{1};  // commits[0 .. published) are visible or past
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};

  auto reader = [&] {
    while (!done) {
      size_t before = published.load();
      Bytes got = storage.Table_Read(true, 0, 1 << 20);
      size_t after = published.load();
      std::lock_guard g(commitsLock);
      bool ok = false;
      // The read began at commit >= before - 1 and ended before commit after + 1 was published.
      for (size_t k = before - 1; k <= after && k < commits.size() && !ok; ++k) {
        ok = SameImage(got, commits[k]);
      }
      if (!ok) ++bad;
      ++reads;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);

  std::mt19937_64 rng(seed);
  for (int i = 0; i < 1500 && bad == 0; ++i) {
    ScriptOp op = model.Generate(rng);
    bool commit = op.kind == ScriptOp::Commit || op.kind == ScriptOp::TwoPhaseCommit;
    if (commit) {
      StorageModel next = model;
      next.Apply(op);
      std::lock_guard g(commitsLock);
      commits.push_back(next.Commits().back());
    }
    RunOp(storage, model, op);
    if (commit) published = model.Commits().size();
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace quarnel
