// The ordered scans of a table trie on small, readable key sets: every scan form
// in both directions (tables of cases, each run in the writer's view before the
// commit and in the committed view after it, with values lazy and not), the rows
// they yield, what they read and when, and their edge cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VessaTrie/Iterations/PrefixSearch.h"
#include "VessaTrie/TableFileFormat.h"
#include "quarnel/QuarnelException.h"
#include "support/engine/TrieTestKit.h"

namespace quarnel {
namespace {

using test::B;
using Keys = std::vector<std::string>;

// A missing key must not look like the empty key, which is a valid key and prints as "".
std::string S(const NBytes& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

// Runs one complete enumeration; calling it again on the same sequence walks the trie again.
Keys KeysOf(const OTrieRowSequence& seq) {
  Keys out;
  for (const OTrieRow& row : seq) out.push_back(S(row.Key));
  return out;
}

// Each value is "v:" plus its key, so a test can check a row's value from its key alone. Nothing
// is committed: until the caller commits, only the writer's view holds these keys.
std::shared_ptr<OTrie> TrieWith(const Keys& keys) {
  auto t = test::NewVectorTrie().trie;
  for (const std::string& k : keys) t->Add(B(k), B("v:" + k));
  return t;
}

using Scan = std::function<OTrieRowSequence(OTrie&, const TrieView& view, ValuesLoading loading)>;
// The scan is kept as a function, because it is called anew for each view and each loading mode,
// and the one expected list must hold for all four runs.
struct Case {
  const char* name;
  Keys stored;
  Scan scan;
  Keys expected;
};

// Each case in the writer's view (uncommitted) and the committed view, lazy or not;
// every row exists and reads the value stored under its key.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = TrieWith(c.stored);
    for (bool committed : {false, true}) {
      // The writer's view has been checked by now, while the keys were uncommitted. The commit
      // then makes the same keys visible to the second pass.
      if (committed) t->Commit();
      for (bool lazy : {true, false}) {
        Keys got;
        for (OTrieRow& row : c.scan(*t, test::ViewOf(committed), ValuesLoadingFor(lazy))) {
          got.push_back(S(row.Key));
          EXPECT_TRUE(row.Exists());
          EXPECT_EQ(S(row.GetFullValue(committed)), "v:" + S(row.Key));
          // There is no opposite check for eager loading, since some forms yield rows with the key
          // only; RowsFoundByComparingTheirKeyCarryTheKeyOnly pins down which.
          if (lazy) {
            EXPECT_FALSE(row.ValueIsReadOut);
          }
        }
        EXPECT_EQ(got, c.expected) << (committed ? "committed" : "writer's") << " view, "
                                   << (lazy ? "lazy" : "with values");
      }
    }
  }
}

// Gives an optional key, the type of the bounds, so that cases can mix literals with std::nullopt
// and Bytes{}.
NBytes K(const char* s) { return B(s); }

TEST(TrieScans, AscendingFormsYieldTheKeysInKeyOrder) {
  // "ab" is both a stored key and a prefix of another one, and "aa" and "c" are free for bounds
  // between and above the stored keys.
  const Keys abc = {"a", "ab", "abc", "b"};
  const Keys four = {"a", "b", "c", "d"};
  RunCases({
      {"all: a key before its extensions",
       {"b", "ab", "a"},
       [](OTrie& t, const TrieView& u, ValuesLoading l) { return t.IterateForward(u, l); },
       {"a", "ab", "b"}},
      {"start from ab exclusive",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // Exclusive leaves out "ab" alone; "abc" extends it and sorts after it, so it stays.
         return t.IterateForwardStartFrom(K("ab"), false, u, l);
       },
       {"abc", "b"}},
      {"start from ab inclusive",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateForwardStartFrom(K("ab"), true, u, l);
       },
       {"ab", "abc", "b"}},
      {"start from a key above all",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateForwardStartFrom(K("c"), true, u, l);
       },
       {}},
      {"start from a key between stored ones",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // "aa" sorts after "a" and before "ab", so the scan begins at the next stored key
         // although the bound itself is not there.
         return t.IterateForwardStartFrom(K("aa"), false, u, l);
       },
       {"ab", "abc", "b"}},
      {"from-to one stored key, both inclusive",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateForwardFromTo(K("ab"), K("ab"), true, true, u, l);
       },
       {"ab"}},
      {"from-to one key not stored",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // Inclusive bounds admit a key that is stored; they do not make the scan yield the
         // nearest one.
         return t.IterateForwardFromTo(K("aa"), K("aa"), true, true, u, l);
       },
       {}},
      {"from-to one key, start exclusive",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // With equal bounds, one exclusive side is enough to empty the range, here the start and
         // in the next case the stop.
         return t.IterateForwardFromTo(K("ab"), K("ab"), false, true, u, l);
       },
       {}},
      {"from-to one key, stop exclusive",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateForwardFromTo(K("ab"), K("ab"), true, false, u, l);
       },
       {}},
      {"from-to a range",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // "a" falls to the exclusive start and "b" lies past the stop, which leaves the two keys
         // between them.
         return t.IterateForwardFromTo(K("a"), K("abc"), false, true, u, l);
       },
       {"ab", "abc"}},
      {"from-to a stop below the start",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // Bounds in the wrong order give an empty range; the scan neither swaps them nor turns
         // round.
         return t.IterateForwardFromTo(K("b"), K("a"), true, true, u, l);
       },
       {}},
      {"from-to a null stop counts as the empty key",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // Going up, a missing stop is not an open end: it stands for the empty key, which sorts
         // below "a", so nothing is in range.
         return t.IterateForwardFromTo(K("a"), std::nullopt, true, true, u, l);
       },
       {}},
      {"from-to an empty stop",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateForwardFromTo(K("a"), Bytes{}, true, true, u, l);
       },
       {}},
      {"skip 0", four,
       [](OTrie& t, const TrieView& u, ValuesLoading l) { return t.IterateForwardSkip(0, u, l); },
       four},
      {"skip 2 of a, b, c",
       {"a", "b", "c"},
       [](OTrie& t, const TrieView& u, ValuesLoading l) { return t.IterateForwardSkip(2, u, l); },
       {"c"}},
      {"skip all",
       four,
       [](OTrie& t, const TrieView& u, ValuesLoading l) { return t.IterateForwardSkip(4, u, l); },
       {}},
      {"skip more than all",
       four,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // The largest count there is: it must run off the end of the table and not wrap round to
         // a small one.
         return t.IterateForwardSkip(UINT64_MAX, u, l);
       },
       {}},
      {"skip from b by 0",
       four,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // Even with nothing to skip, the start key itself is left out.
         return t.IterateForwardSkipFrom(K("b"), 0, u, l);
       },
       {"c", "d"}},
      {"skip from b by 1",
       four,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateForwardSkipFrom(K("b"), 1, u, l);
       },
       {"d"}},
      {"skip from a key not stored counts from the next",
       four,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // "bb" is not stored, so counting begins at "c", the next key. That one is skipped and
         // "d" remains.
         return t.IterateForwardSkipFrom(K("bb"), 1, u, l);
       },
       {"d"}},
      {"starts with ab",
       {"a", "ab", "abc", "abd", "ac"},
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // The prefix itself is a stored key and belongs to the result, while "ac" shares only its
         // first byte.
         return t.IterateForwardStartsWith(K("ab"), u, l);
       },
       {"ab", "abc", "abd"}},
      {"starts with a one-byte prefix",
       {"a", "ab", "b", "ba"},
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateForwardStartsWith(K("b"), u, l);
       },
       {"b", "ba"}},
      {"starts with a prefix longer than a lone record",
       {"abc", "b"},
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // No other key begins with "a", so "abc" can be reached by its first byte alone. Its full
         // key has to be compared to see that it differs from "abd" in the third byte.
         return t.IterateForwardStartsWith(K("abd"), u, l);
       },
       {}},
      {"starts with an empty prefix",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // An empty prefix yields nothing, although every key could be said to start with it; a
         // missing one behaves the same.
         return t.IterateForwardStartsWith(Bytes{}, u, l);
       },
       {}},
      {"starts with a null prefix",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateForwardStartsWith(std::nullopt, u, l);
       },
       {}},
      {"closest prefix: ab of abz",
       {"abc", "abd", "b"},
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // No key starts with "abz", but two start with "ab", so the scan falls back to that
         // prefix and yields every key under it.
         return t.IterateForwardStartsWithClosestToPrefix(K("abz"), u, l);
       },
       {"abc", "abd"}},
      {"closest prefix: a lone record under a",
       {"abc", "b"},
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // A single record is measured by its own key: "abc" shares "ab" with "abz", and nothing
         // else does.
         return t.IterateForwardStartsWithClosestToPrefix(K("abz"), u, l);
       },
       {"abc"}},
      {"closest prefix: the whole key",
       {"ab", "abc", "b"},
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // When the whole key is held, it is its own closest prefix, and its extensions come with
         // it.
         return t.IterateForwardStartsWithClosestToPrefix(K("ab"), u, l);
       },
       {"ab", "abc"}},
      {"closest prefix: nothing under x",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // Not even the first byte is shared, and a shared length of zero gives no rows, not the
         // whole table.
         return t.IterateForwardStartsWithClosestToPrefix(K("xyz"), u, l);
       },
       {}},
      {"closest prefix: an empty key",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateForwardStartsWithClosestToPrefix(Bytes{}, u, l);
       },
       {}},
  });
}

