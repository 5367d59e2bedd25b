// Scans against a model: seeded random inserts, removes, commits and rollbacks over one to
// eight tables of short string keys, then every scan kind with random bounds, flags, skip
// counts, prefixes and leading-row counts in both views, and the merge over random table
// lists, each against std::map per table and a naive merge. The same run goes over user tables
// and over nested tables (some nested in nested tables) through their handles. QV_SEED replays
// a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarnel/Quarnel.h"
#include "support/engine/Seeds.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using Keys = std::vector<std::string>;
using Model = std::map<std::string, int>;

// Random choices of a run come from this one generator, so adding, dropping or reordering a draw
// changes everything that follows for the same seed.
struct Rng {
  std::mt19937_64 g;
  uint64_t Below(uint64_t n) { return g() % n; }
  bool Coin() { return g() % 2; }
  // Mostly three letters, sometimes shorter: prefixes and "a before ab" both occur.
  std::string Key() {
    // One key in eight has one or two letters, the others three. With four letters there are just
    // 64 three-letter keys, so overwrites and removes often hit existing rows.
    const size_t len = Below(8) == 0 ? 1 + Below(2) : 3;
    std::string k;
    for (size_t i = 0; i < len; ++i) k.push_back(static_cast<char>('a' + Below(4)));
    return k;
  }
  // One bound in twelve is empty. The others are drawn like keys but need not exist in the table,
  // so scans also start and stop between rows.
  std::string Bound() { return Below(12) == 0 ? std::string() : Key(); }
};

Keys Asc(const Model& m) {
  Keys out;
  for (auto& [k, v] : m) out.push_back(k);
  return out;
}

// What a scan should yield, from the model.
struct Expect {
  // Held by reference: an Expect must not outlive its map, and it sees later changes to it.
  const Model& m;
  bool asc;
  Keys Ordered() const {
    Keys k = Asc(m);
    if (!asc) std::reverse(k.begin(), k.end());
    return k;
  }
  // Whether x lies past `from` in the scan direction (or equals it when `incl`).
  bool Past(const std::string& x, const std::string& from, bool incl) const {
    // For a descending scan "past" means smaller, so callers can use the same code for both
    // directions.
    return asc ? (x > from || (incl && x == from)) : (x < from || (incl && x == from));
  }
  // Keeps the scan order of Ordered, so the derived expectations need no sorting of their own.
  Keys Filter(const std::function<bool(const std::string&)>& keep) const {
    Keys out;
    for (auto& k : Ordered()) {
      if (keep(k)) out.push_back(k);
    }
    return out;
  }
  Keys StartFrom(const std::string& s, bool incl) const {
    return Filter([&](const std::string& x) { return Past(x, s, incl); });
  }
  // `s` is where the scan starts, so it is the upper bound when descending. Bounds in the wrong
  // order give nothing: ascending from "b" to "a" has no key past one and before the other. With
  // equal bounds the key needs both flags set.
  Keys FromTo(const std::string& s, bool is, const std::string& e, bool ie) const {
    return Filter([&](const std::string& x) {
      return Past(x, s, is) && (asc ? (x < e || (ie && x == e)) : (x > e || (ie && x == e)));
    });
  }
  // Puts up to `n` rows that lie before the start in front of the range. With keys a, b, c, d,
  // ascending from c to d inclusive and n = 1, the reverse walk gives b, a, is cut to b, and the
  // result is b, c, d.
  Keys Leading(const std::string& s, bool is, const std::string& e, bool ie, int64_t n) const {
    // The start key is left out here even when the range excludes it too, so it never turns up as
    // a leading row.
    Keys before = Expect{m, !asc}.StartFrom(s, false);
    if (n < 1) before.clear();
    // Guards the resize, which would otherwise pad a short list with empty keys.
    if (before.size() > static_cast<size_t>(std::max<int64_t>(n, 0))) before.resize(n);
    // The rows were collected walking away from the start and have to be turned back into scan
    // order.
    std::reverse(before.begin(), before.end());
    Keys range = FromTo(s, is, e, ie);
    before.insert(before.end(), range.begin(), range.end());
    return before;
  }
  static Keys Drop(Keys k, uint64_t n) {
    // Skipping more rows than there are gives an empty list; without the min the end iterator
    // would lie past the vector.
    k.erase(k.begin(), k.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(n, k.size())));
    return k;
  }
  Keys Prefix(const std::string& p) const {
    // An empty prefix selects nothing, although `starts_with` would accept every key.
    if (p.empty()) return {};
    return Filter([&](const std::string& x) { return x.starts_with(p); });
  }
  // Shortens the prefix from the right until some key matches. With keys "abd" and "b", "abc"
  // finds nothing and "ab" then yields "abd". If not even the first letter matches, the result is
  // empty.
  Keys Closest(const std::string& p) const {
    for (size_t len = p.size(); len >= 1; --len) {
      Keys k = Prefix(p.substr(0, len));
      if (!k.empty()) return k;
    }
    return {};
  }
};

