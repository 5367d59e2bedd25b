// Readers open and scan nested tables while the writer moves their parent values,
// commits and rolls back: nothing raises, and every read equals one commit. The
// writer appends instead of rewriting in place, as the transaction layer has its
// tables do: a walk that began before a commit then still reads that commit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "VessaTrie/NestedTables/NestedTable.h"
#include "VessaTrie/OTrie.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;

Bytes KeyOf(int i) {
  char k[16];
  std::snprintf(k, sizeof k, "k%05d", i);
  return B(k);
}

constexpr int kBatch = 7;

TEST(NestedTablesReaders, ReadsBetweenCommitsEqualACommit) {
  auto vt = test::NewVectorTrie();
  std::shared_ptr<OTrie> master = vt.trie;
  master->OverWriteIsAllowed = false;
  master->Add(B("p"), Bytes(128, 0));
  master->Commit();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> running{3};
  std::vector<std::thread> readers;
  std::vector<std::string> failures(3);
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      try {
        auto kept = master->GetTable(B("p"), 1, false);
        while (!stop.load()) {
          auto fresh = master->GetTable(B("p"), 1, false);
          for (NestedTable* t : {kept.get(), fresh.get()}) {
            std::vector<NestedRow> rows = t->SelectForward().ToVector();
            // Committed states hold k0 .. k(n-1), n a multiple of the batch.
            if (rows.size() % kBatch != 0) throw std::runtime_error("torn batch");
            for (size_t i = 0; i < rows.size(); ++i) {
              if (*rows[i].Key() != KeyOf(int(i))) throw std::runtime_error("unexpected key");
              if (rows[i].Value() != KeyOf(int(i))) throw std::runtime_error("unexpected value");
            }
          }
          ++reads;
        }
      } catch (const std::exception& e) {
        failures[r] = e.what();
      }
      --running;
    });
  }
  int committed = 0;
  for (int round = 0; round < 150; ++round) {
    auto t = master->GetTable(B("p"), 1, true);
    t->Technical_SetTable_OverwriteIsNotAllowed();
    for (int i = 0; i < kBatch; ++i) {
      t->Insert(KeyOf(committed + i), KeyOf(committed + i));
    }
    master->AddPartially(B("p"), Bytes(50 + round % 300, 0), 128);  // moves the value
    t->CloseTable();
    switch (round % 4) {
      case 0:
        master->RollBack();
        break;
      case 1:
        master->ITRCommit();
        master->ITRCommitFinished();
        committed += kBatch;
        break;
      default:
        master->Commit();
        committed += kBatch;
        break;
    }
  }
  while (reads.load() < 30 && running.load() == 3) std::this_thread::yield();
  stop = true;
  for (auto& th : readers) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(master->GetTable(B("p"), 1, false)->Count(), size_t(committed));
  master->Dispose();
}

}  // namespace
}  // namespace quarnel