TEST(TrieScans, DescendingFormsYieldTheKeysInReverseKeyOrder) {
  // The same keys as in the ascending test. In descending order an extension comes before its
  // prefix: "abc", then "ab", then "a".
  const Keys abc = {"a", "ab", "abc", "b"};
  RunCases({
      {"all: a key after its extensions",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) { return t.IterateBackward(u, l); },
       {"b", "abc", "ab", "a"}},
      {"start from ab inclusive",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // "abc" sorts above "ab", so a descending scan from "ab" has already left it behind.
         return t.IterateBackwardStartFrom(K("ab"), true, u, l);
       },
       {"ab", "a"}},
      {"start from ab exclusive",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateBackwardStartFrom(K("ab"), false, u, l);
       },
       {"a"}},
      {"start from aa",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // "aa" is not stored; the nearest key below it is "a".
         return t.IterateBackwardStartFrom(K("aa"), true, u, l);
       },
       {"a"}},
      {"start from c",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // The start need not be stored: from above all keys the scan covers the whole table, and
         // exclusive changes nothing.
         return t.IterateBackwardStartFrom(K("c"), false, u, l);
       },
       {"b", "abc", "ab", "a"}},
      {"start from a key below all",
       {"b", "c"},
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateBackwardStartFrom(K("a"), true, u, l);
       },
       {}},
      {"from-to abc down to ab inclusive",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateBackwardFromTo(K("abc"), K("ab"), true, true, u, l);
       },
       {"abc", "ab"}},
      {"from-to abc down to ab, stop exclusive",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateBackwardFromTo(K("abc"), K("ab"), true, false, u, l);
       },
       {"abc"}},
      {"from-to abc down to ab, start exclusive",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateBackwardFromTo(K("abc"), K("ab"), false, true, u, l);
       },
       {"ab"}},
      {"from-to a start below the stop",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // Going down, the start must be the greater bound; here the stop lies above it and the
         // range is empty.
         return t.IterateBackwardFromTo(K("ab"), K("abc"), true, true, u, l);
       },
       {}},
      {"from-to a null stop runs down to the smallest key",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // The missing stop is the empty key again, but going down it lies beyond all the others,
         // so the scan runs to the end. Exclusive would leave out only the empty key, which is not
         // stored here.
         return t.IterateBackwardFromTo(K("abc"), std::nullopt, true, false, u, l);
       },
       {"abc", "ab", "a"}},
      {"skip 0",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) { return t.IterateBackwardSkip(0, u, l); },
       {"b", "abc", "ab", "a"}},
      {"skip 2",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) { return t.IterateBackwardSkip(2, u, l); },
       {"ab", "a"}},
      {"skip all",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) { return t.IterateBackwardSkip(4, u, l); },
       {}},
      {"skip from b by 1 never yields b",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // "b" is passed over without counting, the one skip falls on "abc", and the scan goes on
         // with "ab".
         return t.IterateBackwardSkipFrom(K("b"), 1, u, l);
       },
       {"ab", "a"}},
      {"skip from b by 0",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateBackwardSkipFrom(K("b"), 0, u, l);
       },
       {"abc", "ab", "a"}},
      {"skip from a key not stored",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // "abb" lies between "ab" and "abc". The first key below it, "ab", is the one skipped.
         return t.IterateBackwardSkipFrom(K("abb"), 1, u, l);
       },
       {"a"}},
      {"starts with ab",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateBackwardStartsWith(K("ab"), u, l);
       },
       {"abc", "ab"}},
      {"starts with abcd",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // The prefix is longer than the key that leads to it, so "abc" must not pass as a match.
         return t.IterateBackwardStartsWith(K("abcd"), u, l);
       },
       {}},
      {"starts with an empty prefix",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateBackwardStartsWith(Bytes{}, u, l);
       },
       {}},
      {"closest prefix of abz",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         // The closest held prefix is "ab", which "abc" and "ab" start with; "a" is too short to
         // match.
         return t.IterateBackwardStartsWithClosestToPrefix(K("abz"), u, l);
       },
       {"abc", "ab"}},
      {"closest prefix of z",
       abc,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateBackwardStartsWithClosestToPrefix(K("z"), u, l);
       },
       {}},
  });
}

