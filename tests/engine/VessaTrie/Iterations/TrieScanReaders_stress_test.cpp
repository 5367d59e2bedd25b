// One writer commits random batches (single and two-phase commits, some batches
// rolled back, some keys removed in whole subtrees) while four readers scan the
// committed view: a whole ascending scan, a whole descending scan and a prefix
// scan on one read root, or on fresh committed roots. Every commit stores a checksum
// of the whole committed state under "~sum". A read root is consistent only between
// two commit steps, so a reader keeps a check only when the table's commit counter
// did not move meanwhile; every kept check must see exactly one committed state,
// in order, the same in both directions. No reader may fail in any other way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "support/common/TempDir.h"
#include "support/engine/FileTrie.h"
#include "support/engine/Seeds.h"
#include "support/engine/TrieTestKit.h"
#include "support/engine/WaitFor.h"

namespace quarnel {
namespace {

using test::B;
using State = std::map<Bytes, NBytes>;

std::vector<Bytes> Keys() {
  std::vector<Bytes> keys;
  for (int i = 0; i < 64; ++i) {
    std::string k = "k";
    for (int b = 0; b < 3; ++b) k += char('a' + ((i >> (2 * b)) & 3));
    if (i % 9 == 0) k = std::string(130, 'L') + k;  // long keys: two-read windows
    keys.push_back(B(k));
    if (i % 5 == 0) keys.push_back(B(k.substr(0, 2)));  // prefixes of others
  }
  keys.push_back(Bytes{});  // the empty key
  return keys;
}

uint64_t Checksum(const State& state) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  for (const auto& [k, v] : state) {
    for (uint8_t b : k) mix(b);
    mix(0xF0);
    if (v) {
      mix(1);
      for (uint8_t b : *v) mix(b);
    } else {
      mix(2);
    }
    mix(0x0F);
  }
  return h;
}

Bytes SumValue(uint64_t sum) {
  Bytes v(8);
  for (int i = 0; i < 8; ++i) v[i] = uint8_t(sum >> (56 - 8 * i));
  return v;
}

TEST(TrieScanReaders, EveryKeptScanSeesExactlyOneCommittedStateInOrder) {
  const uint64_t seed = test::Seeds(1)[0];
  test::PrintSeed("TrieScanReaders", seed);
  qvtest::TempDir dir;
  auto trie = test::OpenFileTrie(dir.File("11"));
  const std::vector<Bytes> keys = Keys();
  const Bytes sumKey = B("~sum");

  std::atomic<bool> writerDone{false};
  std::atomic<int> failures{0};
  std::atomic<int64_t> kept{0}, retried{0};
  std::atomic<int64_t> perReader[4] = {};

  auto reader = [&](int id) {
    std::mt19937_64 rng(seed + uint64_t(id));
    for (bool last = false; !last;) {
      last = writerDone.load();  // one more check after the writer stopped
      const uint64_t g1 = trie->CommitGeneration();
      State up;
      std::vector<Bytes> down, prefixed;
      std::string error;
      bool ordered = true;
      try {
        const bool lazy = rng() % 2 == 0;
        const bool oneRoot = rng() % 2 == 0;
        const OTrie::ReadRoot root = trie->GetTrieReadNode().root;
        const auto scanUp =
            oneRoot ? trie->IterateForward(TrieView::At(root), ValuesLoadingFor(lazy))
                    : trie->IterateForward(TrieView::Committed(), ValuesLoadingFor(lazy));
        const Bytes* previous = nullptr;
        std::vector<OTrieRow> rows = scanUp.ToVector();
        for (OTrieRow& r : rows) {
          if (previous && !(*previous < *r.Key)) ordered = false;
          up[*r.Key] = r.GetFullValue(true);
          previous = &*r.Key;
        }
        for (const OTrieRow& r :
             (oneRoot ? trie->IterateBackward(TrieView::At(root), ValuesLoadingFor(lazy))
                      : trie->IterateBackward(TrieView::Committed(), ValuesLoadingFor(lazy)))) {
          down.push_back(*r.Key);
        }
        for (const OTrieRow& r :
             trie->IterateBackwardStartsWith(B("k"), TrieView::At(root), ValuesLoadingFor(lazy))) {
          prefixed.push_back(*r.Key);
        }
      } catch (const std::exception& e) {
        error = e.what();
      }
      const uint64_t g2 = trie->CommitGeneration();
      if (g1 != g2 || (g1 & 1) != 0) {  // a commit step ran meanwhile: try again
        retried.fetch_add(1);
        continue;
      }
      bool ok = error.empty() && ordered;
      if (ok) {
        std::vector<Bytes> expectedDown;
        for (auto it = up.rbegin(); it != up.rend(); ++it) expectedDown.push_back(it->first);
        ok = down == expectedDown;
        std::vector<Bytes> expectedPrefixed;
        for (const Bytes& k : expectedDown) {
          if (!k.empty() && k[0] == 'k') expectedPrefixed.push_back(k);
        }
        ok = ok && prefixed == expectedPrefixed;
        // Before the first commit the table is empty; afterwards the sum names the state.
        auto s = up.find(sumKey);
        if (s != up.end()) {
          const NBytes sum = s->second;
          up.erase(s);
          ok = ok && sum == SumValue(Checksum(up));
        } else {
          ok = ok && up.empty();
        }
      }
      if (!ok && failures.fetch_add(1) < 5) {
        ADD_FAILURE() << "reader " << id
                      << (error.empty() ? " saw a mixed or misordered state" : " failed: " + error);
      }
      kept.fetch_add(1);
      perReader[id].fetch_add(1);
    }
  };

  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader, i);