template <class V>
Keys Got(const RowRange<std::string, V>& r) {
  // Collects keys in the order the rows arrive, so the comparison covers the selection and the
  // order of rows.
  Keys out;
  for (auto& row : r) out.push_back(row.Key());
  return out;
}

// The model's tables as nested tables, with the table name in front of every call as
// Transaction takes it: table i is slot i % 2 of key i of "m", and every third one lies a level
// deeper, in slot 0 of key "sub" of such a table. The slots are made and committed first, so
// that rollbacks keep them; the handles live through every commit and rollback.
class NestedTables {
 public:
  NestedTables(Transaction& t, const std::vector<std::string>& names) : t_(t) {
    t.SynchronizeTables({"m"});
    for (size_t i = 0; i < names.size(); ++i) {
      NestedTableHandle first =
          t.InsertTable("m", static_cast<int>(i), static_cast<uint32_t>(i % 2));
      // With names t0 to t7 this holds for t2 and t5: t5 is slot 0 of "sub" inside the table at
      // slot 1 of key 5.
      if (i % 3 == 2) {
        tables_.emplace(names[i], first.GetTable(std::string("sub"), 0));
        // The outer handle is kept as well, so it lives as long as the inner one taken from it.
        parents_.push_back(std::move(first));
      } else {
        tables_.emplace(names[i], std::move(first));
      }
    }
    // Without this commit a rollback in the first round would undo the slots themselves and not
    // just the rows in them.
    t.Commit();
  }
  void Commit() { t_.Commit(); }
  void Rollback() { t_.Rollback(); }
  template <class K, class V>
  void Insert(const std::string& n, const K& k, const V& v) {
    At(n).Insert(k, v);
  }
  template <class K>
  void RemoveKey(const std::string& n, const K& k) {
    At(n).RemoveKey(k);
  }
// Generates forwarding methods with the transaction's signature: the table name picks the handle
// and the remaining arguments go on unchanged. This lets EveryKind use the same calls for both
// targets.
#define QV_SCAN(Name)                                        \
  template <class K, class V, class... A>                    \
  RowRange<K, V> Name(const std::string& n, A&&... a) {      \
    return At(n).template Name<K, V>(std::forward<A>(a)...); \
  }
  QV_SCAN(SelectForward)
  QV_SCAN(SelectBackward)
  QV_SCAN(SelectForwardStartFrom)
  QV_SCAN(SelectBackwardStartFrom)
  QV_SCAN(SelectForwardFromTo)
  QV_SCAN(SelectBackwardFromTo)
  QV_SCAN(SelectForwardSkip)
  QV_SCAN(SelectBackwardSkip)
  QV_SCAN(SelectForwardSkipFrom)
  QV_SCAN(SelectBackwardSkipFrom)
  QV_SCAN(SelectForwardStartsWith)
  QV_SCAN(SelectBackwardStartsWith)
  QV_SCAN(SelectForwardStartsWithClosestToPrefix)
  QV_SCAN(SelectBackwardStartsWithClosestToPrefix)
#undef QV_SCAN

 private:
  // `at` throws for an unknown name instead of adding an entry to the map.
  NestedTableHandle& At(const std::string& n) { return tables_.at(n); }
  // Commit and Rollback act on this transaction, which must outlive the object.
  Transaction& t_;
  std::vector<NestedTableHandle> parents_;
  std::map<std::string, NestedTableHandle> tables_;
};