// The empty key is the smallest of all (the value kid of the top node); an empty or
// missing start key is that key.
TEST(TrieScans, AnEmptyOrMissingStartKeyIsTheSmallestKey) {
  const Keys keys = {"", "a", "b"};
  std::vector<Case> cases;
  // The same cases run for an empty key and for a missing one, and both must give the same rows.
  // Each lambda captures start by value, because the cases run only after this loop has ended.
  for (const NBytes& start : {NBytes{Bytes{}}, NBytes{}}) {
    cases.push_back({"forward from it inclusive",
                     keys,
                     [start](OTrie& t, const TrieView& u, ValuesLoading l) {
                       return t.IterateForwardStartFrom(start, true, u, l);
                     },
                     {"", "a", "b"}});
    cases.push_back({"forward from it exclusive",
                     keys,
                     [start](OTrie& t, const TrieView& u, ValuesLoading l) {
                       // Exclusive drops the empty key itself and nothing else.
                       return t.IterateForwardStartFrom(start, false, u, l);
                     },
                     {"a", "b"}});
    cases.push_back({"forward from it to a",
                     keys,
                     [start](OTrie& t, const TrieView& u, ValuesLoading l) {
                       return t.IterateForwardFromTo(start, K("a"), true, true, u, l);
                     },
                     {"", "a"}});
    cases.push_back({"forward skip from it",
                     keys,
                     [start](OTrie& t, const TrieView& u, ValuesLoading l) {
                       // The empty key is the start and is passed over, "a" uses up the one skip,
                       // and "b" is left.
                       return t.IterateForwardSkipFrom(start, 1, u, l);
                     },
                     {"b"}});
    cases.push_back({"backward from it inclusive",
                     keys,
                     [start](OTrie& t, const TrieView& u, ValuesLoading l) {
                       // Nothing sorts below the empty key, so a descending scan from it yields at
                       // most that one row.
                       return t.IterateBackwardStartFrom(start, true, u, l);
                     },
                     {""}});
    cases.push_back({"backward from it exclusive",
                     keys,
                     [start](OTrie& t, const TrieView& u, ValuesLoading l) {
                       return t.IterateBackwardStartFrom(start, false, u, l);
                     },
                     {}});
    cases.push_back({"backward skip from it",
                     keys,
                     [start](OTrie& t, const TrieView& u, ValuesLoading l) {
                       return t.IterateBackwardSkipFrom(start, 0, u, l);
                     },
                     {}});
    cases.push_back({"backward from b down to it",
                     keys,
                     [start](OTrie& t, const TrieView& u, ValuesLoading l) {
                       // Here the empty key is the stop. Being inclusive, it lets the scan end on
                       // the empty key itself.
                       return t.IterateBackwardFromTo(K("b"), start, true, true, u, l);
                     },
                     {"b", "a", ""}});
  }
  RunCases(cases);
}

