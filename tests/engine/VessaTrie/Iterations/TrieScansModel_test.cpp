// Random writes, commits, two-phase commits, rollbacks and reopens against a
// std::map model, interleaved with random scans of every form, in both
// directions, in every view (the writer's, a fresh committed root, a kept read
// root, a read root of none), values lazy or not, with bounds drawn near the stored
// keys (equal, one byte shorter or longer, next and previous byte, prefixes, the
// empty key, none). Keys: the empty key, prefix-heavy sets, long shared prefixes,
// random bytes. Every scan must yield exactly the model's keys and values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quarnel/BytesProcessing.h"
#include "support/engine/FileTrie.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using Model = std::map<Bytes, NBytes>;

// The enumerators are used as numbers: kFormNames is indexed by them and RandomScan draws one with
// R(8). A new form needs a name in the same position, a larger draw, and a case in both Expected
// and RunWith.
enum class Form { All, StartFrom, FromTo, Skip, SkipFrom, StartsWith, Closest, Extreme };
const char* const kFormNames[] = {"All",      "StartFrom",  "FromTo",  "Skip",
                                  "SkipFrom", "StartsWith", "Closest", "MinMax"};

// One drawn scan. Every field is filled whatever the form is, and each form reads only its own: a
// is the start key for StartFrom, FromTo and SkipFrom, but the prefix for StartsWith and Closest.
struct Scan {
  Form form = Form::All;
  bool ascending = true;
  NBytes a, b;  // start key or prefix; stop key
  bool inclA = false, inclB = false;
  uint64_t skip = 0;

  // Goes into the failure trace. The incl mark after a shows the drawn flag even for SkipFrom,
  // StartsWith and Closest, where it has no effect on the expected keys.
  std::string Describe() const {
    std::ostringstream s;
    s << (ascending ? "forward " : "backward ") << kFormNames[int(form)];
    if (form != Form::All && form != Form::Skip && form != Form::Extreme) {
      s << " a=" << (a ? "[" + test::ToHex(*a) + "]" : "none") << (inclA ? " incl" : "");
    }
    if (form == Form::FromTo) {
      s << " b=" << (b ? "[" + test::ToHex(*b) + "]" : "none") << (inclB ? " incl" : "");
    }
    if (form == Form::Skip || form == Form::SkipFrom) s << " skip=" << skip;
    return s.str();
  }
};

size_t CommonPrefix(const Bytes& x, const Bytes& y) {
  size_t n = 0;
  while (n < x.size() && n < y.size() && x[n] == y[n]) ++n;
  return n;
}

// The size test comes first because std::equal reads p.size() bytes of k and would run past the
// end of a shorter key.
bool StartsWith(const Bytes& k, const Bytes& p) {
  return k.size() >= p.size() && std::equal(p.begin(), p.end(), k.begin());
}

