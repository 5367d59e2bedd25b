// Random operations against a std::map model, over the real file storage on a
// simulated disk: adds, updates, partial writes, removes, key changes and gets
// (the empty key, prefix-heavy and long keys, null, empty and large values),
// with commits, two-phase commits, rollbacks, emptying and reopens. After every
// commit and every reopen the trie equals the model in both views.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "quarnel/BytesProcessing.h"
#include "support/engine/FileTrie.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using Model = std::map<Bytes, NBytes>;

// Runs each random operation on the trie and on two maps: pending_ stands for the writer view and
// committed_ for the committed view. A commit copies pending_ to committed_, and a rollback or
// reopen copies it back.
class Harness {
 public:
  explicit Harness(uint64_t seed) : rng_(seed) { Open(); }

  void Run(int ops) {
    // Stops at the first failure, because once trie and maps disagree, later mismatches say
    // nothing new.
    for (int i = 0; i < ops; ++i) {
      Step();
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "stopped at operation " << i;
        return;
      }
    }
    Commit();
    Reopen();
  }

 private:
  // Gives 0 to n - 1. n must not be 0, as n - 1 would wrap to the largest uint32_t.
  uint32_t R(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  void Open() {
    // The path and disk_ are the same on each call, so a reopened trie finds what the previous one
    // stored.
    trie_ = test::OpenFileTrie("/db/5", disk_);
    trie_->OverWriteIsAllowed = R(4) != 0;
  }

  Bytes NewKey() {
    Bytes k;
    const uint32_t kind = R(100);
    if (kind < 4) return k;  // the empty key
    // Few letters and short lengths make keys share prefixes and often be prefixes of each other.
    // The later branches add long two-letter tails, runs of 150 to 299 equal bytes, and arbitrary
    // bytes.
    if (kind < 64) {
      for (uint32_t n = 1 + R(8); n > 0; --n) k.push_back(uint8_t('a' + R(3)));
    } else if (kind < 84) {
      k.push_back('p');
      for (uint32_t n = R(24); n > 0; --n) k.push_back(uint8_t('x' + R(2)));
    } else if (kind < 94) {
      k.assign(150 + R(150), 'L');
      for (uint32_t n = 1 + R(3); n > 0; --n) k.push_back(uint8_t(R(256)));
    } else {
      for (uint32_t n = 1 + R(4); n > 0; --n) k.push_back(uint8_t(R(256)));
    }
    return k;
  }

  const Bytes& Key() {
    // Up to 300 distinct keys are collected, with a new one tried on about one call in four.
    // Reusing them makes updates, removes and hits frequent.
    if (universeList_.empty() || (universeList_.size() < 300 && R(4) == 0)) {
      Bytes k = NewKey();
      if (universe_.insert(k).second) universeList_.push_back(k);
      return *universe_.find(k);
    }
    return universeList_[R(uint32_t(universeList_.size()))];
  }

  NBytes Value() {
    const uint32_t kind = R(100);
    if (kind < 8) return std::nullopt;
    if (kind < 14) return Bytes{};
    // Out of 100 draws, 66 give 1 to 24 bytes, 17 give 90 to 289 and 3 give 4000 to 5999. The rest
    // were null or empty above.
    size_t n = kind < 80 ? 1 + R(24) : kind < 97 ? 90 + R(200) : 4000 + R(2000);
    Bytes v(n);
    for (auto& b : v) b = uint8_t(R(256));
    return v;
  }

  void Step() {
    // The thresholds are running sums out of 1000: 300 adds, 120 partial writes, 140 removes and
    // so on. Changing one bound shifts the share of the branch after it.
    const uint32_t op = R(1000);
    if (op < 300) {
      const Bytes& k = Key();
      const NBytes v = Value();
      const bool dont = R(8) == 0;
      const bool existed = pending_.count(k) > 0;
      const auto r = trie_->Add(k, v, dont);
      EXPECT_EQ(r.WasUpdated, existed);
      // With dont set, an existing key keeps its old value, though WasUpdated still reports that
      // the key was there.
      if (!(dont && existed)) pending_[k] = v;
    } else if (op < 420) {
      const Bytes& k = Key();
      const uint32_t start = R(40);
      const NBytes part = Value().value_or(Bytes{});
      const bool existed = pending_.count(k) > 0;
      const auto r = trie_->AddPartially(k, part, start);
      EXPECT_EQ(r.WasUpdated, existed);
      // A missing key counts as a null old value, so a partial write can also create a row.
      const NBytes old = existed ? pending_[k] : NBytes{};
      pending_[k] = BytesProcessing::CopyInsideArrayCanGrow(old, start, part);
      EXPECT_GT(r.valueStartPtr, 0);
    } else if (op < 560) {
      const Bytes& k = Key();
      const bool retrieve = R(2) == 0;
      const auto r = trie_->Remove(k, retrieve);
      auto it = pending_.find(k);
      EXPECT_EQ(r.WasRemoved, it != pending_.end());
      if (it != pending_.end()) {
        if (retrieve) {
          EXPECT_EQ(r.deletedValue, it->second);
        }
        pending_.erase(it);
      }
    } else if (op < 620) {
      // These are copies because the second Key() may grow universeList_ and invalidate a
      // reference to one of its elements.
      const Bytes oldKey = Key();
      const Bytes newKey = Key();
      const auto r = trie_->ChangeKey(oldKey, newKey);
      auto it = pending_.find(oldKey);
      EXPECT_EQ(r.WasChanged, it != pending_.end());
      if (it != pending_.end()) {
        NBytes v = it->second;
        // Erasing before assigning matters when both keys are equal: the other order would drop
        // the row from the model. An existing row under newKey is overwritten.
        pending_.erase(it);
        pending_[newKey] = std::move(v);
      }
    } else if (op < 820) {
      const Bytes& k = Key();
      ExpectRow(trie_->GetKey(k, TrieView::Writer(), ValuesLoadingFor(R(2) == 0)), pending_, k,
                false);
    } else if (op < 900) {
      const Bytes& k = Key();
      ExpectRow(trie_->GetKey(k, TrieView::Committed(), ValuesLoadingFor(R(2) == 0)), committed_, k,
                true);
    } else if (op < 920) {
      EXPECT_EQ(trie_->Count(TrieView::Writer()), pending_.size());
      EXPECT_EQ(trie_->Count(TrieView::Committed()), committed_.size());
    } else if (op < 932) {
      Commit();
    } else if (op < 938) {
      TwoPhase(R(3) != 0);
    } else if (op < 944) {
      trie_->RollBack();
      pending_ = committed_;
    } else if (op < 948) {
      Reopen();
    } else if (op < 951) {
      // With false, only the writer view is emptied and a rollback brings the rows back. With
      // true, below, the committed view is emptied at once, without a commit.
      trie_->RemoveAll(false);
      pending_.clear();
    } else if (op < 952) {
      trie_->RemoveAll(true);
      pending_.clear();
      committed_.clear();
    } else if (op < 954) {
      // The maps stay as they are, since this setting must not alter what any view returns.
      trie_->OverWriteIsAllowed = !trie_->OverWriteIsAllowed.load();
    } else {
      const Bytes& k = Key();
      pending_[k] = Value();
      trie_->Add(k, pending_[k]);
    }
  }

  void ExpectRow(OTrieRow row, const Model& m, const Bytes& k, bool useCache) {
    auto it = m.find(k);
    ASSERT_EQ(row.Exists(), it != m.end())
        << test::ToHex(k) << (useCache ? " committed" : " writer");
    if (it == m.end()) return;
    EXPECT_EQ(row.GetFullValue(useCache), it->second) << test::ToHex(k);
    // Null and empty values are left out because R cannot draw a start from zero positions. The
    // length may reach past the end of the value.
    if (it->second && !it->second->empty()) {
      const uint32_t start = R(uint32_t(it->second->size()));
      const uint32_t len = 1 + R(50);
      EXPECT_EQ(row.GetPartialValue(start, len, useCache),
                BytesProcessing::Substring(it->second, start, len));
    }
  }

  void ExpectEqualsModel(const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(trie_->Count(TrieView::Writer()), pending_.size());
    EXPECT_EQ(trie_->Count(TrieView::Committed()), committed_.size());
    // The read root is taken once and used for the whole loop, so the committed lookups go through
    // one fixed snapshot.
    const auto reader = trie_->GetTrieReadNode();
    ASSERT_TRUE(reader.root);
    EXPECT_EQ(trie_->Count(TrieView::At(reader.root)), committed_.size());
    // In key order, so consecutive lookups share their path of nodes.
    for (const Bytes& k : universe_) {
      // The loop runs over every key ever drawn, not just those in the maps, so removed and rolled
      // back keys are checked to be absent.
      auto w = pending_.find(k);
      OTrieRow wr = trie_->GetKey(k, TrieView::Writer(), ValuesLoadingFor(R(2) == 0));
      ASSERT_EQ(wr.Exists(), w != pending_.end()) << test::ToHex(k);
      if (w != pending_.end()) {
        EXPECT_EQ(wr.GetFullValue(false), w->second) << test::ToHex(k);
      }
      auto c = committed_.find(k);
      OTrieRow cr = trie_->GetKey(k, TrieView::At(reader.root), ValuesLoadingFor(R(2) == 0));
      ASSERT_EQ(cr.Exists(), c != committed_.end()) << test::ToHex(k);
      if (c != committed_.end()) {
        EXPECT_EQ(cr.GetFullValue(true), c->second) << test::ToHex(k);
      }
    }
  }

  void Commit() {
    trie_->Commit();
    committed_ = pending_;
    ExpectEqualsModel("after commit");
  }

  void TwoPhase(bool finish) {
    trie_->ITRCommit();
    // Until the second phase a new reader still sees the last commit.
    const Bytes& k = Key();
    ExpectRow(trie_->GetKey(k, TrieView::Committed(), ValuesLoading::Lazy), committed_, k, true);
    EXPECT_EQ(trie_->Count(TrieView::Committed()), committed_.size());
    if (finish) {
      trie_->ITRCommitFinished();
      committed_ = pending_;
    } else {
      // Undoing the first phase drops the whole batch, so the writer view also returns to the last
      // commit.
      trie_->ITRRollBack();
      pending_ = committed_;
    }
    ExpectEqualsModel(finish ? "after two-phase commit" : "after two-phase rollback");
  }

  void Reopen() {
    // The old trie is disposed and released before Open starts another one on the same path.
    // Uncommitted changes are lost on the way, hence the reset of pending_ below.
    trie_->Dispose();
    trie_.reset();
    Open();
    pending_ = committed_;
    ExpectEqualsModel("after reopen");
  }

  std::mt19937_64 rng_;
  // Lives as long as the harness, so the stored data outlasts each trie_ opened on it.
  std::shared_ptr<test::SimulatedDisk> disk_ = std::make_shared<test::SimulatedDisk>();
  std::shared_ptr<OTrie> trie_;
  Model pending_, committed_;
  // The set finds duplicates and gives the key order for full comparisons; the list beside it
  // holds the same keys for picking one by index.
  std::set<Bytes> universe_;
  std::vector<Bytes> universeList_;
};

TEST(OTrieModel, RandomOperationsMatchAMapInBothViews) {
  for (uint64_t seed : test::Seeds(1)) {
    test::PrintSeed("OTrieModel", seed);
    Harness h(seed);
    // At 12 in 1000, this makes about 120 plain commits, each followed by a full comparison.
    h.Run(10000);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace quarnel