TEST(TrieScans, KeysOrderByUnsignedBytes) {
  // The lengths are given explicitly, because a string built from a plain literal would end at its
  // first zero byte. The keys are added out of order.
  const Keys keys = {std::string("\xFF", 1), std::string("\x00", 1), std::string("\x00\x00", 2),
                     std::string("\x7F", 1), std::string("\x80", 1), std::string("\xFF\x00", 2)};
  // Written out by hand as the reference. Compared as signed bytes, 0x80 and 0xFF would sort
  // before 0x00; here they must come after 0x7F.
  const Keys ascending = {std::string("\x00", 1), std::string("\x00\x00", 2),
                          std::string("\x7F", 1), std::string("\x80", 1),
                          std::string("\xFF", 1), std::string("\xFF\x00", 2)};
  RunCases({
      {"ascending", keys,
       [](OTrie& t, const TrieView& u, ValuesLoading l) { return t.IterateForward(u, l); },
       ascending},
      {"descending", keys,
       [](OTrie& t, const TrieView& u, ValuesLoading l) { return t.IterateBackward(u, l); },
       Keys(ascending.rbegin(), ascending.rend())},
      {"from 0x7F exclusive",
       keys,
       [](OTrie& t, const TrieView& u, ValuesLoading l) {
         return t.IterateForwardStartFrom(Bytes{0x7F}, false, u, l);
       },
       {std::string("\x80", 1), std::string("\xFF", 1), std::string("\xFF\x00", 2)}},
  });
}

TEST(TrieScans, AnEmptyTableYieldsNothingAndHasNoSmallestOrGreatestKey) {
  auto t = test::NewVectorTrie().trie;
  // The first round scans a table that never had a key, the second one whose keys were added,
  // committed and removed again. Both must look the same to every scan.
  for (int round = 0; round < 2; ++round) {
    for (bool u : {false, true}) {
      EXPECT_TRUE(KeysOf(t->IterateForward(test::ViewOf(u), ValuesLoading::Lazy)).empty());
      EXPECT_TRUE(KeysOf(t->IterateBackward(test::ViewOf(u), ValuesLoading::Eager)).empty());
      EXPECT_TRUE(
          KeysOf(t->IterateForwardStartFrom(K("a"), true, test::ViewOf(u), ValuesLoading::Lazy))
              .empty());
      EXPECT_TRUE(KeysOf(t->IterateBackwardFromTo(K("b"), K("a"), true, true, test::ViewOf(u),
                                                  ValuesLoading::Lazy))
                      .empty());
      EXPECT_TRUE(KeysOf(t->IterateForwardStartsWithClosestToPrefix(K("a"), test::ViewOf(u),
                                                                    ValuesLoading::Lazy))
                      .empty());
      for (const OTrieRow& r :
           {t->IterateForwardForMinimal(test::ViewOf(u), ValuesLoading::Eager),
            t->IterateBackwardForMaximal(test::ViewOf(u), ValuesLoading::Eager)}) {
        EXPECT_FALSE(r.Exists());
        EXPECT_FALSE(r.Key);
        // A row that does not exist gives a link of five zero bytes instead of throwing.
        EXPECT_EQ(r.LinkToValue(), Bytes(5, 0));
      }
    }
    // Emptied again after keys were there: nodes without keys stay behind.
    t->Add(B("abc"), B("1"));
    // "abc" and "abd" share "ab", so nodes are built below the top one and remain after the
    // removals.
    t->Add(B("abd"), B("2"));
    t->Commit();
    t->Remove(B("abc"));
    t->Remove(B("abd"));
    t->Commit();
  }
}

TEST(TrieScans, SmallestAndGreatestKeyCarryTheirValues) {
  auto t = TrieWith({"b", "", "zz", "z", "m"});
  t->Commit();
  for (bool u : {false, true}) {
    OTrieRow min = t->IterateForwardForMinimal(test::ViewOf(u), ValuesLoading::Eager);
    // The empty key is a real smallest key, distinct from a missing one: its row has a key, and
    // its value is just "v:".
    EXPECT_EQ(S(min.Key), "");
    EXPECT_TRUE(min.ValueIsReadOut);
    EXPECT_EQ(S(min.Value), "v:");
    OTrieRow max = t->IterateBackwardForMaximal(test::ViewOf(u), ValuesLoading::Eager);
    EXPECT_EQ(S(max.Key), "zz");
    EXPECT_EQ(S(max.Value), "v:zz");
    EXPECT_EQ(max.ValueFullLength, 4u);
    // The value is "v:zz", four bytes, so two bytes from offset 2 are "zz".
    EXPECT_EQ(max.GetPartialValue(2, 2, u), B("zz"));
    OTrieRow lazyMax = t->IterateBackwardForMaximal(test::ViewOf(u), ValuesLoading::Lazy);
    EXPECT_FALSE(lazyMax.ValueIsReadOut);
    EXPECT_EQ(lazyMax.GetFullValue(u), B("v:zz"));
    // A row found by a scan and one found by a direct lookup must lead to the same stored record.
    EXPECT_EQ(lazyMax.LinkToValue(),
              t->GetKey(B("zz"), test::ViewOf(u), ValuesLoading::Lazy).LinkToValue());
  }
  // Both skip keys whose nodes were emptied by removals.
  t->Remove(B(""));
  // "z" and "zz" are both removed, so the search for the greatest key has to step back past their
  // place to "m".
  t->Remove(B("zz"));
  t->Remove(B("z"));
  EXPECT_EQ(S(t->IterateForwardForMinimal(TrieView::Writer(), ValuesLoading::Lazy).Key), "b");
  EXPECT_EQ(S(t->IterateBackwardForMaximal(TrieView::Writer(), ValuesLoading::Lazy).Key), "m");
}

