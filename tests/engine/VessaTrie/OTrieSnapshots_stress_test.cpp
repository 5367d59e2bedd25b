// Four readers each hold a read root across several commits of one writer (single and
// two-phase commits, rolled-back batches, in-place rewrites flushed mid-transaction),
// then walk the whole table through it, both directions, and read keys and values by
// point lookups: every walk and read equals the model of the root's own commit.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "quarnel/BytesProcessing.h"
#include "support/common/TempDir.h"
#include "support/engine/FileTrie.h"
#include "support/engine/Seeds.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;
using Model = std::map<Bytes, NBytes>;

const Bytes kCommitKey = B("~commit");

Bytes Number(uint64_t n) {
  Bytes v(8);
  for (int i = 0; i < 8; ++i) v[i] = uint8_t(n >> (56 - 8 * i));
  return v;
}

std::vector<Bytes> Keys() {
  std::vector<Bytes> keys;
  for (int i = 0; i < 80; ++i) {
    std::string k = "k" + std::to_string(i % 10) + std::to_string(i);
    if (i % 9 == 0) k = std::string(140, 'L') + k;  // longer than a key window
    keys.push_back(B(k));
  }
  keys.push_back(Bytes{});
  return keys;
}

// The rows a walk yields, values read through the row (lazily or with the key).
Model Walk(OTrie& trie, const TrieView& view, bool backward, bool lazy, Bytes* previous) {
  Model seen;
  OTrieRowSequence rows = backward ? trie.IterateBackward(view, ValuesLoadingFor(lazy))
                                   : trie.IterateForward(view, ValuesLoadingFor(lazy));
  bool first = true;
  for (OTrieRow& row : rows) {
    const Bytes key = *row.Key;
    // Keys come in the walk's order.
    if (!first && (backward ? !(key < *previous) : !(*previous < key))) {
      ADD_FAILURE() << "walk out of order";
    }
    first = false;
    *previous = key;
    seen[key] = row.GetFullValue(true);
  }
  return seen;
}

TEST(OTrieSnapshots, EveryHeldRootReadsItsOwnCommit) {
  const uint64_t seed = test::Seeds(1)[0];
  test::PrintSeed("OTrieSnapshots", seed);
  qvtest::TempDir dir;
  FSRThresholds thresholds;
  thresholds.maxRandomElementsCount = 6;  // in-place rewrites reach the file mid-batch
  auto trie = test::OpenFileTrie(dir.File("7"), nullptr, thresholds);
  auto& fsr = static_cast<test::OwnedFSR&>(trie->Storage()).Fsr();
  const std::vector<Bytes> keys = Keys();

  std::mutex modelsLock;
  std::vector<std::shared_ptr<const Model>> models;  // by commit number
  auto modelOf = [&](uint64_t c) {
    std::lock_guard<std::mutex> g(modelsLock);
    return c < models.size() ? models[c] : nullptr;
  };
  Model committed{{kCommitKey, Number(0)}};
  models.push_back(std::make_shared<const Model>(committed));
  trie->Add(kCommitKey, Number(0));
  trie->Commit();

  std::atomic<uint64_t> acknowledged{0};
  std::atomic<bool> writerDone{false};
  std::atomic<int> failures{0};
  std::atomic<int64_t> walks{0}, spanning{0};

  auto reader = [&](int id) {
    std::mt19937_64 rng(seed + 1 + uint64_t(id));
    for (bool last = false; !last;) {
      last = writerDone.load();
      std::string error;
      try {
        const TrieReadNode rn = trie->GetTrieReadNode();
        const TrieView view = TrieView::At(rn.root);
        OTrieRow c = trie->GetKey(kCommitKey, view, ValuesLoading::Eager);
        const uint64_t commit = test::BigEndian(*c.GetFullValue(true));
        const std::shared_ptr<const Model> model = modelOf(commit);
        if (!model) {
          error = "a commit without a model";
        } else {
          // Hold the root while the writer commits a few more times.
          const uint64_t until = commit + 1 + rng() % 4;
          while (!writerDone.load() && acknowledged.load() < until) std::this_thread::yield();
          if (acknowledged.load() > commit) spanning.fetch_add(1);
          const bool backward = rng() % 2 == 0;
          Bytes previous;
          const Model seen = Walk(*trie, view, backward, rng() % 2 == 0, &previous);
          if (seen != *model) error = "a walk differs from its commit";
          if (trie->Count(view) != model->size()) error = "a count differs from its commit";
          for (int n = 0; n < 8 && error.empty(); ++n) {
            const Bytes& k = keys[rng() % keys.size()];
            OTrieRow row = trie->GetKey(k, view, ValuesLoadingFor(rng() % 2 == 0));
            auto it = model->find(k);
            if (row.Exists() != (it != model->end()) ||
                (row.Exists() && row.GetFullValue(true) != it->second)) {
              error = "a point read differs from its commit";
            }
          }
          walks.fetch_add(1);
        }
      } catch (const std::exception& e) {
        error = std::string("raised: ") + e.what();
      }
      if (!error.empty() && failures.fetch_add(1) < 5)
        ADD_FAILURE() << "reader " << id << ": " << error;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader, i);

  std::mt19937_64 rng(seed);
  Model pending = committed;
  uint64_t commits = 0;
  for (int batch = 0; batch < 120; ++batch) {
    for (int n = 1 + int(rng() % 12); n > 0; --n) {
      const Bytes& k = keys[rng() % keys.size()];
      const uint32_t op = uint32_t(rng() % 10);
      if (op < 5) {
        // Mostly short values of one size: rewrites land in place.
        NBytes v = Bytes(rng() % 4 == 0 ? 100 + rng() % 300 : 12, uint8_t(rng()));
        if (rng() % 12 == 0) v.reset();
        trie->Add(k, v);
        pending[k] = v;
      } else if (op < 7) {
        const Bytes part(1 + rng() % 6, uint8_t(rng()));
        const uint32_t start = uint32_t(rng() % 16);
        trie->AddPartially(k, part, start);
        auto it = pending.find(k);
        pending[k] = BytesProcessing::CopyInsideArrayCanGrow(
            it == pending.end() ? NBytes{} : it->second, start, part);
      } else {
        trie->Remove(k);
        pending.erase(k);
      }
    }
    const uint32_t end = uint32_t(rng() % 10);
    if (end == 0) {
      trie->RollBack();
      pending = committed;
      continue;
    }
    trie->Add(kCommitKey, Number(++commits));
    pending[kCommitKey] = Number(commits);
    {
      std::lock_guard<std::mutex> g(modelsLock);
      models.push_back(std::make_shared<const Model>(pending));
    }
    if (end < 7) {
      trie->Commit();
    } else {
      trie->ITRCommit();
      trie->ITRCommitFinished();
    }
    committed = pending;
    acknowledged = commits;
  }
  writerDone = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(spanning.load(), 0) << "no reader held its root across a commit";
  // Every root is gone: nothing is kept for old readers any more.
  EXPECT_EQ(fsr.KeptBytes(), 0);
  std::cout << "walks " << walks.load() << ", across commits " << spanning.load() << std::endl;
}

}  // namespace
}  // namespace quarnel