// The keys a scan must yield, in its order; a missing bound key is the empty key.
std::vector<Bytes> Expected(const Model& m, const Scan& s) {
  std::vector<Bytes> keys;
  for (const auto& kv : m) keys.push_back(kv.first);
  // With the list already in the scan's order, the cases below need no separate code for the two
  // directions.
  if (!s.ascending) std::reverse(keys.begin(), keys.end());
  const Bytes a = s.a.value_or(Bytes{});
  const Bytes b = s.b.value_or(Bytes{});
  // Where k lies against a bound in the scan's order.
  const auto pos = [&](const Bytes& k, const Bytes& bound) {
    // Negative means k comes before the bound in the scan's order. Descending, with k = "b" and
    // bound = "a", c is 1 and the result is -1, since "b" is met first.
    const int c = k < bound ? -1 : (bound < k ? 1 : 0);
    return s.ascending ? c : -c;
  };
  const auto beyondStart = [&](const Bytes& k, bool incl) {
    const int p = pos(k, a);
    return p > 0 || (p == 0 && incl);
  };
  std::vector<Bytes> out;
  switch (s.form) {
    case Form::All:
      return keys;
    case Form::Extreme:
      // The first key in scan order is the smallest one going forward and the greatest one going
      // backward.
      if (!keys.empty()) out.push_back(keys.front());
      return out;
    case Form::StartFrom:
      for (const Bytes& k : keys) {
        if (beyondStart(k, s.inclA)) out.push_back(k);
      }
      return out;
    case Form::FromTo:
      for (const Bytes& k : keys) {
        const int p = pos(k, b);
        // When the stop lies before the start, no key can pass both tests, so the result is empty;
        // the bounds are not swapped.
        if (beyondStart(k, s.inclA) && (p < 0 || (p == 0 && s.inclB))) out.push_back(k);
      }
      return out;
    case Form::Skip:
    case Form::SkipFrom: {
      uint64_t skipped = 0;
      for (const Bytes& k : keys) {
        // The start key is passed over whatever inclA says, and it does not count as skipped. With
        // keys a, b, c, d, start "b" and skip 1, c is counted and only d comes out.
        if (s.form == Form::SkipFrom && !beyondStart(k, false)) continue;
        // Counting up to s.skip, instead of adding it to an index, keeps a skip of UINT64_MAX from
        // overflowing.
        if (skipped < s.skip) {
          ++skipped;
          continue;
        }
        out.push_back(k);
      }
      return out;
    }
    case Form::StartsWith:
      // Every key starts with an empty prefix, so without this line the model would expect the
      // whole table where the scan must yield nothing.
      if (a.empty()) return out;
      for (const Bytes& k : keys) {
        if (StartsWith(k, a)) out.push_back(k);
      }
      return out;
    case Form::Closest: {
      size_t held = 0;
      // The longest prefix of a that some key holds. With keys abc, abd, b and a = "abz", held
      // becomes 2, so p is "ab" and the result is abc, abd.
      for (const Bytes& k : keys) held = std::max(held, CommonPrefix(k, a));
      if (held == 0) return out;
      const Bytes p(a.begin(), a.begin() + held);
      for (const Bytes& k : keys) {
        if (StartsWith(k, p)) out.push_back(k);
      }
      return out;
    }
  }
  // Each case above returns, so only a value outside the enum gets here.
  return out;
}

// The view a scan reads: a flag, or a read root (none: the writer's view).
struct View {
  // Chooses which field counts: root when set, useCache otherwise. A set flag with an empty root
  // is a separate input that must behave as the writer's view.
  bool byRoot = false;
  bool useCache = false;
  OTrie::ReadRoot root;
  // Decides which model the scan is compared with and in which view the values of its rows are
  // read later.
  bool Committed() const { return byRoot ? root != nullptr : useCache; }
  std::string Describe() const {
    if (!byRoot) return useCache ? "committed view" : "writer's view";
    return root ? "kept read root" : "read root of none";
  }
};

// V is either the bool flag or a read root, and test::ViewOf turns both into a view. The scan is
// drained into a vector here, so no write can fall between its rows.
template <class V>
std::vector<OTrieRow> RunWith(OTrie& t, const Scan& s, const V& v, bool lazy) {
  const bool f = s.ascending;
  switch (s.form) {
    case Form::All:
      return (f ? t.IterateForward(test::ViewOf(v), ValuesLoadingFor(lazy))
                : t.IterateBackward(test::ViewOf(v), ValuesLoadingFor(lazy)))
          .ToVector();
    case Form::StartFrom:
      return (f ? t.IterateForwardStartFrom(s.a, s.inclA, test::ViewOf(v), ValuesLoadingFor(lazy))
                : t.IterateBackwardStartFrom(s.a, s.inclA, test::ViewOf(v), ValuesLoadingFor(lazy)))
          .ToVector();
    case Form::FromTo:
      return (f ? t.IterateForwardFromTo(s.a, s.b, s.inclA, s.inclB, test::ViewOf(v),
                                         ValuesLoadingFor(lazy))
                : t.IterateBackwardFromTo(s.a, s.b, s.inclA, s.inclB, test::ViewOf(v),
                                          ValuesLoadingFor(lazy)))
          .ToVector();
    case Form::Skip:
      return (f ? t.IterateForwardSkip(s.skip, test::ViewOf(v), ValuesLoadingFor(lazy))
                : t.IterateBackwardSkip(s.skip, test::ViewOf(v), ValuesLoadingFor(lazy)))
          .ToVector();
    case Form::SkipFrom:
      return (f ? t.IterateForwardSkipFrom(s.a, s.skip, test::ViewOf(v), ValuesLoadingFor(lazy))
                : t.IterateBackwardSkipFrom(s.a, s.skip, test::ViewOf(v), ValuesLoadingFor(lazy)))
          .ToVector();
    case Form::StartsWith:
      return (f ? t.IterateForwardStartsWith(s.a, test::ViewOf(v), ValuesLoadingFor(lazy))
                : t.IterateBackwardStartsWith(s.a, test::ViewOf(v), ValuesLoadingFor(lazy)))
          .ToVector();
    case Form::Closest:
      return (f ? t.IterateForwardStartsWithClosestToPrefix(s.a, test::ViewOf(v),
                                                            ValuesLoadingFor(lazy))
                : t.IterateBackwardStartsWithClosestToPrefix(s.a, test::ViewOf(v),
                                                             ValuesLoadingFor(lazy)))
          .ToVector();
    case Form::Extreme: {
      OTrieRow r = f ? t.IterateForwardForMinimal(test::ViewOf(v), ValuesLoadingFor(lazy))
                     : t.IterateBackwardForMaximal(test::ViewOf(v), ValuesLoadingFor(lazy));
      // A table without keys gives a row that does not exist and has no key. It becomes an empty
      // list, so Compare can treat this form like the others.
      if (!r.Exists()) {
        EXPECT_FALSE(r.Key);
        return {};
      }
      return {r};
    }
  }
  return {};
}