// With values read together with the keys, a row that the walk found by comparing
// its key (to a start bound or a prefix) carries the key only; the others carry
// their values. Which ones: one column per form and direction.
TEST(TrieScans, RowsFoundByComparingTheirKeyCarryTheKeyOnly) {
  // The scans here load values eagerly, so a false flag marks a row that the walk left without its
  // value. The length of readOut also fixes how many rows must come.
  struct ValueCase {
    const char* name;
    std::function<OTrieRowSequence(OTrie&, const TrieView&)> scan;
    std::vector<bool> readOut;  // per yielded row
  };
  const std::vector<ValueCase> cases = {
      {"forward start from: the first row was compared",
       [](OTrie& t, const TrieView& u) {
         // "ab" is matched against the bound and comes with its key only; "abc", "b" and "c"
         // follow with values.
         return t.IterateForwardStartFrom(K("ab"), true, u, ValuesLoading::Eager);
       },
       {false, true, true, true}},
      {"forward from-to: every row read with its value",
       [](OTrie& t, const TrieView& u) {
         // The same start key as above, but in a range scan the first row has its value too.
         return t.IterateForwardFromTo(K("ab"), K("b"), true, true, u, ValuesLoading::Eager);
       },
       {true, true, true}},
      {"forward skip from: a record compared with the start key",
       [](OTrie& t, const TrieView& u) {
         // "abd" is not stored, so the rows are "b" and "c", and only the second one carries its
         // value.
         return t.IterateForwardSkipFrom(K("abd"), 0, u, ValuesLoading::Eager);
       },
       {false, true}},
      {"forward skip from: the start key is passed, the rest carry values",
       [](OTrie& t, const TrieView& u) {
         // "a" has a node of its own, and the four rows after it, "ab", "abc", "b" and "c", come
         // with their values.
         return t.IterateForwardSkipFrom(K("a"), 0, u, ValuesLoading::Eager);
       },
       {true, true, true, true}},
      {"forward starts with: a record above the prefix end is compared",
       [](OTrie& t, const TrieView& u) {
         // "b" hangs at the top node as a lone record, so its key must be compared with the
         // prefix, unlike the rows under the node of "ab" in the next case.
         return t.IterateForwardStartsWith(K("b"), u, ValuesLoading::Eager);
       },
       {false}},
      {"forward starts with: rows below the prefix carry values",
       [](OTrie& t, const TrieView& u) {
         return t.IterateForwardStartsWith(K("ab"), u, ValuesLoading::Eager);
       },
       {true, true}},
      {"backward start from: the compared row carries its value",
       [](OTrie& t, const TrieView& u) {
         // The descending counterpart of the first case differs: the start row "ab" has its value
         // as well.
         return t.IterateBackwardStartFrom(K("ab"), true, u, ValuesLoading::Eager);
       },
       {true, true}},
      {"backward skip from: a record compared with the start key",
       [](OTrie& t, const TrieView& u) {
         // The rows are "abc", "ab" and "a"; only the first one reached from the start key lacks
         // its value.
         return t.IterateBackwardSkipFrom(K("abd"), 0, u, ValuesLoading::Eager);
       },
       {false, true, true}},
      {"backward skip: every row carries its value",
       [](OTrie& t, const TrieView& u) {
         return t.IterateBackwardSkip(1, u, ValuesLoading::Eager);
       },
       {true, true, true, true}},
  };
  // "a" and "ab" have nodes (because of "abc"); "b" and "c" hang at the top node.
  auto t = TrieWith({"a", "ab", "abc", "b", "c"});
  for (bool committed : {false, true}) {
    if (committed) t->Commit();
    for (const ValueCase& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<bool> got;
      for (OTrieRow& row : c.scan(*t, test::ViewOf(committed))) {
        got.push_back(row.ValueIsReadOut);
        if (row.ValueIsReadOut) {
          EXPECT_EQ(S(row.Value), "v:" + S(row.Key));
          EXPECT_EQ(row.ValueFullLength, row.Value->size());
          EXPECT_EQ(row.GetPartialValue(0, 2, committed), B("v:"));
        } else {
          // A row with the key only has -1 as its value start, yet its value can still be fetched
          // through the row.
          EXPECT_EQ(row.ValueStartPointer, -1);
          EXPECT_EQ(S(row.GetFullValue(committed)), "v:" + S(row.Key));
        }
      }
      EXPECT_EQ(got, c.readOut);
    }
  }
}

TEST(TrieScans, NullAndEmptyValuesComeOutAsStored) {
  auto t = test::NewVectorTrie().trie;
  t->Add(B("e"), Bytes{});
  t->Add(B("n"), std::nullopt);
  t->Add(B("v"), B("xyz"));
  t->Commit();
  for (bool u : {false, true}) {
    const std::vector<OTrieRow> rows =
        t->IterateForward(test::ViewOf(u), ValuesLoading::Eager).ToVector();
    ASSERT_EQ(rows.size(), 3u);
    // An empty value is present with length 0, while the null value of the next row is absent with
    // length 0. Only the optional tells the two apart.
    EXPECT_EQ(rows[0].Value, Bytes{});
    EXPECT_EQ(rows[0].ValueFullLength, 0u);
    EXPECT_FALSE(rows[1].Value);
    EXPECT_EQ(rows[1].ValueFullLength, 0u);
    // Null is a value that has been read, not one still to be fetched, so the flag is set.
    EXPECT_TRUE(rows[1].ValueIsReadOut);
    EXPECT_EQ(rows[2].Value, B("xyz"));
    EXPECT_EQ(rows[2].ValueFullLength, 3u);
    // The value start is where the record keeps it.
    EXPECT_EQ(rows[2].ValueStartPointer,
              t->GetKey(B("v"), test::ViewOf(u), ValuesLoading::Eager).ValueStartPointer);
    std::vector<OTrieRow> lazy =
        t->IterateBackward(test::ViewOf(u), ValuesLoading::Lazy).ToVector();
    ASSERT_EQ(lazy.size(), 3u);
    // The descending scan reverses the rows: index 0 is "v", index 1 the null value of "n", index
    // 2 the empty value of "e".
    EXPECT_EQ(lazy[0].GetFullValue(u), B("xyz"));
    EXPECT_FALSE(lazy[1].GetFullValue(u));
    EXPECT_EQ(lazy[2].GetFullValue(u), Bytes{});
  }
}

