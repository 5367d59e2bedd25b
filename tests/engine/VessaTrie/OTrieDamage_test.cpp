// A damaged data file raises errors; it never makes the trie read or write out of
// bounds, loop, or crash. Random bytes of a committed table are corrupted, then the
// table is reopened and read and written (the sanitizers watch every access).
#include <gtest/gtest.h>

#include <random>

#include "support/engine/Seeds.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;

TEST(OTrieDamage, CorruptedFilesRaiseErrorsAndNeverCrash) {
  const uint64_t seed = test::Seeds(1)[0];
  test::PrintSeed("OTrieDamage", seed);
  std::mt19937_64 rng(seed);
  auto t = test::NewVectorTrie();
  std::vector<Bytes> keys;
  for (int i = 0; i < 150; ++i) {
    Bytes k = B("k" + std::to_string(i * 37 % 101));
    if (i % 9 == 0) k.insert(k.end(), 120, 'L');
    keys.push_back(k);
    t.trie->Add(k, Bytes(rng() % 3 == 0 ? 300 : rng() % 20, uint8_t(i)));
  }
  t.trie->Commit();
  const Bytes clean = test::FileBytes(*t.storage);

  int raised = 0;
  for (int round = 0; round < 300; ++round) {
    auto files = std::make_shared<test::VectorStorage::Files>();
    files->data = clean;
    for (int n = 1 + int(rng() % 6); n > 0; --n) {
      // mostly the root's link, node lines and record headers, sometimes anywhere
      const size_t at = rng() % 2 == 0 ? 2 + rng() % 13 : rng() % clean.size();
      files->data[at] = uint8_t(rng());
    }
    files->committedEnd = int64_t(files->data.size());
    try {
      auto d = test::ReopenVectorTrie(files);
      (void)d.trie->Count(TrieView::Committed());
      for (const Bytes& k : keys) {
        OTrieRow row = d.trie->GetKey(k, TrieView::Committed(), ValuesLoadingFor(rng() % 2 == 0));
        if (row.Exists()) (void)row.GetFullValue(true);
      }
      for (int i = 0; i < 5; ++i) d.trie->Add(keys[rng() % keys.size()], Bytes(rng() % 40, 7));
      d.trie->Remove(keys[rng() % keys.size()]);
      d.trie->Commit();
    } catch (const std::exception&) {
      ++raised;
    }
  }
  EXPECT_GT(raised, 0);
}

}  // namespace
}  // namespace quarnel
