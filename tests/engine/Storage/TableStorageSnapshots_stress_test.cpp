// Snapshots that outlive commits: readers on four threads each hold a snapshot across
// many commits of one writer (overwrites in place, flushes mid-cycle, appends,
// rollbacks) and read the whole data again and again; every read equals the bytes of
// the snapshot's own commit.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/MSR.h"
#include "support/common/TempDir.h"
#include "support/engine/Seeds.h"
#include "support/engine/StorageCampaigns.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

constexpr int kReaders = 4;
constexpr int kCommits = 300;

// The bytes of every commit by generation, filled in before the commit is made.
class Images {
 public:
  void Put(uint64_t generation, Bytes image) {
    std::lock_guard g(mu_);
    images_[generation] = std::move(image);
  }
  Bytes Get(uint64_t generation) {
    std::lock_guard g(mu_);
    return images_.at(generation);
  }

 private:
  std::mutex mu_;
  std::map<uint64_t, Bytes> images_;
};

void RunWriter(TableStorage& s, Images& images, std::mt19937_64& rng, std::atomic<bool>& done) {
  Bytes image = s.Table_Read(true, 0, 1 << 20);
  uint64_t generation = s.TakeSnapshot().Generation();
  Bytes next = image;  // the writer's view
  for (int c = 0; c < kCommits; ++c) {
    int writes = 1 + static_cast<int>(rng() % 6);
    for (int w = 0; w < writes; ++w) {
      if (rng() % 4 == 0) {
        Bytes tail(1 + rng() % 200, static_cast<uint8_t>(rng()));
        s.Table_WriteToTheEnd(tail);
        next.insert(next.end(), tail.begin(), tail.end());
        continue;
      }
      // Overwrites stay inside the last commit's bytes, which are all in the data file: a
      // write across the end of what the sequential buffer has flushed is refused.
      size_t at = 64 + rng() % (image.size() - 64);
      size_t n = std::min<size_t>(1 + rng() % 300, image.size() - at);
      Bytes bytes(n, static_cast<uint8_t>(rng()));
      s.Table_WriteByOffset(static_cast<int64_t>(at), bytes);
      std::copy(bytes.begin(), bytes.end(), next.begin() + static_cast<ptrdiff_t>(at));
    }
    if (rng() % 8 == 0) {
      s.Rollback();
      // The committed bytes come back; appends stay as space past the committed end, which
      // the next commit takes in as they are now.
      next = image;
      Bytes tail = s.Table_Read(false, static_cast<int64_t>(image.size()), 1 << 20);
      next.insert(next.end(), tail.begin(), tail.end());
      continue;
    }
    images.Put(generation + 1, next);
    s.Commit();
    ++generation;
    image = next;
  }
  done = true;
}

// Reads the whole table through `snapshot` in random pieces, copies and views.
void CheckWhole(const StorageSnapshot& snapshot, const Bytes& want, std::mt19937_64& rng) {
  ASSERT_EQ(snapshot.Length(), static_cast<int64_t>(want.size()));
  Bytes got, scratch;
  while (got.size() < want.size()) {
    int32_t n = static_cast<int32_t>(1 + rng() % 700);
    int64_t at = static_cast<int64_t>(got.size());
    if (rng() % 2) {
      Bytes part = snapshot.Read(at, n);
      got.insert(got.end(), part.begin(), part.end());
      continue;
    }
    uint64_t before = snapshot.InPlaceWrites();
    ByteSpan view = snapshot.View(at, n, scratch);
    Bytes part(view.begin(), view.end());
    if (snapshot.InPlaceWrites() != before) part = snapshot.Read(at, n);
    got.insert(got.end(), part.begin(), part.end());
  }
  ASSERT_EQ(got, want) << "generation " << snapshot.Generation();
}

void RunReader(TableStorage& s, Images& images, uint64_t seed, std::atomic<bool>& done) {
  std::mt19937_64 rng(seed);
  while (!done) {
    StorageSnapshot snapshot = s.TakeSnapshot();
    Bytes want = images.Get(snapshot.Generation());
    // Hold it across a few commits, or a while when the writer is slow.
    uint64_t until = snapshot.Generation() + 1 + rng() % 20;
    for (int round = 0; round < 200 && !done; ++round) {
      CheckWhole(snapshot, want, rng);
      if (::testing::Test::HasFatalFailure()) return;
      if (s.TakeSnapshot().Generation() >= until) break;
    }
  }
}

void Campaign(TableStorage& s, const char* name) {
  uint64_t seed = Seeds(1)[0];
  PrintSeed(name, seed);
  SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  s.Table_WriteToTheEnd(Bytes(4000, 7));
  s.Commit();
  Images images;
  images.Put(s.TakeSnapshot().Generation(), s.Table_Read(true, 0, 1 << 20));
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] { RunReader(s, images, seed + 1 + r, done); });
  }
  // A failing writer still ends and joins the readers, so the failure is reported.
  std::exception_ptr failure;
  try {
    RunWriter(s, images, rng, done);
  } catch (...) {
    failure = std::current_exception();
  }
  done = true;
  for (auto& t : readers) t.join();
  if (failure) std::rethrow_exception(failure);
  EXPECT_EQ(s.KeptBytes(), 0);
}

FSRThresholds Small() { return SmallThresholds(300, 200, 3); }

TEST(TableStorageSnapshots, FileSnapshotsReadTheirOwnCommit) {
  qvtest::TempDir dir;
  QuarnelConfiguration config;
  TrieSettings settings;
  FSR s(dir.File("1"), settings, config, nullptr, Small());
  Campaign(s, "FSRSnapshots");
}

TEST(TableStorageSnapshots, MemorySnapshotsReadTheirOwnCommit) {
  QuarnelConfiguration config;
  TrieSettings settings;
  MSR s("mem_1", settings, config, Small());
  Campaign(s, "MSRSnapshots");
}

}  // namespace
}  // namespace quarnel
