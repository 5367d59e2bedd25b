// Ordered scans of a transaction: the sixteen kinds and the leading-rows forms as case
// tables over integer keys 1-10, bounds of none and of no bytes, views, laziness, repeated
// enumeration, lifetime past the transaction and the engine, and the merge over tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/Quarnel.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using Kind = eQuarnelExceptions;

// Each call walks the range from a fresh begin(), so calling it twice on one range runs two
// separate enumerations. The laziness tests below rely on this.
template <class K, class V>
std::vector<K> Keys(const RowRange<K, V>& seq) {
  std::vector<K> out;
  for (auto& row : seq) out.push_back(row.Key());
  return out;
}

using Ints = std::vector<int>;

class Scans : public ::testing::Test {
 protected:
  // The rows are committed and the transaction ends with this scope, so each test starts from
  // committed keys 1 to 10 with values "v1" to "v10" and no open writer.
  void SetUp() override {
    Transaction t = db.Engine().GetTransaction();
    for (int k = 1; k <= 10; ++k) t.Insert("t", k, "v" + std::to_string(k));
    t.Commit();
  }
  TestDb db;
};

TEST_F(Scans, EveryKindOverKeysOneToTen) {
  Transaction t = db.Engine().GetTransaction();
  using Seq = RowRange<int, std::string>;
  // All the ranges are built while the table is being filled in, and each is walked only in the
  // loop below, so many unread scans of one transaction exist side by side.
  struct Case {
    const char* name;
    Seq seq;
    // Compared as a list, so the order counts as well as the set of keys. For the backward kinds
    // the first bound is the upper one, where the walk begins: 7..5 gives 7, 6, 5, while 5..7
    // gives nothing.
    Ints want;
  };
  // Leading rows come from before the start key and are handed out in scan order: 5..7 with two of
  // them gives 3, 4 and then 5, 6, 7. An excluded start is not one of them, so (5..6] with one
  // gives 4, 6. They come even when the range is empty: 7..5 with two gives 5, 6. Zero or a
  // negative count adds none, and 50 before key 3 stops at key 1. In the skip-from cases the start
  // key is not counted: from 6 skipping one passes 7 and begins at 8.
  const Case cases[] = {
      {"forward", t.SelectForward<int, std::string>("t"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"backward", t.SelectBackward<int, std::string>("t"), {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"forward from 8 incl", t.SelectForwardStartFrom<int, std::string>("t", 8, true), {8, 9, 10}},
      {"forward from 8 excl", t.SelectForwardStartFrom<int, std::string>("t", 8, false), {9, 10}},
      {"backward from 3 incl",
       t.SelectBackwardStartFrom<int, std::string>("t", 3, true),
       {3, 2, 1}},
      {"backward from 3 excl", t.SelectBackwardStartFrom<int, std::string>("t", 3, false), {2, 1}},
      {"forward 5..7", t.SelectForwardFromTo<int, std::string>("t", 5, true, 7, true), {5, 6, 7}},
      {"forward (5..7)", t.SelectForwardFromTo<int, std::string>("t", 5, false, 7, false), {6}},
      {"forward 7..5", t.SelectForwardFromTo<int, std::string>("t", 7, true, 5, true), {}},
      {"backward 7..5", t.SelectBackwardFromTo<int, std::string>("t", 7, true, 5, true), {7, 6, 5}},
      {"backward 5..7", t.SelectBackwardFromTo<int, std::string>("t", 5, true, 7, true), {}},
      {"leading 2 forward",
       t.SelectForwardFromTo<int, std::string>("t", 5, true, 7, true, LeadingRows{2}),
       {3, 4, 5, 6, 7}},
      {"leading 2 backward",
       t.SelectBackwardFromTo<int, std::string>("t", 7, true, 5, true, LeadingRows{2}),
       {9, 8, 7, 6, 5}},
      {"leading 0 forward",
       t.SelectForwardFromTo<int, std::string>("t", 5, true, 7, true, LeadingRows{0}),
       {5, 6, 7}},
      {"leading -3 backward",
       t.SelectBackwardFromTo<int, std::string>("t", 7, true, 5, true, LeadingRows{-3}),
       {7, 6, 5}},
      {"leading past the start",
       t.SelectForwardFromTo<int, std::string>("t", 3, true, 4, true, LeadingRows{50}),
       {1, 2, 3, 4}},
      {"leading, start excluded",
       t.SelectForwardFromTo<int, std::string>("t", 5, false, 6, true, LeadingRows{1}),
       {4, 6}},
      {"leading, empty range",
       t.SelectForwardFromTo<int, std::string>("t", 7, true, 5, true, LeadingRows{2}),
       {5, 6}},
      {"leading backward, start excluded",
       t.SelectBackwardFromTo<int, std::string>("t", 5, false, 1, true, LeadingRows{1}),
       {6, 4, 3, 2, 1}},
      {"skip 7", t.SelectForwardSkip<int, std::string>("t", 7), {8, 9, 10}},
      {"skip back 8", t.SelectBackwardSkip<int, std::string>("t", 8), {2, 1}},
      {"skip all", t.SelectForwardSkip<int, std::string>("t", 99), {}},
      {"skip 1 from 6", t.SelectForwardSkipFrom<int, std::string>("t", 6, 1), {8, 9, 10}},
      {"skip back 1 from 6", t.SelectBackwardSkipFrom<int, std::string>("t", 6, 1), {4, 3, 2, 1}},
      {"prefix of 4", t.SelectForwardStartsWith<int, std::string>("t", 4), {4}},
      {"prefix back of 9", t.SelectBackwardStartsWith<int, std::string>("t", 9), {9}},
      {"prefix of 11", t.SelectForwardStartsWith<int, std::string>("t", 11), {}},
      {"closest of 4", t.SelectForwardStartsWithClosestToPrefix<int, std::string>("t", 4), {4}},
      {"closest back of 5",
       t.SelectBackwardStartsWithClosestToPrefix<int, std::string>("t", 5),
       {5}},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name tells
  // which one failed.
  for (const Case& c : cases) EXPECT_EQ(Keys(c.seq), c.want) << c.name;
}

TEST_F(Scans, PrefixesOfStringKeys) {
  Transaction t = db.Engine().GetTransaction();
  // The keys surround the prefix "ab": "a" is shorter than it and "b" sorts after its last match,
  // so a range that is too wide at either edge shows up. The rows stay uncommitted and are read by
  // the transaction that wrote them.
  for (const char* k : {"a", "ab", "abc", "abd", "b", "ba"}) t.Insert("s", std::string(k), 1);
  using Strs = std::vector<std::string>;
  EXPECT_EQ(Keys(t.SelectForwardStartsWith<std::string, int>("s", std::string("ab"))),
            (Strs{"ab", "abc", "abd"}));
  // The backward form has to start at the last key that carries the prefix, "abd", not at the
  // prefix itself.
  EXPECT_EQ(Keys(t.SelectBackwardStartsWith<std::string, int>("s", std::string("ab"))),
            (Strs{"abd", "abc", "ab"}));
  // The longest leading part that some key begins with: "abz" -> "ab".
  EXPECT_EQ(
      Keys(t.SelectForwardStartsWithClosestToPrefix<std::string, int>("s", std::string("abz"))),
      (Strs{"ab", "abc", "abd"}));
  // No key begins with "bax", so the prefix is cut to "ba", which one key has. Cutting stops
  // there: "b" is not returned, although it begins with the next shorter part.
  EXPECT_EQ(
      Keys(t.SelectBackwardStartsWithClosestToPrefix<std::string, int>("s", std::string("bax"))),
      (Strs{"ba"}));
}

TEST_F(Scans, BoundsOfNoneAndOfNoBytes) {
  Transaction t = db.Engine().GetTransaction();
  for (const char* k : {"a", "b", "c"}) t.Insert("s", std::string(k), 1);
  using Strs = std::vector<std::string>;
  // The rows are written with plain string keys and read through an optional key type, which is
  // what makes a bound of none possible.
  const std::optional<std::string> none;
  const std::optional<std::string> empty = std::string();
  const std::optional<std::string> b = std::string("b");
  using S = std::optional<std::string>;
  auto keys = [](const RowRange<S, int>& seq) {
    Strs out;
    for (auto& row : seq) out.push_back(row.Key().value_or("<none>"));
    return out;
  };
  struct Case {
    const char* name;
    RowRange<S, int> seq;
    Strs want;
  };
  // As bounds, none and empty both sort before "a": a forward walk from them sees every row, a
  // backward walk from them sees nothing, and a backward walk down to none runs to the first row.
  // As prefixes they match no row, so the empty prefix does not mean all keys. Skipping one from
  // none passes "a", since none is not a row itself, and leaves "b" and "c".
  const Case cases[] = {
      {"forward from none", t.SelectForwardStartFrom<S, int>("s", none, true), {"a", "b", "c"}},
      {"forward from empty", t.SelectForwardStartFrom<S, int>("s", empty, true), {"a", "b", "c"}},
      {"backward from none", t.SelectBackwardStartFrom<S, int>("s", none, true), {}},
      {"backward from empty", t.SelectBackwardStartFrom<S, int>("s", empty, true), {}},
      {"forward b..none", t.SelectForwardFromTo<S, int>("s", b, true, none, true), {}},
      {"backward b..none", t.SelectBackwardFromTo<S, int>("s", b, true, none, true), {"b", "a"}},
      {"forward none..b", t.SelectForwardFromTo<S, int>("s", none, true, b, true), {"a", "b"}},
      {"prefix none", t.SelectForwardStartsWith<S, int>("s", none), {}},
      {"prefix empty", t.SelectBackwardStartsWith<S, int>("s", empty), {}},
      {"skip from none", t.SelectForwardSkipFrom<S, int>("s", none, 1), {"b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(c.seq), c.want) << c.name;
}

TEST_F(Scans, MissingTablesYieldNothingAndUnsupportedKeysRaiseAtTheFirstAdvance) {
  Transaction t = db.Engine().GetTransaction();
  EXPECT_TRUE(Keys(t.SelectForward<int, int>("missing")).empty());
  // Asking for leading rows must not make a missing table fail either.
  EXPECT_TRUE(
      Keys(t.SelectBackwardFromTo<int, int>("missing", 1, true, 5, true, LeadingRows{3})).empty());
  // A local type that the library has no key conversion for. It compiles as a key, so the refusal
  // can only come at run time.
  struct Unknown {
    int x = 0;
  };
  // The call succeeds; a missing table yields nothing without converting.
  auto onMissing = t.SelectForwardStartFrom<Unknown, int>("missing", Unknown{}, true);
  // This line must not raise: the bound is converted when the walk starts, not when the range is
  // made.
  auto onTable = t.SelectForwardStartFrom<Unknown, int>("t", Unknown{}, true);
  EXPECT_EQ(onMissing.begin(), std::default_sentinel);
  // begin() is already the first advance, since it has to stand on a row or at the end, so the
  // conversion error comes out here.
  EXPECT_EQ(KindOf([&] { (void)onTable.begin(); }), Kind::UNSUPPORTED_DATATYPE);
}

TEST_F(Scans, OwnWritesInTheWritersViewAndCommittedRowsInTheReadScope) {
  Transaction t = db.Engine().GetTransaction();
  // Neither change is committed, so the two views of the same transaction must now differ at both
  // ends of the table.
  t.Insert("t", 11, std::string("new"));
  t.RemoveKey("t", 1);
  EXPECT_EQ(Keys(t.SelectForwardStartFrom<int, std::string>("t", 9, true)), (Ints{9, 10, 11}));
  // Key 1 is removed only in the writer's view, so the read scope still begins with it. A skip of
  // 0 acts as a plain forward scan.
  EXPECT_EQ(Keys(t.SelectForwardSkip<int, std::string>("t", 0, AsReadVisibilityScope)).front(), 1);
  EXPECT_EQ(Keys(t.SelectForwardStartFrom<int, std::string>("t", 9, true, AsReadVisibilityScope)),
            (Ints{9, 10}));
}

TEST_F(Scans, LazyUntilTheFirstAdvanceAndReadAnewEachEnumeration) {
  Transaction t = db.Engine().GetTransaction();
  // Only 9 and 10 exist at this point. The upper bound of 12 leaves room for a row that is
  // inserted after the range is made but before it is walked.
  auto seq = t.SelectForwardFromTo<int, std::string>("t", 9, true, 12, true);
  // The value-loading flag and the rows are taken at the first advance.
  t.ValuesLazyLoadingIsOn(ValuesLoading::Eager);
  t.Insert("t", 12, std::string("twelve"));
  auto it = seq.begin();
  // Switching back in mid-walk must not touch the running enumeration. The last row is fetched
  // after this line and still has to be eager, which the check on "twelve" proves once the
  // transaction is disposed.
  t.ValuesLazyLoadingIsOn(ValuesLoading::Lazy);
  std::vector<Row<int, std::string>> rows;
  for (; it != seq.end(); ++it) rows.push_back(*it);
  // The three rows are 9, 10 and the late 12. It is an ASSERT because back() and front() below
  // need a non-empty vector.
  ASSERT_EQ(rows.size(), 3u);
  t.Dispose();
  // Eager rows hold their values past the transaction.
  EXPECT_EQ(rows.back().Value(), "twelve");
  EXPECT_EQ(rows.front().Value(), "v9");

  Transaction u = db.Engine().GetTransaction();
  // The first transaction was disposed without a commit, so its key 12 is gone and the count
  // starts at the ten set-up rows. One range object then gives 10 and later 11, because nothing is
  // kept between enumerations.
  auto again = u.SelectForward<int, std::string>("t");
  EXPECT_EQ(Keys(again).size(), 10u);
  u.Insert("t", 20, std::string("x"));
  EXPECT_EQ(Keys(again).size(), 11u);
  // A scan over one table leaves the table name unset; the merge fills it in to tell its sources
  // apart.
  EXPECT_TRUE(again.begin()->TableName() == std::nullopt);
}

TEST_F(Scans, BreakingOffReleasesTheWalkAndResetRaises) {
  Transaction t = db.Engine().GetTransaction();
  auto seq = t.SelectForward<int, std::string>("t");
  {
    // The iterator goes out of scope after one row, so a walk is dropped halfway before the same
    // range is walked again.
    auto it = seq.begin();
    EXPECT_EQ(it->Key(), 1);
    EXPECT_THROW(it.Reset(), std::logic_error);
  }
  int n = 0;
  for (auto& row : seq) {
    if (++n == 3) break;
    (void)row;
  }
  auto it = seq.begin();
  // begin() already stands on key 1, so nine steps reach key 10 and the tenth reaches the end.
  for (int i = 0; i < 10; ++i) ++it;
  EXPECT_EQ(it, seq.end());
  ++it;  // past the end stays at the end
  EXPECT_EQ(it, seq.end());
}

TEST_F(Scans, ScansAndRowsKeptPastDisposeRaise) {
  // Declared outside the block so that the range, its iterator and a row all outlive the
  // transaction, which ends with the block.
  std::optional<RowRange<int, std::string>> seq;
  std::optional<RowRange<int, std::string>::iterator> it;
  Row<int, std::string> lazy;
  {
    Transaction t = db.Engine().GetTransaction();
    seq = t.SelectForward<int, std::string>("t");
    it = seq->begin();
    // The first star opens the optional, the second reads the iterator's current row. The value is
    // not touched while the transaction lives, so it is still unloaded afterwards.
    lazy = **it;
  }
  EXPECT_EQ(KindOf([&] { ++*it; }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(*it, seq->end());  // an error ends the enumeration
  EXPECT_EQ(KindOf([&] { (void)seq->begin(); }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(KindOf([&] { lazy.Value(); }), Kind::TRANSACTION_DOESNT_EXIST);
  // The key is held by the row itself and stays readable; only the value has to be fetched through
  // the transaction.
  EXPECT_EQ(lazy.Key(), 1);
}

TEST(ScansLifetime, ScansKeptPastTheEnginesDisposeRaise) {
  // Held by pointer so that the test can destroy the whole database below while the transaction,
  // the ranges and the iterators still exist.
  auto db = std::make_unique<TestDb>();
  Transaction t = db->Engine().GetTransaction();
  t.SynchronizeTables({"a", "b"});
  for (int k = 1; k <= 3; ++k) t.Insert("a", k, k);
  for (int k = 1; k <= 3; ++k) t.Insert("b", k, k);
  t.Commit();
  auto seq = t.SelectBackward<int, int>("a");
  auto merge = t.Multi_SelectForwardFromTo<int, int>({"a", "b"}, 1, true, 3, true);
  // Both iterators stand on a row before the engine is disposed, so the errors below come from a
  // step in the middle of a walk, not from a start.
  auto it = seq.begin();
  auto mit = merge.begin();
  db->Engine().Dispose();
  EXPECT_EQ(KindOf([&] { ++it; }), Kind::TRANSACTION_DOESNT_EXIST);
  EXPECT_EQ(KindOf([&] { ++mit; }), Kind::TRANSACTION_DOESNT_EXIST);
  // Goes one step further than Dispose: the engine object itself is gone, and starting the merge
  // must still raise the same error.
  db.reset();
  EXPECT_EQ(KindOf([&] { (void)merge.begin(); }), Kind::TRANSACTION_DOESNT_EXIST);
}

TEST_F(Scans, ACommittedWalkReadsItsOwnCommitWhileOthersCommit) {
  Transaction reader = db.Engine().GetTransaction();
  auto seq = reader.SelectForward<int, std::string>("t");
  // The first advance ties this walk to the commit that is current now; everything written below
  // is newer than it.
  auto it = seq.begin();
  EXPECT_EQ(it->Key(), 1);
  // Rewrites in place (same length), removals and appends, over several commits.
  std::thread([&] {
    // The writer has its own thread for its own transaction. The join follows at once, so all
    // three commits are complete before the reader takes its next step.
    Transaction w = db.Engine().GetTransaction();
    for (int c = 0; c < 3; ++c) {
      for (int k = 2; k <= 10; ++k) w.Insert("t", k, "w" + std::to_string(k));
      // Each pass first writes 2 to 10 again, which brings back the key removed by the pass
      // before. Key 5 goes and returns, then 6 does, and only 7 is still missing at the end, as
      // the last expectation shows.
      w.RemoveKey("t", 5 + c);
      w.Insert("t", 50 + c, std::string("x"));
      w.Commit();
    }
  }).join();
  std::vector<std::pair<int, std::string>> rest;
  // Values are read here as well, not just keys, so an old key paired with a rewritten "w" value
  // would fail the comparison.
  for (++it; it != seq.end(); ++it) rest.emplace_back(it->Key(), it->Value());
  std::vector<std::pair<int, std::string>> want;
  for (int k = 2; k <= 10; ++k) want.emplace_back(k, "v" + std::to_string(k));
  EXPECT_EQ(rest, want);
  // A new enumeration reads the new commit whole.
  EXPECT_EQ(Keys(seq), (Ints{1, 2, 3, 4, 5, 6, 8, 9, 10, 50, 51, 52}));
}

// ---- the merge

class Merge : public ::testing::Test {
 protected:
  void SetUp() override {
    Transaction t = db.Engine().GetTransaction();
    // Both tables are named before the first write, because this transaction writes to more than
    // one.
    t.SynchronizeTables({"A", "B"});
    // Key 3 is in both tables, so every full-range merge meets a tie; the other keys show that the
    // sources are interleaved.
    for (int k : {1, 3, 5}) t.Insert("A", k, std::string("a"));
    for (int k : {2, 3, 4}) t.Insert("B", k, std::string("b"));
    t.Commit();
  }
  using Pairs = std::vector<std::pair<int, std::string>>;
  // Pairs each key with its source table, since the order of equal keys can only be seen that way.
  // A row without a table name would show as "?".
  static Pairs Of(const RowRange<int, std::string>& seq) {
    Pairs out;
    for (auto& row : seq) out.emplace_back(row.Key(), row.TableName().value_or("?"));
    return out;
  }
  TestDb db;
};

TEST_F(Merge, CaseTable) {
  Transaction t = db.Engine().GetTransaction();
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    RowRange<int, std::string> seq;
    Pairs want;
  };
  // Equal keys come out in the order the tables were named, in both directions. With A, B the tie
  // at 3 is A then B going up and also going down, so the backward result is not the forward one
  // reversed. Missing tables, or no names at all, add nothing and raise nothing.
  const Case cases[] = {
      {"A,B up",
       t.Multi_SelectForwardFromTo<int, std::string>(V{"A", "B"}, 1, true, 5, true),
       {{1, "A"}, {2, "B"}, {3, "A"}, {3, "B"}, {4, "B"}, {5, "A"}}},
      {"A,B down",
       t.Multi_SelectBackwardFromTo<int, std::string>(V{"A", "B"}, 5, true, 1, true),
       {{5, "A"}, {4, "B"}, {3, "A"}, {3, "B"}, {2, "B"}, {1, "A"}}},
      {"B,A up",
       t.Multi_SelectForwardFromTo<int, std::string>(V{"B", "A"}, 1, true, 5, true),
       {{1, "A"}, {2, "B"}, {3, "B"}, {3, "A"}, {4, "B"}, {5, "A"}}},
      {"B,A down",
       t.Multi_SelectBackwardFromTo<int, std::string>(V{"B", "A"}, 5, true, 1, true),
       {{5, "A"}, {4, "B"}, {3, "B"}, {3, "A"}, {2, "B"}, {1, "A"}}},
      {"repeats dropped",
       t.Multi_SelectForwardFromTo<int, std::string>(V{"A", "B", "A", "missing"}, 3, false, 5,
                                                     false),
       {{4, "B"}}},
      {"missing only",
       t.Multi_SelectForwardFromTo<int, std::string>(V{"x", "y"}, 1, true, 5, true),
       {}},
      {"no names", t.Multi_SelectForwardFromTo<int, std::string>(V{}, 1, true, 5, true), {}},
      {"A,B (1..3)",
       t.Multi_SelectForwardFromTo<int, std::string>(V{"A", "B"}, 1, false, 3, false),
       {{2, "B"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Of(c.seq), c.want) << c.name;
}

TEST_F(Merge, FirstKeysOfDifferentLengthsRaise) {
  Transaction t = db.Engine().GetTransaction();
  t.SynchronizeTables({"S1", "S2", "S3"});
  t.Insert("S1", std::string("a"), 1);
  t.Insert("S1", std::string("bb"), 1);
  t.Insert("S2", std::string("ab"), 1);
  t.Insert("S2", std::string("bcd"), 1);
  t.Insert("S3", std::string("cc"), 1);
  using V = std::vector<std::string>;
  auto bad = t.Multi_SelectForwardFromTo<std::string, int>(V{"S1", "S2"}, std::string("a"), true,
                                                           std::string("z"), true);
  // The first keys are "a" with one letter and "ab" with two. The check runs when the walk starts,
  // so building the range above did not raise.
  EXPECT_EQ(KindOf([&] { (void)bad.begin(); }), Kind::KEYS_IN_TABLES_HAVE_DIFFERENT_SIZE);
  // Two-letter first keys: later keys of other lengths are not checked.
  auto good = t.Multi_SelectForwardFromTo<std::string, int>(V{"S2", "S3"}, std::string("a"), true,
                                                            std::string("z"), true);
  std::vector<std::string> keys;
  for (auto& row : good) keys.push_back(row.Key());
  // "bcd" has three letters but is the second key of S2, so it passes and is merged by its order,
  // before "cc".
  EXPECT_EQ(keys, (std::vector<std::string>{"ab", "bcd", "cc"}));
}

TEST_F(Merge, BreakingOffAfterOneRowReleasesEveryWalk) {
  Transaction t = db.Engine().GetTransaction();
  t.SynchronizeTables({"A", "B"});
  auto seq = t.Multi_SelectForwardFromTo<int, std::string>({"A", "B"}, 1, true, 5, true);
  for (auto& row : seq) {
    EXPECT_EQ(row.Key(), 1);
    break;
  }
  // Writing both tables after the walks were dropped needs nothing of them.
  t.Insert("A", 9, std::string("a"));
  t.Insert("B", 9, std::string("b"));
  t.Commit();
  // The new key 9 lies outside 1 to 5 in both tables, so the fresh walk finds the three set-up
  // rows of each: six in all.
  EXPECT_EQ(Of(seq).size(), 6u);
}

}  // namespace
}  // namespace quarnel