// The root is passed on even when it is empty, so that the scan itself has to deal with a read
// root of none.
std::vector<OTrieRow> RunScan(OTrie& t, const Scan& s, const View& v, bool lazy) {
  return v.byRoot ? RunWith(t, s, v.root, lazy) : RunWith(t, s, v.useCache, lazy);
}

// Drives one trie and two models side by side: pending_ is what the writer's view must hold,
// committed_ what committed views must hold. Every operation on the trie must make the matching
// change to the models. All choices come from rng_, so adding, removing or reordering a draw
// changes what a given seed replays.
class Harness {
 public:
  Harness(uint64_t seed, bool onFiles) : rng_(seed), onFiles_(onFiles) { Open(); }

  void Run(int ops) {
    // Stops at the first failure, because once the trie and the models differ, later steps would
    // only report the same difference again.
    for (int i = 0; i < ops && !::testing::Test::HasFailure(); ++i) Step();
    if (::testing::Test::HasFailure()) return;
    // After this commit both models are equal, so the closing scans must agree in every view.
    Commit();
    for (int i = 0; i < 40 && !::testing::Test::HasFailure(); ++i) CheckRandomScan();
  }

 private:
  // Uniform over 0 to n - 1. n must be at least 1: for 0 the upper bound would wrap to the largest
  // uint32_t.
  uint32_t R(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  // Serves both the first opening and later reopenings. The file variant finds its data on disk_;
  // the vector variant creates storage once and keeps its files in files_ for the next trie
  // object.
  void Open() {
    if (onFiles_) {
      trie_ = test::OpenFileTrie("/db/7", disk_);
    } else if (files_) {
      trie_ = test::ReopenVectorTrie(files_).trie;
    } else {
      test::VectorTrie v = test::NewVectorTrie();
      files_ = v.storage->GetFiles();
      trie_ = v.trie;
    }
    trie_->OverWriteIsAllowed = R(4) != 0;
    // A kept root belongs to the previous trie object and must not be handed to the new one.
    held_.reset();
  }

  Bytes NewKey() {
    Bytes k;
    const uint32_t kind = R(100);
    if (kind < 3) return k;  // the empty key
    if (kind < 55) {
      // One to six letters out of a, b, c: so small an alphabet that many keys are prefixes of
      // others and share nodes.
      for (uint32_t n = 1 + R(6); n > 0; --n) k.push_back(uint8_t('a' + R(3)));
    } else if (kind < 75) {
      k.push_back('p');
      for (uint32_t n = R(20); n > 0; --n) k.push_back(uint8_t('x' + R(2)));
    } else if (kind < 82) {
      k.assign(100 + R(300), 'L');  // longer than a key read window
      for (uint32_t n = R(3); n > 0; --n) k.push_back(uint8_t(R(256)));
    } else if (kind < 85) {
      k.assign(200 + R(400), 'M');  // a deep path
      k.push_back(uint8_t(R(3)));
    } else {
      for (uint32_t n = 1 + R(4); n > 0; --n) {
        // A quarter of the bytes are 0x00 and a quarter 0xFF, the ends of the byte order; the
        // other half are random.
        const uint32_t c = R(4);
        k.push_back(c == 0 ? 0x00 : c == 1 ? 0xFF : uint8_t(R(256)));
      }
    }
    return k;
  }

  // Draws from a pool of at most 250 distinct keys, so that writes and removals often hit keys
  // used before. A pool key need not be stored at the moment. The reference may point into
  // universeList_, which moves when it grows, so use it before calling Key() again.
  const Bytes& Key() {
    if (universeList_.empty() || (universeList_.size() < 250 && R(3) == 0)) {
      Bytes k = NewKey();
      if (universe_.insert(k).second) universeList_.push_back(k);
      return *universe_.find(k);
    }
    return universeList_[R(uint32_t(universeList_.size()))];
  }

  // 8 in 100 values are null, 6 empty, 76 have 1 to 20 bytes, and 10 have 4000 to 5999 bytes.
  NBytes Value() {
    const uint32_t kind = R(100);
    if (kind < 8) return std::nullopt;
    if (kind < 14) return Bytes{};
    Bytes v(kind < 90 ? 1 + R(20) : 4000 + R(2000));
    for (auto& b : v) b = uint8_t(R(256));
    return v;
  }

  // A bound near the stored keys.
  NBytes Bound() {
    const uint32_t kind = R(100);
    if (kind < 5) return std::nullopt;
    if (kind < 12) return Bytes{};
    if (kind < 30) return NewKey();
    Bytes k = Key();
    // The empty key leaves here too, because the changes below take its last byte or shorten it.
    if (kind < 55 || k.empty()) return k;
    if (kind < 65) {
      k.pop_back();
    } else if (kind < 75) {
      k.push_back(R(3) == 0 ? 0x00 : R(2) == 0 ? 0xFF : uint8_t(R(256)));
    } else if (kind < 82) {
      // There is no carry: a last byte of 0xFF stays as it is, and the bound is then the key
      // itself.
      if (k.back() < 0xFF) ++k.back();
    } else if (kind < 89) {
      if (k.back() > 0x00) --k.back();
    } else {
      // Cuts the key to between one byte and its full length, so the prefix may also be the whole
      // key.
      k.resize(1 + R(uint32_t(k.size())));
    }
    return k;
  }

  // Favours the edges: nothing, everything exactly, and a count far beyond any table.
  uint64_t SkipCount(size_t size) {
    const uint32_t kind = R(10);
    if (kind == 0) return 0;
    if (kind == 1) return UINT64_MAX;
    if (kind == 2) return size;
    // Reaches up to size + 2, just past the end, and the added 3 keeps the argument of R above
    // zero for an empty model.
    return R(uint32_t(size) + 3);
  }

  Scan RandomScan(size_t size) {
    Scan s;
    s.form = Form(R(8));
    s.ascending = R(2) == 0;
    s.a = Bound();
    s.b = R(3) == 0 ? Bound() : NBytes(Key());
    s.inclA = R(2) == 0;
    s.inclB = R(2) == 0;
    s.skip = SkipCount(size);
    return s;
  }

  void Step() {
    const uint32_t op = R(1000);
    if (op < 280) {
      const Bytes& k = Key();
      // The value is drawn once into the model and the trie gets that same value.
      pending_[k] = Value();
      trie_->Add(k, pending_[k]);
    } else if (op < 320) {
      const Bytes& k = Key();
      const Bytes part(1 + R(8), uint8_t(R(256)));
      const uint32_t start = R(20);
      trie_->AddPartially(k, part, start);
      auto it = pending_.find(k);
      // The model applies the same partial write to the old value; a key not in the table starts
      // from a null value.
      pending_[k] = BytesProcessing::CopyInsideArrayCanGrow(
          it == pending_.end() ? NBytes{} : it->second, start, part);
    } else if (op < 450) {
      const Bytes& k = Key();
      trie_->Remove(k);
      pending_.erase(k);
    } else if (op < 850) {
      CheckRandomScan();
    } else if (op < 870) {
      CheckHeldCommittedScan();
    } else if (op < 900) {
      // Keep a read root for later scans, valid until the next commit step.
      const TrieReadNode r = trie_->GetTrieReadNode();
      held_ = r.root;
      // The generation is kept with the root, so RandomView can tell whether a commit has made the
      // root out of date.
      heldGeneration_ = r.commitGeneration;
    } else if (op < 935) {
      Commit();
    } else if (op < 945) {
      trie_->ITRCommit();
      CheckRandomScan();  // between the phases readers see the last commit
      // Two times in three the second phase completes; otherwise the rollback takes the writer
      // back to the last commit.
      if (R(3) != 0) {
        trie_->ITRCommitFinished();
        committed_ = pending_;
      } else {
        trie_->ITRRollBack();
        pending_ = committed_;
      }
    } else if (op < 965) {
      trie_->RollBack();
      pending_ = committed_;
    } else if (op < 975) {
      trie_->Dispose();
      trie_.reset();
      Open();
      // Closing without a commit loses the writer's changes, so the model drops them as well.
      pending_ = committed_;
    } else if (op < 978) {
      trie_->RemoveAll(false);
      // Only pending_ is cleared: the removal is an uncommitted change that a later rollback takes
      // back.
      pending_.clear();
    } else if (op < 985) {
      trie_->OverWriteIsAllowed = !trie_->OverWriteIsAllowed.load();
    } else {
      // Empty a whole subtree, leaving its nodes behind.
      const Bytes& k = Key();
      const Bytes p(k.begin(), k.begin() + std::min<size_t>(k.size(), 1 + R(3)));
      // Keys with a common prefix lie next to each other in the map, starting at lower_bound(p).
      // For the empty key p is empty too, and this removes every key.
      for (auto it = pending_.lower_bound(p); it != pending_.end() && StartsWith(it->first, p);) {
        trie_->Remove(it->first);
        it = pending_.erase(it);
      }
    }
  }

  void Commit() {
    trie_->Commit();
    committed_ = pending_;
  }

  View RandomView() {
    View v;
    const uint32_t kind = R(5);
    if (kind < 2) {
      v.useCache = kind == 1;
    } else if (kind == 2) {
      v.byRoot = true;  // none: the writer's view
    } else {
      v.byRoot = true;
      // After another commit the kept root would show an older state than committed_, so a fresh
      // root is taken instead.
      if (held_ && trie_->CommitGeneration() == heldGeneration_ && kind == 3) {
        v.root = held_;
      } else {
        v.root = trie_->GetTrieReadNode().root;
      }
    }
    return v;
  }

  void CheckRandomScan() {
    const View v = RandomView();
    const Model& m = v.Committed() ? committed_ : pending_;
    const Scan s = RandomScan(m.size());
    const bool lazy = R(2) == 0;
    Compare(RunScan(*trie_, s, v, lazy), m, s, v.Committed(), lazy,
            s.Describe() + ", " + v.Describe());
  }

  void Compare(const std::vector<OTrieRow>& rows, const Model& m, const Scan& s, bool committed,
               bool lazy, const std::string& what) {
    SCOPED_TRACE(what + (lazy ? ", lazy" : ", with values"));
    const std::vector<Bytes> expected = Expected(m, s);
    std::vector<Bytes> got;
    // A row without a key turns into the bytes EE EE, so that it shows up in the comparison
    // instead of failing on an empty optional.
    for (const OTrieRow& r : rows) got.push_back(r.Key.value_or(Bytes{0xEE, 0xEE}));
    if (got != expected) {
      ADD_FAILURE() << "got " << got.size() << " keys, expected " << expected.size();
      for (size_t i = 0; i < std::max(got.size(), expected.size()) && i < 12; ++i) {
        ADD_FAILURE() << i << ": got " << (i < got.size() ? test::ToHex(got[i]) : "-")
                      << " expected " << (i < expected.size() ? test::ToHex(expected[i]) : "-");
      }
      return;
    }
    // The remaining forms may yield rows that carry the key only, even when values are asked for,
    // so a read value is demanded just for these four.
    const bool allWithValues = !lazy && (s.form == Form::All || s.form == Form::Skip ||
                                         s.form == Form::FromTo || s.form == Form::Extreme);
    for (OTrieRow r : rows) {
      const NBytes& want = m.at(*r.Key);
      ASSERT_TRUE(r.Exists());
      if (lazy) {
        EXPECT_FALSE(r.ValueIsReadOut);
      }
      if (allWithValues) {
        EXPECT_TRUE(r.ValueIsReadOut);
      }
      if (r.ValueIsReadOut) {
        EXPECT_EQ(r.Value, want) << test::ToHex(*r.Key);
        // A null value and an empty one both have length 0; the comparison of Value above tells
        // them apart.
        EXPECT_EQ(r.ValueFullLength, want ? want->size() : 0);
      } else {
        EXPECT_EQ(r.GetFullValue(committed), want) << test::ToHex(*r.Key);
      }
    }
  }

  // A committed scan started before a burst of uncommitted writes (saved to the file,
  // in place where allowed) still yields the committed state when it goes on.
  void CheckHeldCommittedScan() {
    const Scan s = RandomScan(committed_.size());
    // The other forms are run as a start-from scan or a full scan below; these two draws end
    // without a check.
    if (s.form == Form::Extreme || s.form == Form::Closest) return;
    const bool lazy = R(2) == 0;
    const Model snapshot = committed_;
    OTrieRowSequence seq;
    if (s.ascending) {
      seq = s.form == Form::StartFrom
                ? trie_->IterateForwardStartFrom(s.a, s.inclA, TrieView::Committed(),
                                                 ValuesLoadingFor(lazy))
                : trie_->IterateForward(TrieView::Committed(), ValuesLoadingFor(lazy));
    } else {
      seq = s.form == Form::StartFrom
                ? trie_->IterateBackwardStartFrom(s.a, s.inclA, TrieView::Committed(),
                                                  ValuesLoadingFor(lazy))
                : trie_->IterateBackward(TrieView::Committed(), ValuesLoadingFor(lazy));
    }
    // Expected and the trace must describe the scan that was really run, not the one drawn.
    Scan effective = s;
    if (s.form != Form::StartFrom) effective.form = Form::All;
    std::vector<OTrieRow> rows;
    auto it = seq.begin();
    // Takes up to three rows first, so the writes catch the walk at different points, sometimes
    // before its first row has been used.
    for (uint32_t n = R(4); n > 0 && it != seq.end(); --n, ++it) rows.push_back(*it);
    for (uint32_t n = 1 + R(12); n > 0; --n) {
      const Bytes& k = Key();
      if (R(3) == 0) {
        trie_->Remove(k);
        pending_.erase(k);
      } else {
        pending_[k] = Value();
        trie_->Add(k, pending_[k]);
      }
    }
    trie_->SaveGenerationMap();
    for (; it != seq.end(); ++it) rows.push_back(*it);
    Compare(rows, snapshot, effective, true, lazy, "held " + effective.Describe());
  }

  std::mt19937_64 rng_;
  const bool onFiles_;
  // Lives as long as the harness, beyond each trie object, so a reopened trie finds the committed
  // files.
  std::shared_ptr<test::SimulatedDisk> disk_ = std::make_shared<test::SimulatedDisk>();
  std::shared_ptr<test::VectorStorage::Files> files_;
  std::shared_ptr<OTrie> trie_;
  Model pending_, committed_;
  // The set keeps the pool free of duplicates; the list beside it allows a draw by index.
  std::set<Bytes> universe_;
  std::vector<Bytes> universeList_;
  OTrie::ReadRoot held_;
  uint64_t heldGeneration_ = 0;
};

TEST(TrieScansModel, EveryScanMatchesAMapOnTheFileStorage) {
  for (uint64_t seed : test::Seeds(1)) {
    // Printed before the run, and the loop ends on failure, so the last seed shown is the one to
    // replay.
    test::PrintSeed("TrieScansModel files", seed);
    Harness(seed, true).Run(3000);
    if (HasFailure()) break;
  }
}

TEST(TrieScansModel, EveryScanMatchesAMapOnAVectorStorage) {
  for (uint64_t seed : test::Seeds(1)) {
    test::PrintSeed("TrieScansModel vector", seed);
    Harness(seed, false).Run(3000);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace quarnel