// The closest-prefix scans stand on keys, not on nodes: removals leave nodes
// without keys, and a path through them alone holds no prefix.
TEST(TrieScans, ClosestPrefixStepsBackOverNodesLeftEmptyByRemovals) {
  // "a1" is the only key beginning with "a" that survives the removals, so "a" is the longest
  // prefix still held on the way to "abq1", though "ab" was shared before.
  auto t = TrieWith({"a1", "abc", "abd", "abq1", "abq2", "x"});
  t->Commit();
  for (const char* k : {"abc", "abd", "abq1", "abq2"}) t->Remove(B(k));
  // The first pass reads the uncommitted removals in the writer's view, the second the same state
  // once committed.
  for (bool committed : {false, true}) {
    if (committed) t->Commit();
    for (bool lazy : {true, false}) {
      EXPECT_EQ(KeysOf(t->IterateForwardStartsWithClosestToPrefix(
                    K("abq1"), test::ViewOf(committed), ValuesLoadingFor(lazy))),
                Keys({"a1"}));
      EXPECT_EQ(KeysOf(t->IterateBackwardStartsWithClosestToPrefix(
                    K("abz"), test::ViewOf(committed), ValuesLoadingFor(lazy))),
                Keys({"a1"}));
      // The branch under "x" is untouched by the removals and shows that the step back does not go
      // further than needed.
      EXPECT_EQ(KeysOf(t->IterateForwardStartsWithClosestToPrefix(K("xy"), test::ViewOf(committed),
                                                                  ValuesLoadingFor(lazy))),
                Keys({"x"}));
    }
  }
  // With its last key gone, "a" holds no prefix either, so the result is empty although "x" is
  // still in the table.
  t->Remove(B("a1"));
  EXPECT_EQ(KeysOf(t->IterateForwardStartsWithClosestToPrefix(K("abq1"), TrieView::Writer(),
                                                              ValuesLoading::Lazy)),
            Keys{});
  // The measurement itself, as the descending scan reads it.
  OTrieRootNode& live = *t->LiveRoot();
  // The result is the index of the last byte held, not a length: 0 means one byte, here "x", and
  // -1 means none. An empty key has no byte to measure and throws.
  EXPECT_EQ(IterateForwardStartsWith_Prefix_Helper(live, K("xyz"), false), 0);
  EXPECT_EQ(IterateForwardStartsWith_Prefix_Helper(live, K("abq1"), false), -1);
  EXPECT_THROW(IterateForwardStartsWith_Prefix_Helper(live, Bytes{}, false), std::out_of_range);
}

TEST(TrieScans, PrefixMeasurementCountsTheBytesOfTheLongestHeldPrefix) {
  auto t = TrieWith({"abc", "abd", "q"});
  // Each number is the held length minus one. For "abcd" the key "abc" is held, which gives 2; for
  // "abx" only "ab" is, which gives 1; extra bytes after "q" change nothing.
  const std::vector<std::pair<const char*, int32_t>> cases = {
      {"a", 0}, {"ab", 1}, {"abc", 2}, {"abcd", 2}, {"abx", 1}, {"q", 0}, {"qqq", 0}, {"z", -1}};
  for (bool committed : {false, true}) {
    if (committed) t->Commit();
    for (const auto& [key, deep] : cases) {
      // The root must fit the flag passed with it: a read root for the committed view, the live
      // root for the writer's.
      auto root = committed ? t->GetTrieReadNode().root : t->LiveRoot();
      EXPECT_EQ(IterateForwardStartsWith_Prefix_Helper(
                    *std::static_pointer_cast<OTrieRootNode>(root), K(key), committed),
                deep)
          << key;
    }
  }
}

// Lazy: the call reads at most the root record; the walk starts at begin() and reads
// one row per step; a finished range reads nothing further.
TEST(TrieScans, NothingIsReadBeforeTheFirstItemAndEachStepReadsOnlyToTheNextRow) {
  auto counting = std::make_unique<test::CountingStorage>(std::make_unique<test::VectorStorage>());
  // The trie takes over the storage, so this plain pointer is good only as long as t lives.
  test::CountingStorage* reads = counting.get();
  auto t = std::make_shared<OTrie>(std::move(counting));
  // The 26 one-byte keys share no first byte and all hang at the top node, so a scan costs one
  // node read plus one read per record.
  for (char c = 'a'; c <= 'z'; ++c) t->Add(B(std::string(1, c)), B("v"));
  t->Commit();
  constexpr int32_t kNode = TableFileFormat::NodeReadWindow(5);  // the first read of a line
  // Tells the reads apart by size: those as long as the first read of a node are left out, and the
  // rest are counted as record reads.
  const auto recordReads = [&] {
    int n = 0;
    for (const auto& r : reads->Reads()) n += r.quantity != kNode ? 1 : 0;
    return n;
  };
  for (bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "writer's");
    // These three sequences are created before the counter is cleared, so the counts below cover
    // only the walks.
    OTrieRowSequence all = t->IterateForward(test::ViewOf(committed), ValuesLoading::Eager);
    OTrieRowSequence range = t->IterateBackwardFromTo(K("m"), K("k"), true, true,
                                                      test::ViewOf(committed), ValuesLoading::Lazy);
    OTrieRowSequence skip = t->IterateForwardSkip(26, test::ViewOf(committed), ValuesLoading::Lazy);
    reads->ClearReads();
    OTrieRowSequence also =
        t->IterateForwardSkipFrom(K("c"), 3, TrieView::Committed(), ValuesLoading::Lazy);
    (void)also;
    EXPECT_EQ(reads->Reads().size(), 1u) << "a committed scan reads the root record at the call";
    reads->ClearReads();
    auto it = all.begin();
    ASSERT_NE(it, all.end());
    EXPECT_EQ(S(it->Key), "a");
    EXPECT_EQ(reads->Reads().size(), 2u) << "the top node and one record";
    ++it;
    // The count is cumulative: one step adds one read, the record of "b".
    EXPECT_EQ(reads->Reads().size(), 3u);
    reads->ClearReads();
    EXPECT_EQ(KeysOf(range), Keys({"m", "l", "k"}));
    // The stop key can only be recognised as passed by reading the record after it, "j", which
    // makes four reads for three rows.
    EXPECT_EQ(recordReads(), 4) << "m, l, k and the first key below the stop";
    reads->ClearReads();
    EXPECT_EQ(KeysOf(skip), Keys{});
    // The skip equals the number of keys, so the walk goes over all of them and never needs a
    // record.
    EXPECT_EQ(recordReads(), 0) << "skipped records are counted, not read";
  }
}

