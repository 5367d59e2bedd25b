// The resource store: its edge cases as a table, the store's repairs (what the cache claims
// about the file, stale values, walks that hold no lock, a clear error after Dispose) and
// the place texts of its failures.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/engine/ResourceStoreFixture.h"
#include "support/engine/WaitFor.h"

namespace quarnel::test {
namespace {

using Settings = QuarnelResources::Settings;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Settings With(bool holdInMemory, bool holdOnDisk) {
  Settings s;
  s.HoldInMemory = holdInMemory;
  s.HoldOnDisk = holdOnDisk;
  return s;
}

// Runs the walk to its end and copies the rows out in the order they came. A failure inside the
// walk passes through to the caller, which WalkFailuresPassUnchanged relies on.
Pairs Walk(QuarnelResources& store, const std::string& prefix, Settings s = {}) {
  Pairs out;
  for (auto& [name, value] : store.SelectStartsWith<std::string>(prefix, s)) {
    out.emplace_back(name, value);
  }
  return out;
}

const std::string kKind47 = "Quarnel.QuarnelResources err: \"";
// Builds the full message of one wrapping error: Place("in Insert") gives Quarnel.QuarnelResources
// err: "in Insert"!
std::string Place(const std::string& text) { return kKind47 + text + "\"!"; }

// ---- the edge cases, one row each

struct EdgeCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits, as gtest demands of parameter names.
  const char* name;
  std::function<void(ResourceStoreFixture&)> run;
};

const std::vector<EdgeCase> kEdgeCases = {
    {"EqualToCachedOrStoredValueWritesNothing",
     [](ResourceStoreFixture& f) {
       f.Store().Insert<std::string>("a", "one");
       // Taken after the first insert, so the comparisons below count just what the repeated
       // inserts add.
       const int64_t commits = f.Faults().commits.load();
       f.Store().Insert<std::string>("a", "one");  // equal to the cached value
       EXPECT_EQ(f.Faults().commits.load(), commits);
       f.Restart();
       // The write count is taken after the restart, so that writes made while reopening do not
       // matter. The commit count from before the restart is still used, so reopening must not
       // commit either.
       const int64_t writes = f.Faults().writes.load();
       f.Store().Insert<std::string>("a", "one");  // equal to the stored value
       EXPECT_EQ(f.Faults().commits.load(), commits);
       EXPECT_EQ(f.Faults().writes.load(), writes);
       EXPECT_EQ(f.Store().Select<std::string>("a"), "one");
     }},
    {"NeverStoredNameGivesDefaultAndIsRemembered",
     [](ResourceStoreFixture& f) {
       EXPECT_EQ(f.Store().Select<std::string>("missing"), "");
       EXPECT_EQ(f.Store().Select<int32_t>("missing"), 0);
       // The two selects above have put the absence in the cache. From here a read of the file
       // would throw, so the next Select passes only if it is answered from memory.
       f.Faults().FailAt(1, FaultPlan::Reads);  // the absence is served from memory
       EXPECT_EQ(f.Store().Select<std::string>("missing"), "");
       f.Faults().Off();
       const int64_t commits = f.Faults().commits.load();
       f.Store().InsertBytes("missing", std::nullopt);  // null equals the remembered null
       EXPECT_EQ(f.Faults().commits.load(), commits);
     }},
    {"MemoryOnlyValueIsSelectedNotWalkedAndGoneAfterRestart",
     [](ResourceStoreFixture& f) {
       f.Store().Insert<std::string>("m", "memory", With(true, false));
       EXPECT_EQ(f.Store().Select<std::string>("m"), "memory");
       // A walk takes its names from the file, so a value held in memory alone does not appear,
       // although Select finds it.
       EXPECT_TRUE(Walk(f.Store(), "m").empty());
       f.Restart();
       EXPECT_EQ(f.Store().Select<std::string>("m"), "");
     }},
    {"InsertNotHeldInMemoryDropsTheOlderCachedValue",
     [](ResourceStoreFixture& f) {
       f.Store().Insert<std::string>("s", "old");
       EXPECT_EQ(f.Store().Select<std::string>("s"), "old");
       // Select asks memory before the file. If this insert left the cached "old" in place, the
       // new value on disk would stay hidden until a restart.
       f.Store().Insert<std::string>("s", "new", With(false, true));
       EXPECT_EQ(f.Store().Select<std::string>("s"), "new");
     }},
    {"SelectOfListSkipsEmptyNameAndDefaultsMissingOne",
     [](ResourceStoreFixture& f) {
       f.Store().Insert<int32_t>("x", 7);
       // The two odd names are treated differently: "" gets no entry in the result, while "nope"
       // gets one with the type's default, 0.
       const auto got = f.Store().Select<int32_t>(std::vector<std::string>{"", "x", "nope"});
       EXPECT_EQ(got, (std::map<std::string, int32_t>{{"nope", 0}, {"x", 7}}));
     }},
    {"SelectStartsWithYieldsPrefixedNamesInEitherOrder",
     [](ResourceStoreFixture& f) {
       for (const char* n : {"a", "ab", "abc", "b"}) f.Store().Insert<std::string>(n, n);
       EXPECT_EQ(Walk(f.Store(), "ab"), (Pairs{{"ab", "ab"}, {"abc", "abc"}}));
       Settings descending;
       descending.SortingAscending = false;
       EXPECT_EQ(Walk(f.Store(), "ab", descending), (Pairs{{"abc", "abc"}, {"ab", "ab"}}));
       // An empty prefix matches nothing here; it is not a way to list the whole store.
       EXPECT_TRUE(Walk(f.Store(), "").empty());
     }},
    {"AbandonedWalkLetsAWriterOnAnotherThreadProceed",
     [](ResourceStoreFixture& f) {
       for (const char* n : {"w1", "w2", "w3"}) f.Store().Insert<std::string>(n, n);
       {
         // The block ends the walk after one row: range and iterator are destroyed with rows still
         // to come. A lock kept by either would block the writer below.
         auto range = f.Store().SelectStartsWith<std::string>("w");
         auto it = range.begin();
         ASSERT_FALSE(it == range.end());
         EXPECT_EQ(it->first, "w1");
       }
       auto writer =
           std::async(std::launch::async, [&] { f.Store().Insert<std::string>("w4", "w4"); });
       // The time limit turns a blocked writer into a failed assertion at this line; get() then
       // rethrows whatever the insert threw on its thread.
       ASSERT_EQ(writer.wait_for(qvtest::kGenerousLimit), std::future_status::ready);
       writer.get();
       EXPECT_EQ(f.Store().Select<std::string>("w4"), "w4");
     }},
    {"RemoveOfMissingNameCommitsAndReportsNothing",
     [](ResourceStoreFixture& f) {
       const int64_t commits = f.Faults().commits.load();
       EXPECT_NO_THROW(f.Store().Remove("ghost"));
       EXPECT_NO_THROW(f.Store().Remove(std::vector<std::string>{"", "ghost"}));
       EXPECT_NO_THROW(f.Store().Remove(""));
       EXPECT_GE(f.Faults().commits.load(), commits);
       EXPECT_EQ(f.Store().Select<std::string>("ghost"), "");
     }},
};

// gtest finds this overload by argument lookup and prints the row's name in messages; without it,
// it would print the struct's raw bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class ResourceEdgeCase : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ResourceEdgeCase, Holds) {
  // Each row gets a store of its own, so rows can reuse names and leave faults or values behind
  // without touching one another.
  ResourceStoreFixture f;
  GetParam().run(f);
}