  std::mt19937_64 rng(seed);
  State committed, pending;
  for (int batch = 0; batch < 120 && failures.load() == 0; ++batch) {
    for (int n = 1 + int(rng() % 12); n > 0; --n) {
      const Bytes& k = keys[rng() % keys.size()];
      const uint32_t op = uint32_t(rng() % 10);
      if (op < 6) {
        NBytes v = Bytes(rng() % 4 == 0 ? 150 + rng() % 300 : rng() % 20, uint8_t(rng()));
        if (rng() % 10 == 0) v.reset();
        trie->Add(k, v);
        pending[k] = v;
      } else if (op < 9) {
        trie->Remove(k);
        pending.erase(k);
      } else {
        // A whole subtree goes, its nodes stay behind.
        const Bytes p(k.begin(), k.begin() + std::min<size_t>(k.size(), 2));
        for (auto it = pending.lower_bound(p); it != pending.end() &&
                                               it->first.size() >= p.size() &&
                                               std::equal(p.begin(), p.end(), it->first.begin());) {
          trie->Remove(it->first);
          it = pending.erase(it);
        }
      }
    }
    const uint32_t end = uint32_t(rng() % 10);
    if (end == 0) {
      trie->RollBack();
      pending = committed;
      continue;
    }
    State content = pending;
    content.erase(sumKey);
    trie->Add(sumKey, SumValue(Checksum(content)));
    pending[sumKey] = SumValue(Checksum(content));
    if (end < 7) {
      trie->Commit();
    } else {
      trie->ITRCommit();
      trie->ITRCommitFinished();
    }
    committed = pending;
    if (batch % 12 == 0) {
      // Let every reader finish a check on this state before going on.
      int64_t before[4];
      for (int i = 0; i < 4; ++i) before[i] = perReader[i].load();
      const bool all = qvtest::WaitFor([&] {
        for (int i = 0; i < 4; ++i) {
          if (perReader[i].load() <= before[i]) return false;
        }
        return true;
      });
      EXPECT_TRUE(all) << "a reader stopped checking";
      if (!all) break;
    }
  }
  writerDone = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::cout << "kept " << kept.load() << ", retried " << retried.load() << std::endl;
}

}  // namespace
}  // namespace quarnel