TEST(TrieScans, EachEnumerationWalksAnewAndSeesTheWritersLatestState) {
  auto t = TrieWith({"a", "b"});
  // The sequence is only a description of the scan: each begin() starts a new walk, and in the
  // writer's view that walk sees the keys present at that time.
  OTrieRowSequence writer = t->IterateForwardSkip(1, TrieView::Writer(), ValuesLoading::Lazy);
  EXPECT_EQ(KeysOf(writer), Keys({"b"}));
  EXPECT_EQ(KeysOf(writer), Keys({"b"}));
  t->Add(B("c"), B("v:c"));
  EXPECT_EQ(KeysOf(writer), Keys({"b", "c"}));
  // Created while nothing is committed yet. The commit on the next line must not change what this
  // sequence shows.
  OTrieRowSequence committed = t->IterateBackward(TrieView::Committed(), ValuesLoading::Lazy);
  t->Commit();
  EXPECT_EQ(KeysOf(committed), Keys{}) << "a committed scan keeps the root of its call";
  EXPECT_EQ(KeysOf(t->IterateBackward(TrieView::Committed(), ValuesLoading::Lazy)),
            Keys({"c", "b", "a"}));
  // Dropping an enumeration part-way frees it; a copy of an iterator shares its walk.
  auto it = writer.begin();
  auto copy = it;
  // Advancing the copy moves the original as well, from "b" to "c". An iterator is therefore no
  // bookmark to return to.
  ++copy;
  EXPECT_EQ(S(it->Key), "c");
}

TEST(TrieScans, ACommittedScanKeepsItsSnapshotWhileTheWriterRewritesNodes) {
  const Keys keys = {"a", "ab", "abc", "b", "ba", "c"};
  // Runs once with overwriting in place allowed and once without; the snapshot must hold in both.
  for (bool overwrite : {true, false}) {
    auto t = TrieWith(keys);
    t->Commit();
    t->OverWriteIsAllowed = overwrite;
    for (bool forward : {true, false}) {
      OTrieRowSequence seq = forward
                                 ? t->IterateForward(TrieView::Committed(), ValuesLoading::Eager)
                                 : t->IterateBackward(TrieView::Committed(), ValuesLoading::Eager);
      Keys got;
      auto it = seq.begin();
      // One row is taken before the writes, so the walk is already under way when the nodes
      // change.
      got.push_back(S(it->Key));
      ++it;
      // The writer changes every node on the way, saving them in place where allowed.
      t->Remove(B("ab"));
      t->Add(B("abd"), B("new"));
      t->Remove(B("b"));
      t->Add(B("bb"), B("new"));
      t->Add(B("a"), B("changed"));
      t->SaveGenerationMap();
      for (; it != seq.end(); ++it) {
        got.push_back(S(it->Key));
        // Values must be the old ones too: going backward, "a" is reached after its change to
        // "changed" and must still read "v:a".
        EXPECT_EQ(S(it->Value), "v:" + S(it->Key));
      }
      EXPECT_EQ(got, forward ? keys : Keys(keys.rbegin(), keys.rend()));
      // Drops the uncommitted writes, so that the backward pass starts from the same state as the
      // forward one.
      t->RollBack();
    }
  }
}