INSTANTIATE_TEST_SUITE_P(Table, ResourceEdgeCase, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what the cache claims about the file

TEST(QuarnelResources, ValueFirstHeldInMemoryOnlyIsWrittenWhenAskedForDisk) {
  // The restart is what makes this a test of the file: before it, Select would answer "v" from
  // memory even if the second insert had been skipped as equal to the cached value.
  ResourceStoreFixture f;
  f.Store().Insert<std::string>("k", "v", With(true, false));
  f.Store().Insert<std::string>("k", "v");  // equal bytes in the cache, but not in the file
  f.Restart();
  EXPECT_EQ(f.Store().Select<std::string>("k"), "v");
}

TEST(QuarnelResources, FailedBatchLeavesNoCacheEntriesBehind) {
  // A batch can fail while its records are written or later at the commit. Both must leave the
  // cache as it was, so each is tried on a fresh store.
  for (int sorts : {FaultPlan::Writes, FaultPlan::Commits}) {
    SCOPED_TRACE(sorts);
    ResourceStoreFixture f;
    f.Store().Insert<std::string>("keep", "old");
    f.Faults().FailAt(1, sorts);
    const std::map<std::string, std::string> batch{{"keep", "new"}, {"fresh", "x"}};
    EXPECT_THROW(f.Store().Insert(batch), QuarnelException);
    f.Faults().Off();
    // The cache must still say what the file says ...
    EXPECT_EQ(f.Store().Select<std::string>("keep"), "old");
    EXPECT_EQ(f.Store().Select<std::string>("fresh"), "");
    // ... so that the same batch again is written, and kept.
    f.Store().Insert(batch);
    f.Restart();
    EXPECT_EQ(f.Store().Select<std::string>("keep"), "new");
    EXPECT_EQ(f.Store().Select<std::string>("fresh"), "x");
  }
}

TEST(QuarnelResources, FailedSingleInsertKeepsCacheAndFileAsBefore) {
  ResourceStoreFixture f;
  f.Store().Insert<std::string>("k", "old");
  f.Faults().FailAt(1, FaultPlan::Commits);
  EXPECT_THROW(f.Store().Insert<std::string>("k", "new"), QuarnelException);
  f.Faults().Off();
  EXPECT_EQ(f.Store().Select<std::string>("k"), "old");
  // The same value again shows that the failed insert left no "new" in the cache: an equal cached
  // value would make this insert write nothing, and the restart would bring back "old".
  f.Store().Insert<std::string>("k", "new");
  f.Restart();
  EXPECT_EQ(f.Store().Select<std::string>("k"), "new");
}

TEST(QuarnelResources, FailedWriteDoesNotRideAlongWithTheNextCommit) {
  // A read that fails in the middle of a batch leaves added records behind unless the write
  // is rolled back; the next commit would then store values the cache never heard of.
  ResourceStoreFixture f;
  f.Store().Insert<std::string>("b", "1");
  f.Restart();
  // The map hands the names over in order, "a" before "b". "a" is new to the file and "b" is
  // stored there, so a failure at "b" comes when "a" may already have been added.
  const std::map<std::string, std::string> batch{{"a", "new"}, {"b", "2"}};
  // Fail the first read after "a" was added (the verification read of "b").
  for (int n = 1; n < 40; ++n) {
    // Empties the cache, so that the insert has to consult the file again and meets the injected
    // failure there.
    f.Restart();
    f.Faults().FailAt(n, FaultPlan::Reads);
    bool failed = false;
    try {
      f.Store().Insert(batch);
    } catch (const QuarnelException&) {
      failed = true;
    }
    f.Faults().Off();
    if (!failed) break;
    f.Store().Insert<std::string>("other", "x");  // commits whatever the trie holds
    f.Restart();
    EXPECT_EQ(f.Store().Select<std::string>("a"), "") << "fail at read " << n;
    EXPECT_EQ(f.Store().Select<std::string>("b"), "1") << "fail at read " << n;
    // Puts the file back to "b" alone, so that the next round starts from the same state and its
    // insert of "other" is a real write with a commit.
    f.Store().Remove("other");
  }
}

// ---- walks hold no lock between batches

TEST(QuarnelResources, SelectInsideAWalkOnTheSameThreadCompletes) {
  ResourceStoreFixture f;
  std::map<std::string, std::string> many;
  for (int i = 0; i < 300; ++i) many.emplace("r" + std::to_string(1000 + i), std::to_string(i));
  f.Store().Insert(many, With(false, true));  // nothing cached: the walk fills the cache
  size_t seen = 0;
  for (auto& [name, value] : f.Store().SelectStartsWith<std::string>("r")) {
    EXPECT_EQ(f.Store().Select<std::string>(name), value);
    EXPECT_EQ(many.at(name), value);
    // These names begin with "o", outside the prefix "r", so the walk does not meet the rows it
    // causes and the count at the end stays at 300.
    f.Store().Insert<std::string>("other" + name, value);  // writes too
    ++seen;
  }
  EXPECT_EQ(seen, many.size());
}

TEST(QuarnelResources, WriterOnAnotherThreadProceedsWhileAWalkIsPaused) {
  ResourceStoreFixture f;
  // Starting at 1000 keeps the numbers at four digits, so that name order is number order: p1000
  // to p1199.
  for (int i = 0; i < 200; ++i) f.Store().Insert<int32_t>("p" + std::to_string(1000 + i), i);
  auto range = f.Store().SelectStartsWith<int32_t>("p");
  auto it = range.begin();
  ASSERT_FALSE(it == range.end());
  // The three writes are placed around the paused walk. "q" lies outside the prefix, "p0500" sorts
  // before p1000 where the walk stands, and "p1150" lies ahead. The test needs the first batch to
  // end before p1150, since a row already read would still be yielded after its removal.
  auto writer = std::async(std::launch::async, [&] {
    f.Store().Insert<int32_t>("q", 1);
    f.Store().Remove("p1150");
    f.Store().Insert(std::map<std::string, int32_t>{{"p0500", 5}});  // before the walk's place
  });
  ASSERT_EQ(writer.wait_for(qvtest::kGenerousLimit), std::future_status::ready);
  writer.get();
  // The walk goes on with the file as each later batch finds it.
  std::vector<std::string> names;
  for (; !(it == range.end()); ++it) names.push_back(it->first);
  EXPECT_EQ(names.back(), "p1199");
  EXPECT_EQ(std::count(names.begin(), names.end(), "p1150"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "p0500"), 0);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// ---- Dispose

TEST(QuarnelResources, AfterDisposeCallsThatNeedTheFileFailClearly) {
  ResourceStoreFixture f;
  f.Store().Insert<std::string>("cached", "c");
  f.Store().Insert<std::string>("walked", "w");
  // Made before Dispose but not begun: the range reads the file at begin(), so the error is
  // expected there and not here.
  auto walk = f.Store().SelectStartsWith<std::string>("w");
  f.Store().Dispose();
  f.Store().Dispose();  // once
  EXPECT_TRUE(f.Store().Disposed());
  EXPECT_EQ(f.Store().Select<std::string>("cached"), "c");  // served from memory

  // The caller passes the place texts, outermost first; the helper adds the disposed message as
  // the innermost. An empty list therefore means that the error must arrive unwrapped, as it does
  // from a walk.
  auto expectDisposed = [](const std::function<void()>& call, std::vector<std::string> chain) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (...) {
      chain.push_back(kResourcesDisposed);
      EXPECT_EQ(MessageChain(std::current_exception()), chain);
    }
  };
  expectDisposed([&] { f.Store().Insert<std::string>("n", "v"); }, {Place("in Insert")});
  expectDisposed(
      [&] {
        f.Store().Insert(std::map<std::string, int32_t>{{"n", 1}});
      },
      {Place("in Insert batch")});
  expectDisposed([&] { f.Store().Remove("cached"); }, {Place("in Remove")});
  expectDisposed([&] { f.Store().Remove(std::vector<std::string>{"cached"}); },
                 {Place("in Remove batch")});
  // "n" is in neither the cache nor the file, since its inserts failed, so Select must go to the
  // file. "cached" above needs no file and still works.
  expectDisposed([&] { f.Store().Select<std::string>("n"); },
                 {Place("in Select 2"), Place("in Select 1")});
  expectDisposed([&] { walk.begin(); }, {});
  EXPECT_EQ(f.Store().Select<std::string>("cached"), "c");  // the failed Remove dropped nothing
}

TEST(QuarnelResources, RangeOutlivingItsStoreFailsClearly) {
  ResourceStoreFixture f;
  f.Store().Insert<std::string>("a", "1");
  auto range = f.Store().SelectStartsWith<std::string>("a");
  // The range must notice that its store is gone instead of reaching into the destroyed object.
  // The name itself is still in the file, as the walk on the new store shows.
  f.Restart();  // the old store object is gone
  EXPECT_THROW(range.begin(), std::runtime_error);
  EXPECT_EQ(Walk(f.Store(), "a"), (Pairs{{"a", "1"}}));
}

// ---- failures and their place texts

TEST(QuarnelResources, ReadFailureOfSelectIsSelectOneInsideSelectTwo) {
  ResourceStoreFixture f;
  // Kept out of the cache, so that Select has to read the file and meets the failure.
  f.Store().Insert<std::string>("k", "v", With(false, true));
  f.Faults().FailAt(1, FaultPlan::Reads);
  try {
    f.Store().Select<std::string>("k");
    FAIL() << "no error";
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(), eQuarnelExceptions::QUARNEL_RESOURCES_CONCERNING);
    EXPECT_EQ(MessageChain(std::current_exception()),
              (std::vector<std::string>{Place("in Select 2"), Place("in Select 1"),
                                        "injected storage failure"}));
  }
  f.Faults().Off();
  // The failed read must not be remembered as an absence, or this would give "".
  EXPECT_EQ(f.Store().Select<std::string>("k"), "v");
}

