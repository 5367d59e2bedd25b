// One writer commits random batches (single and two-phase commits, some batches
// rolled back) while four readers check the committed view. Every commit stores
// a checksum of the whole committed state under "~sum". A read root is only
// consistent between two commits (a commit may rewrite node lines in place), so
// a reader takes the table's commit counter before and after its check and
// accepts the check only when no commit step ran in between; every accepted check
// must see exactly one committed state. No reader may fail in any other way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "quarnel/BytesProcessing.h"
#include "support/common/TempDir.h"
#include "support/engine/FileTrie.h"
#include "support/engine/Seeds.h"
#include "support/engine/TrieTestKit.h"
#include "support/engine/WaitFor.h"

namespace quarnel {
namespace {

using test::B;

std::vector<Bytes> Keys() {
  std::vector<Bytes> keys;
  for (int i = 0; i < 48; ++i) {
    std::string k = "k";
    for (int b = 0; b < 4; ++b) k += char('a' + ((i >> b) & 1) + ((i >> (b + 4)) & 1));
    if (i % 7 == 0) k = std::string(130, 'L') + k;  // long keys: two-read windows
    keys.push_back(B(k));
  }
  keys.push_back(Bytes{});  // the empty key
  return keys;
}

uint64_t Checksum(const std::map<Bytes, NBytes>& state) {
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

Bytes SumValue(uint64_t sum, uint64_t commit) {
  Bytes v(16);
  for (int i = 0; i < 8; ++i) {
    v[i] = uint8_t(sum >> (56 - 8 * i));
    v[8 + i] = uint8_t(commit >> (56 - 8 * i));
  }
  return v;
}

TEST(OTrieReaders, EveryAcceptedCheckSeesExactlyOneCommittedState) {
  const uint64_t seed = test::Seeds(1)[0];
  test::PrintSeed("OTrieReaders", seed);
  qvtest::TempDir dir;
  auto trie = test::OpenFileTrie(dir.File("9"));
  const std::vector<Bytes> keys = Keys();
  const Bytes sumKey = B("~sum");

  std::atomic<bool> writerDone{false};
  std::atomic<int> failures{0};
  std::atomic<int64_t> accepted{0}, rejected{0};
  std::atomic<uint64_t> acknowledged{0};  // commits the writer saw complete

  std::atomic<int64_t> perReader[4] = {};
  auto reader = [&](int id) {
    std::mt19937_64 rng(seed + uint64_t(id));
    int mine = 0;
    for (bool last = false; !last;) {
      last = writerDone.load();  // one more check after the writer stopped
      const uint64_t a1 = acknowledged.load();
      const uint64_t g1 = trie->CommitGeneration();
      std::map<Bytes, NBytes> seen;
      NBytes sum;
      uint64_t count = 0;
      bool threw = false;
      std::string error;
      try {
        const TrieReadNode rn = trie->GetTrieReadNode();
        const bool lazy = rng() % 2 == 0;
        for (const Bytes& k : keys) {
          OTrieRow row = trie->GetKey(k, TrieView::At(rn.root), ValuesLoadingFor(lazy));
          if (row.Exists()) seen[k] = row.GetFullValue(true);
        }
        OTrieRow s = trie->GetKey(sumKey, TrieView::At(rn.root), ValuesLoading::Eager);
        if (s.Exists()) sum = s.GetFullValue(true);
        count = trie->Count(TrieView::At(rn.root));
      } catch (const std::exception& e) {
        threw = true;
        error = e.what();
      }
      const uint64_t g2 = trie->CommitGeneration();
      const uint64_t a2 = acknowledged.load();
      if (g1 != g2 || (g1 & 1) != 0) {  // a commit step ran meanwhile: try again
        rejected.fetch_add(1);
        continue;
      }
      // Before the first commit the table is empty; afterwards the sum names the state.
      bool ok = !threw;
      if (ok && (sum || !seen.empty())) {
        const Bytes expected = SumValue(Checksum(seen), 0);
        ok = sum && sum->size() == 16 &&
             std::equal(expected.begin(), expected.begin() + 8, sum->begin()) &&
             count == seen.size() + 1;
      }
      // Never older than a commit acknowledged before the check, never past the one in flight.
      const uint64_t n = sum && sum->size() == 16 ? test::BigEndian(ByteSpan(*sum).subspan(8)) : 0;
      ok = ok && n >= a1 && n <= a2 + 1;
      if (!ok) {
        if (failures.fetch_add(1) < 5) {
          ADD_FAILURE() << "reader " << id << (threw ? " failed: " + error : " saw a mixed state");
        }
      }
      ++mine;
      accepted.fetch_add(1);
      perReader[id].fetch_add(1);
    }
    EXPECT_GE(mine, 1);
  };

  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader, i);

  std::mt19937_64 rng(seed);
  std::map<Bytes, NBytes> committed, pending;
  uint64_t commits = 0;
  for (int batch = 0; batch < 150; ++batch) {
    for (int n = 1 + int(rng() % 10); n > 0; --n) {
      const Bytes& k = keys[rng() % keys.size()];
      const uint32_t op = uint32_t(rng() % 10);
      if (op < 5) {
        NBytes v = Bytes(rng() % 3 == 0 ? 150 + rng() % 300 : rng() % 20, uint8_t(rng()));
        if (rng() % 10 == 0) v.reset();
        trie->Add(k, v);
        pending[k] = v;
      } else if (op < 7) {
        const Bytes part(1 + rng() % 8, uint8_t(rng()));
        const uint32_t start = uint32_t(rng() % 30);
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
    trie->Add(sumKey, SumValue(Checksum(pending), ++commits));
    if (end < 7) {
      trie->Commit();
    } else {
      trie->ITRCommit();
      trie->ITRCommitFinished();
    }
    committed = pending;
    acknowledged = commits;
    if (commits % 10 == 0) {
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
  std::cout << "accepted " << accepted.load() << ", retried " << rejected.load() << std::endl;
}

}  // namespace
}  // namespace quarnel