// Keys of 65535 bytes sharing all but their last byte hang on a path of 65535 nodes:
// every scan walks it on an ordinary thread stack (no recursion per key byte).
TEST(TrieScans, ScansWalkPathsOfTheLongestKeys) {
  const Bytes k1(65535, 'q');
  Bytes k2 = k1;
  k2.back() = 'r';
  // One byte shorter, and so a prefix of both k1 and k2, stored near the end of the long path.
  const Bytes k3(65534, 'q');
  // The scans run in a thread of their own, so the stack they have to manage with is an ordinary
  // thread's.
  std::thread worker([&] {
    auto t = test::NewVectorTrie().trie;
    t->Add(k1, B("one"));
    t->Add(k2, B("two"));
    t->Add(k3, B("three"));
    t->Add(B("q"), B("short"));
    t->Add(B("r"), B("other"));
    t->Commit();
    const auto lengths = [](const OTrieRowSequence& s) {
      std::vector<size_t> out;
      for (const OTrieRow& r : s) out.push_back(r.Key->size());
      return out;
    };
    using L = std::vector<size_t>;
    // The writer's view and the committed view take turns over the forms.
    bool u = false;
    // Flips before returning, so the first scan uses the committed view, the next one the
    // writer's, and so on in turn.
    const auto next = [&u] { return u = !u; };
    EXPECT_EQ(lengths(t->IterateForward(test::ViewOf(next()), ValuesLoading::Eager)),
              L({1, 65534, 65535, 65535, 1}));
    EXPECT_EQ(lengths(t->IterateBackward(test::ViewOf(next()), ValuesLoading::Eager)),
              L({1, 65535, 65535, 65534, 1}));
    EXPECT_EQ(
        lengths(t->IterateBackwardStartFrom(k1, false, test::ViewOf(next()), ValuesLoading::Lazy)),
        L({65534, 1}));
    // One byte longer than any key stored here. Its longest held prefix is the whole of k1, and k2
    // differs from that in its last byte, so a single row is expected.
    Bytes beyond = k1;
    beyond.push_back('x');
    EXPECT_EQ(lengths(t->IterateForwardStartsWithClosestToPrefix(beyond, test::ViewOf(next()),
                                                                 ValuesLoading::Lazy)),
              L({65535}));
    // Emptied, the long path holds no prefix any more: the measurement steps back to "q".
    t->Remove(k1);
    t->Remove(k2);
    t->Remove(k3);
    EXPECT_EQ(lengths(t->IterateBackwardStartsWithClosestToPrefix(k1, TrieView::Writer(),
                                                                  ValuesLoading::Lazy)),
              L({1}));
    EXPECT_EQ(lengths(t->IterateForward(TrieView::Writer(), ValuesLoading::Lazy)), L({1, 1}));
  });
  // The thread uses the keys of this function by reference and must end before they go out of
  // scope.
  worker.join();
}

TEST(TrieScans, AReadFailureEndsTheWalkAndReachesTheCallerUnchanged) {
  auto v = test::NewVectorTrie();
  for (char c = 'a'; c <= 'f'; ++c) v.trie->Add(B(std::string(1, c)), B("v"));
  v.trie->Commit();
  // Counts down on each read, and the hook throws once it falls below zero. The large start value
  // lets the setup and the first row through.
  int readsLeft = 1 << 30;
  v.storage->SetHook([&](test::VectorStorage::Op op) {
    if (op == test::VectorStorage::Op::Read && --readsLeft < 0)
      throw std::runtime_error("disk gone");
  });
  OTrieRowSequence seq = v.trie->IterateBackward(TrieView::Committed(), ValuesLoading::Eager);
  auto it = seq.begin();
  EXPECT_EQ(S(it->Key), "f");
  // From now on the very next read fails, which is the one that the step to "e" needs.
  readsLeft = 0;
  try {
    ++it;
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The same type and text as thrown by the storage: the walk adds no wrapper of its own.
    EXPECT_STREQ(e.what(), "disk gone");
  }
  // After the error the iterator equals end(), so a caller that catches it cannot go on from the
  // middle.
  EXPECT_TRUE(it == seq.end()) << "the failed walk is over";
  // Reads work again. The sequence was not harmed by the failed walk, so a new one yields all the
  // keys from the start.
  readsLeft = 1 << 30;
  EXPECT_EQ(KeysOf(seq), Keys({"f", "e", "d", "c", "b", "a"})) << "a new enumeration starts again";
}

TEST(TrieScans, RowsKeptPastARecreationOfTheFilesRefuseTheirLinks) {
  auto t = TrieWith({"a", "b"});
  t->Commit();
  std::vector<OTrieRow> rows =
      t->IterateForward(TrieView::Committed(), ValuesLoading::Lazy).ToVector();
  ASSERT_EQ(rows.size(), 2u);
  // Recreates the files, so the links that the lazy rows hold point into files that are gone.
  t->RemoveAll(true);
  try {
    (void)rows[0].Exists();
    ADD_FAILURE() << "no error";
  } catch (const QuarnelException& e) {
    // The row reports that its link is out of date instead of reading whatever now lies at that
    // position.
    EXPECT_EQ(e.kind(), eQuarnelExceptions::TABLE_WAS_CHANGED_LINKS_ARE_NOT_ACTUAL);
  }
  // Only the old rows are refused; the table itself can still be scanned and is empty.
  EXPECT_EQ(KeysOf(t->IterateForward(TrieView::Writer(), ValuesLoading::Lazy)), Keys{});
}

TEST(TrieScans, ScansOfATableThatIsNotOperableFailAndForeignReadRootsAreRefused) {
  auto t = TrieWith({"a"});
  auto other = TrieWith({"b"});
  other->Commit();
  const auto foreign = other->GetTrieReadNode().root;
  // The root of another table is refused by the call itself, before any row is asked for.
  EXPECT_THROW(t->IterateForward(TrieView::At(foreign), ValuesLoading::Lazy),
               std::invalid_argument);
  // A read root of none reads the writer's view.
  EXPECT_EQ(KeysOf(t->IterateForward(TrieView::At(OTrie::ReadRoot{}), ValuesLoading::Lazy)),
            Keys({"a"}));
  OTrieRowSequence kept = t->IterateForward(TrieView::Writer(), ValuesLoading::Lazy);
  t->Dispose();
  // After Dispose the error also comes from the call, not from the first step. The greatest-key
  // and closest-prefix forms below must behave alike.
  EXPECT_THROW(t->IterateForward(TrieView::Committed(), ValuesLoading::Lazy),
               TableNotOperableException);
  EXPECT_THROW(t->IterateBackwardForMaximal(TrieView::Writer(), ValuesLoading::Lazy),
               TableNotOperableException);
  EXPECT_THROW(t->IterateForwardStartsWithClosestToPrefix(K("a"), TrieView::Committed(),
                                                          ValuesLoading::Lazy),
               TableNotOperableException);
}

}  // namespace
}  // namespace quarnel