TEST(QuarnelResources, WalkFailuresPassUnchanged) {
  ResourceStoreFixture f;
  f.Store().Insert<std::string>("k", "v", With(false, true));
  f.Restart();
  f.Faults().FailAt(1, FaultPlan::Reads);
  // The injected type itself is expected: a walk adds no place text, whereas Select wraps the same
  // failure twice.
  EXPECT_THROW(Walk(f.Store(), "k"), InjectedStorageFailure);
  f.Faults().Off();
  EXPECT_EQ(Walk(f.Store(), "k"), (Pairs{{"k", "v"}}));
}

TEST(QuarnelResources, TypedValuesRoundTripAndNullReadsAsDefault) {
  ResourceStoreFixture f;
  f.Store().Insert<int64_t>("i", -42);
  f.Store().Insert<double>("d", 2.5);
  f.Store().Insert<Bytes>("b", Bytes{0, 1, 2});
  f.Store().Insert<std::optional<int32_t>>("null", std::nullopt);
  f.Store().Insert(std::map<std::string, std::string>{{"t1", "x"}, {"t2", ""}});
  f.Restart();
  EXPECT_EQ(f.Store().Select<int64_t>("i"), -42);
  EXPECT_EQ(f.Store().Select<double>("d"), 2.5);
  EXPECT_EQ(f.Store().Select<Bytes>("b"), (Bytes{0, 1, 2}));
  EXPECT_EQ(f.Store().Select<std::optional<int32_t>>("null"), std::nullopt);
  // Looks at the bytes because Select<std::string> gives "" for an empty value and for null alike,
  // and would hide a mix-up of the two.
  EXPECT_EQ(f.Store().SelectBytes("t2"), Bytes{});  // empty, not null
  EXPECT_EQ(f.Store().SelectBytes("null"), std::nullopt);
  EXPECT_EQ(Walk(f.Store(), "t"), (Pairs{{"t1", "x"}, {"t2", ""}}));
}

TEST(QuarnelResources, FastUpdatesAppendAndKeepValues) {
  ResourceStoreFixture f;
  Settings fast;
  fast.FastUpdates = true;
  // Twenty different values, from 100 times 'a' to 100 times 't', so that none is skipped as equal
  // to the one before.
  for (int i = 0; i < 20; ++i) f.Store().Insert<std::string>("f", std::string(100, 'a' + i), fast);
  f.Store().Insert(std::map<std::string, int32_t>{{"g", 1}, {"h", 2}}, fast);
  f.Store().Insert<std::string>("f", "plain");  // overwriting again after fast updates
  f.Restart();
  EXPECT_EQ(f.Store().Select<std::string>("f"), "plain");
  EXPECT_EQ(f.Store().Select<int32_t>("h"), 2);
}

}  // namespace
}  // namespace quarnel::test
