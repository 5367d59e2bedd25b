// A damaged data file raises the engine's own error; it never makes the trie read,
// allocate or write out of bounds, loop, or crash. Random bytes of a committed table
// are corrupted, then the table is reopened and read and written (the sanitizers
// watch every access, a counting storage every read it asks for).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "VessaTrie/TableFileFormat.h"
#include "quarnel/QuarnelException.h"
#include "support/engine/Seeds.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;
namespace tf = TableFileFormat;

// The error at the bottom of a chain of wrapping errors (a failed write rolls back,
// a failed commit raises COMMIT_FAILED, both with the cause inside).
std::exception_ptr RootCause(std::exception_ptr e) {
  for (;;) {
    try {
      std::rethrow_exception(e);
    } catch (const QuarnelException& q) {
      if (!q.innerException()) return e;
      e = q.innerException();
    } catch (const TableNotOperableException& t) {
      if (!t.innerException()) return e;
      e = t.innerException();
    } catch (...) {
      return e;
    }
  }
}

// Empty when the error is the engine's own word for a damaged file (the trie's
// checks come before any read that the storage would have to refuse).
std::string NotADamageError(std::exception_ptr e) {
  try {
    std::rethrow_exception(RootCause(e));
  } catch (const QuarnelException& q) {
    return "QuarnelException of kind " + std::to_string(static_cast<int>(q.kind())) + ": " +
           q.what();
  } catch (const std::runtime_error& r) {
    const std::string what = r.what();
    if (what.rfind("Table data file is damaged: ", 0) == 0) return {};
    return "runtime_error: " + what;
  } catch (const std::exception& x) {
    return std::string("other std::exception: ") + x.what();
  }
}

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

  // The most a read may ask for beyond the file: the largest fixed read window.
  const int64_t window = std::max({tf::RECORD_READ_WINDOW, tf::MaximumKidLineLength(5),
                                   tf::KEY_READ_WINDOW, tf::PARTIAL_READ_WINDOW, 64});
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
    auto counting = std::make_unique<test::CountingStorage>(
        std::make_unique<test::VectorStorage>(files, uint16_t{5}));
    std::shared_ptr<OTrie> d;  // kept after a failure: it owns the counting storage
    try {
      d = std::make_shared<OTrie>(std::move(counting));
      (void)d->Count(TrieView::Committed());
      for (const Bytes& k : keys) {
        OTrieRow row = d->GetKey(k, TrieView::Committed(), ValuesLoadingFor(rng() % 2 == 0));
        if (row.Exists()) (void)row.GetFullValue(true);
      }
      for (int i = 0; i < 5; ++i) d->Add(keys[rng() % keys.size()], Bytes(rng() % 40, 7));
      d->Remove(keys[rng() % keys.size()]);
      d->Commit();
    } catch (...) {
      ++raised;
      const std::string wrong = NotADamageError(std::current_exception());
      EXPECT_EQ(wrong, "") << "round " << round << ", seed " << seed;
    }
    if (!d) continue;  // the root record alone was read
    // The file only grows (appends), so its final length bounds every read.
    auto& reads = static_cast<test::CountingStorage&>(d->Storage());
    const int64_t length = reads.Length();
    for (const test::CountingStorage::ReadCall& r : reads.Reads()) {
      EXPECT_LE(r.offset, length) << "round " << round << ", seed " << seed;
      EXPECT_LE(int64_t{r.quantity}, std::max(window, length - r.offset))
          << "read at " << r.offset << ", round " << round << ", seed " << seed;
    }
  }
  EXPECT_GT(raised, 0);
}

}  // namespace
}  // namespace quarnel