// One seeded run over `Target`: the transaction's own tables or NestedTables.
template <class Target>
void EveryKind(uint64_t seed) {
  {
    Rng rng{std::mt19937_64(seed)};
    TestDb db;
    const size_t tableCount = 1 + rng.Below(8);
    std::vector<std::string> names;
    for (size_t i = 0; i < tableCount; ++i) names.push_back("t" + std::to_string(i));
    // Two models per table: what the last commit left, and that plus the writes made since.
    std::vector<Model> committed(tableCount), pending(tableCount);
    Transaction tx = db.Engine().GetTransaction();
    // Declared after `tx`, so the handles are destroyed before the transaction they came from.
    std::optional<NestedTables> nested;
    if constexpr (std::is_same_v<Target, NestedTables>) {
      nested.emplace(tx, names);
    } else {
      tx.SynchronizeTables(names);
    }
    // The branch is chosen at compile time; a plain `if` would not compile, since one of the two
    // returns has the wrong type for Target.
    Target& t = [&]() -> Target& {
      if constexpr (std::is_same_v<Target, NestedTables>) {
        return *nested;
      } else {
        return tx;
      }
    }();
    for (int round = 0; round < 12; ++round) {
      const int ops = static_cast<int>(rng.Below(40));
      for (int i = 0; i < ops; ++i) {
        const size_t ti = rng.Below(tableCount);
        const std::string k = rng.Key();
        // One operation in four is a remove. It may name a key that isn't there, which must leave
        // the table unchanged, as `erase` does in the model.
        if (rng.Below(4) == 0) {
          t.RemoveKey(names[ti], k);
          pending[ti].erase(k);
        } else {
          const int v = static_cast<int>(rng.Below(1000));
          t.Insert(names[ti], k, v);
          pending[ti][k] = v;
        }
      }
      // A quarter of the rounds commit and a quarter roll back. In the rest the writes stay open
      // into the queries and the next round, which is when the two views differ.
      const uint64_t end = rng.Below(4);
      if (end == 0) {
        t.Commit();
        committed = pending;
      } else if (end == 1) {
        t.Rollback();
        pending = committed;
      }
      for (int q = 0; q < 40; ++q) {
        const size_t ti = rng.Below(tableCount);
        const std::string& n = names[ti];
        const bool committedView = rng.Coin();
        const ReadScope scope{committedView};
        // Must match the view chosen in `scope`: committed rows or the transaction's own
        // uncommitted state.
        const Model& m = committedView ? committed[ti] : pending[ti];
        const bool asc = rng.Coin();
        const Expect e{m, asc};
        // The two bounds are drawn independently, so empty and reversed ranges occur as well.
        const std::string s = rng.Bound(), stop = rng.Bound();
        const bool is = rng.Coin(), ie = rng.Coin();
        const uint64_t skip = rng.Below(6);
        // Ranges from -1 to 3, so counts that ask for no leading rows are covered too.
        const int64_t lead = static_cast<int64_t>(rng.Below(5)) - 1;
        const int kind = static_cast<int>(rng.Below(8));
        Keys got, want;
        using S = std::string;
        switch (kind) {
          case 0:
            got = Got(asc ? t.template SelectForward<S, int>(n, scope)
                          : t.template SelectBackward<S, int>(n, scope));
            want = e.Ordered();
            break;
          case 1:
            got = Got(asc ? t.template SelectForwardStartFrom<S, int>(n, s, is, scope)
                          : t.template SelectBackwardStartFrom<S, int>(n, s, is, scope));
            want = e.StartFrom(s, is);
            break;
          case 2:
            got = Got(asc ? t.template SelectForwardFromTo<S, int>(n, s, is, stop, ie, scope)
                          : t.template SelectBackwardFromTo<S, int>(n, s, is, stop, ie, scope));
            want = e.FromTo(s, is, stop, ie);
            break;
          case 3:
            got = Got(asc ? t.template SelectForwardFromTo<S, int>(n, s, is, stop, ie,
                                                                   LeadingRows{lead}, scope)
                          : t.template SelectBackwardFromTo<S, int>(n, s, is, stop, ie,
                                                                    LeadingRows{lead}, scope));
            want = e.Leading(s, is, stop, ie, lead);
            break;
          case 4:
            got = Got(asc ? t.template SelectForwardSkip<S, int>(n, skip, scope)
                          : t.template SelectBackwardSkip<S, int>(n, skip, scope));
            want = Expect::Drop(e.Ordered(), skip);
            break;
          case 5:
            got = Got(asc ? t.template SelectForwardSkipFrom<S, int>(n, s, skip, scope)
                          : t.template SelectBackwardSkipFrom<S, int>(n, s, skip, scope));
            // The start key itself is excluded and doesn't count as skipped: with keys a, b, c,
            // ascending from a with skip 1, the result is c.
            want = Expect::Drop(e.StartFrom(s, false), skip);
            break;
          case 6: {
            // Cuts the bound to one to three letters so that prefixes often match several keys; an
            // empty bound stays an empty prefix.
            const std::string p = s.substr(0, 1 + rng.Below(3));
            got = Got(asc ? t.template SelectForwardStartsWith<S, int>(n, p, scope)
                          : t.template SelectBackwardStartsWith<S, int>(n, p, scope));
            want = e.Prefix(p);
            break;
          }
          case 7:
            got =
                Got(asc ? t.template SelectForwardStartsWithClosestToPrefix<S, int>(n, s, scope)
                        : t.template SelectBackwardStartsWithClosestToPrefix<S, int>(n, s, scope));
            want = e.Closest(s);
            break;
        }
        // A failure leaves EveryKind and so ends this seed's run; the calling test goes on with
        // the next seed.
        ASSERT_EQ(got, want) << "seed " << seed << " round " << round << " kind " << kind
                             << (asc ? " asc" : " desc") << (committedView ? " committed" : "")
                             << " s='" << s << "' stop='" << stop << "' is=" << is << " ie=" << ie
                             << " skip=" << skip << " lead=" << lead;
      }

      // The merge over a random list of names (repeats and a missing name allowed).
      if constexpr (!std::is_same_v<Target, Transaction>) continue;
      for (int q = 0; q < 10; ++q) {
        std::vector<std::string> list;
        // The length runs from 0 to tableCount + 2, so empty lists occur, and a list longer than
        // the number of tables has to repeat a name or include the missing one.
        const size_t len = rng.Below(tableCount + 3);
        for (size_t i = 0; i < len; ++i) {
          list.push_back(rng.Below(10) == 0 ? "missing" : names[rng.Below(tableCount)]);
        }
        const bool committedView = rng.Coin();
        const bool asc = rng.Coin();
        const std::string s = rng.Bound(), stop = rng.Bound();
        const bool is = rng.Coin(), ie = rng.Coin();
        // naive: each distinct table's range, first-key lengths checked, then a stable sort
        std::vector<std::pair<std::string, size_t>> want;
        std::vector<std::string> seen;
        std::optional<size_t> firstLength;
        bool differentSizes = false;
        for (const std::string& name : list) {
          // A repeated name counts once, at its first place in the list.
          if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
          seen.push_back(name);
          if (name == "missing") continue;
          // Turns the name back into its index: "t3" gives 3.
          const size_t ti = static_cast<size_t>(std::stoi(name.substr(1)));
          const Keys r =
              Expect{committedView ? committed[ti] : pending[ti], asc}.FromTo(s, is, stop, ie);
          if (r.empty()) continue;
          // Just the first key of each non-empty range, in scan direction, is compared. Ranges
          // starting with "ab" and "abc" differ (2 against 3), while a shorter key further on in a
          // range doesn't matter.
          if (!firstLength) firstLength = r.front().size();
          if (*firstLength != r.front().size()) differentSizes = true;
          // The second part is the table's rank, its position among the distinct names, which
          // decides the order of equal keys.
          for (const auto& k : r) want.emplace_back(k, seen.size() - 1);
        }
        // The direction reverses the keys but not the ranks: equal keys come in list order for
        // descending merges too.
        std::stable_sort(want.begin(), want.end(), [&](const auto& a, const auto& b) {
          if (a.first != b.first) return asc ? a.first < b.first : a.first > b.first;
          return a.second < b.second;
        });
        auto merged = asc ? tx.Multi_SelectForwardFromTo<std::string, int>(list, s, is, stop, ie,
                                                                           ReadScope{committedView})
                          : tx.Multi_SelectBackwardFromTo<std::string, int>(
                                list, s, is, stop, ie, ReadScope{committedView});
        if (differentSizes) {
          // The error is expected when iteration begins; building the merged range above must not
          // throw.
          EXPECT_EQ(KindOf([&] { (void)merged.begin(); }),
                    eQuarnelExceptions::KEYS_IN_TABLES_HAVE_DIFFERENT_SIZE)
              << "seed " << seed;
          continue;
        }
        std::vector<std::pair<std::string, size_t>> got;
        for (auto& row : merged) {
          const std::string& table = *row.TableName();
          // A table name that was never listed gives `seen.size()`, which no expected row carries,
          // so it shows up as a mismatch.
          const size_t at =
              static_cast<size_t>(std::find(seen.begin(), seen.end(), table) - seen.begin());
          got.emplace_back(row.Key(), at);
        }
        ASSERT_EQ(got, want) << "seed " << seed << " round " << round << (asc ? " asc" : " desc")
                             << " s='" << s << "' stop='" << stop << "'";
      }
    }
  }
}

TEST(ScanModel, EveryKindAgainstMaps) {
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("ScanModel", seed);
    EveryKind<Transaction>(seed);
  }
}

// Covers the single-table scans; the merge part of EveryKind is skipped for this target, as it
// calls the transaction with plain table names.
TEST(ScanModel, EveryKindOfNestedTablesAgainstMaps) {
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("ScanModel.Nested", seed);
    EveryKind<NestedTables>(seed);
  }
}

}  // namespace
}  // namespace quarnel
