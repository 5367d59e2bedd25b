/*
 * Runs claims on table names from real threads against one locker and checks who is granted, who
 * waits and in what order. A session belongs to the thread that asked for it, so each concurrent
 * claim gets a thread of its own, which repeats AddSession until it is true and later calls
 * RemoveSession. The tests poll the locker's counters to learn that one claim is parked before
 * they start the next, which fixes the arrival order. The last two tests replace these scripted
 * steps with seeded random traffic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SchemeInternal/DbUserTables.h"
#include "Transactions/TransactionTablesLocker.h"
#include "support/engine/Seeds.h"
#include "support/engine/WaitFor.h"

namespace quarnel {
namespace {

using qvtest::WaitFor;
using Lock = eTransactionTablesLockTypes;
using Tables = std::vector<std::string>;

constexpr Lock EXCL = Lock::EXCLUSIVE;
constexpr Lock SHARED = Lock::SHARED;

// One transaction's thread: asks until granted (as a transaction's constructor does), holds
// the session until told to release it, then ends it.
class Claimant {
 public:
  // The claim is copied into the thread, but the locker is used by reference and has to outlive
  // this object. RemoveSession takes no session argument, so it must run on the thread that was
  // granted; that is why the thread stays parked here instead of returning.
  Claimant(TransactionTablesLocker& locker, Lock lock, Tables tables)
      : thread_([this, &locker, lock, tables] {
          while (!locker.AddSession(lock, tables)) ++falseAnswers;
          // Set after the loop, so once a test sees it as true, falseAnswers has its final value.
          granted = true;
          std::unique_lock lk(mutex_);
          cv_.wait(lk, [this] { return release_; });
          lk.unlock();
          locker.RemoveSession();
        }) {}
  ~Claimant() { Release(); }
  Claimant(const Claimant&) = delete;
  Claimant& operator=(const Claimant&) = delete;

  // The flag changes under the mutex, so the thread cannot miss it between its check and its
  // sleep. The join means RemoveSession has finished on return, and the counters can be read at
  // once. It also means that a claim still waiting must be let through before this can return. A
  // second call finds nothing to join and does no harm.
  void Release() {
    {
      std::lock_guard lk(mutex_);
      release_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::atomic<bool> granted{false};
  std::atomic<int> falseAnswers{0};

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool release_ = false;
  // Declared last so that it is built last: the thread starts running in the constructor and uses
  // the members above.
  std::thread thread_;
};

bool Waiting(TransactionTablesLocker& locker, int count) {
  // Polls because a claimant's thread reaches the locker in its own time; a single read could come
  // too early.
  return WaitFor([&] { return locker.WaitingSessions() == count; });
}

TEST(TransactionTablesLocker, ASecondClaimWaitsExactlyWhenItConflictsWithTheFirst) {
  struct Case {
    Lock lock1;
    Tables tables1;
    Lock lock2;
    Tables tables2;
    bool conflict;
  };
  // Two claims conflict when at least one is exclusive and some of their names meet. "Users$"
  // meets "Users5" but not "Users/5", "mem_*" does not meet the bare "mem_", and two patterns can
  // meet each other, as "#/x" and "a*" do. One pair of meeting names is enough, whatever else a
  // claim lists.
  const Case cases[] = {
      {SHARED, {"a"}, SHARED, {"a"}, false},
      {SHARED, {"t*"}, SHARED, {"t1"}, false},
      {EXCL, {"t1"}, SHARED, {"t*"}, true},
      {SHARED, {"t*"}, EXCL, {"t1"}, true},
      {EXCL, {"a"}, EXCL, {"b"}, false},
      {EXCL, {"a"}, EXCL, {"a"}, true},
      {EXCL, {"x", "Users$"}, SHARED, {"Users5"}, true},
      {EXCL, {"Users$"}, EXCL, {"Users/5"}, false},
      {EXCL, {"mem_*"}, EXCL, {"mem_"}, false},
      {EXCL, {"#/x"}, EXCL, {"a*"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tables1[0] + " then " + c.tables2[0]);
    TransactionTablesLocker locker;
    Claimant first(locker, c.lock1, c.tables1);
    // The second thread is started only after this grant; otherwise either claim could arrive
    // first.
    ASSERT_TRUE(WaitFor([&] { return first.granted.load(); }));
    Claimant second(locker, c.lock2, c.tables2);
    if (c.conflict) {
      ASSERT_TRUE(Waiting(locker, 1));
      EXPECT_FALSE(second.granted);
      first.Release();
      ASSERT_TRUE(WaitFor([&] { return second.granted.load(); }));
      EXPECT_EQ(second.falseAnswers, 1);  // woken once, granted on the next call
    } else {
      ASSERT_TRUE(WaitFor([&] { return second.granted.load(); }));
      EXPECT_EQ(second.falseAnswers, 0);
      EXPECT_EQ(locker.AcceptedSessions(), 2);
    }
    second.Release();
    first.Release();
    EXPECT_EQ(locker.AcceptedSessions(), 0);
    EXPECT_EQ(locker.WaitingSessions(), 0);
  }
}

TEST(TransactionTablesLocker, WaitingClaimsAreGrantedInArrivalOrderWhoeverWakesFirst) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TransactionTablesLocker locker;
    Claimant x(locker, EXCL, {"a"});
    ASSERT_TRUE(WaitFor([&] { return x.granted.load(); }));
    Claimant y(locker, EXCL, {"a"});
    // Makes sure y is queued before z exists, so the arrival order is certain and only the order
    // of waking is left to chance. The rounds repeat the test to catch different wake orders.
    ASSERT_TRUE(Waiting(locker, 1));
    Claimant z(locker, SHARED, {"a"});
    ASSERT_TRUE(Waiting(locker, 2));

    x.Release();  // wakes both; z may ask again before y does
    ASSERT_TRUE(WaitFor([&] { return y.granted.load(); }));
    // Both counts are awaited together, because z is woken too and needs a moment to ask again and
    // go back to waiting.
    ASSERT_TRUE(
        WaitFor([&] { return locker.WaitingSessions() == 1 && locker.AcceptedSessions() == 1; }));
    EXPECT_FALSE(z.granted);

    y.Release();
    ASSERT_TRUE(WaitFor([&] { return z.granted.load(); }));
  }
}

TEST(TransactionTablesLocker, ASharedClaimWaitsBehindAnEarlierWaitingExclusiveOne) {
  TransactionTablesLocker locker;
  Claimant x(locker, SHARED, {"a"});
  ASSERT_TRUE(WaitFor([&] { return x.granted.load(); }));
  Claimant y(locker, EXCL, {"a"});
  ASSERT_TRUE(Waiting(locker, 1));
  Claimant z(locker, SHARED, {"a"});  // compatible with x, but y came first
  ASSERT_TRUE(Waiting(locker, 2));
  EXPECT_FALSE(z.granted);
  // A claim that conflicts with nobody passes the waiting ones.
  Claimant w(locker, EXCL, {"b"});
  ASSERT_TRUE(WaitFor([&] { return w.granted.load(); }));

  x.Release();
  ASSERT_TRUE(WaitFor([&] { return y.granted.load(); }));
  ASSERT_TRUE(Waiting(locker, 1));
  // z was compatible with x but conflicts with y, so the release of x must not let it in next to
  // y.
  EXPECT_FALSE(z.granted);
  y.Release();
  ASSERT_TRUE(WaitFor([&] { return z.granted.load(); }));
  EXPECT_EQ(w.falseAnswers, 0);
}

TEST(TransactionTablesLocker, DisposeReleasesWaitersAndGrantsEveryLaterClaim) {
  TransactionTablesLocker locker;
  Claimant x(locker, EXCL, {"a"});
  ASSERT_TRUE(WaitFor([&] { return x.granted.load(); }));
  Claimant y(locker, EXCL, {"a"});
  Claimant z(locker, SHARED, {"*"});
  ASSERT_TRUE(Waiting(locker, 2));

  locker.Dispose();
  // Both are granted although they conflict with each other and x has not let go: after Dispose
  // the locker no longer keeps claims apart.
  ASSERT_TRUE(WaitFor([&] { return y.granted.load() && z.granted.load(); }));
  EXPECT_EQ(y.falseAnswers, 1);  // false once, true on the next call
  EXPECT_EQ(z.falseAnswers, 1);
  EXPECT_EQ(locker.AcceptedSessions(), 0);
  EXPECT_EQ(locker.WaitingSessions(), 0);

  Claimant later(locker, EXCL, {"a"});
  ASSERT_TRUE(WaitFor([&] { return later.granted.load(); }));
  EXPECT_EQ(later.falseAnswers, 0);
  EXPECT_EQ(locker.AcceptedSessions(), 0);  // nothing is recorded any more
  locker.Dispose();
  x.Release();  // RemoveSession does nothing
}

TEST(TransactionTablesLocker, ANewClaimOfAThreadReplacesTheGrantedSessionItStillHolds) {
  TransactionTablesLocker locker;
  // The test's own thread asks directly, without a Claimant, so that the same thread can ask a
  // second time while it holds a session.
  ASSERT_TRUE(locker.AddSession(EXCL, Tables{"a", "b"}));
  Claimant w(locker, EXCL, {"b"});
  ASSERT_TRUE(Waiting(locker, 1));

  // Asking again never waits for the thread's own claim; dropping "b" lets w through.
  EXPECT_TRUE(locker.AddSession(EXCL, Tables{"a"}));
  ASSERT_TRUE(WaitFor([&] { return w.granted.load(); }));
  // One session for this thread and one for w: the second claim took the place of the first and
  // was not added to it.
  EXPECT_EQ(locker.AcceptedSessions(), 2);

  locker.RemoveSession();
  EXPECT_EQ(locker.AcceptedSessions(), 1);
  locker.RemoveSession();  // nothing held any more
  EXPECT_EQ(locker.AcceptedSessions(), 1);
}

// ---- many threads: no two conflicting sessions are ever granted at once, nobody hangs

bool Conflicts(Lock l1, const Tables& t1, Lock l2, const Tables& t2) {
  // Restates the locker's rule independently of its bookkeeping; only the name matching is shared
  // with the engine.
  return (l1 == EXCL || l2 == EXCL) && DbUserTables::TableNamesIntersect(t1, t2);
}

TEST(TransactionTablesLocker, ConflictingSessionsAreNeverGrantedTogether) {
  const Tables pool = {"a", "b", "t1", "t2", "t*", "t$", "x/#/y", "x/1/y", "*"};
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  for (uint64_t seed : test::Seeds(1)) {
    test::PrintSeed("locker", seed);
    TransactionTablesLocker locker;
    std::mutex holdersMutex;
    std::map<int, std::pair<Lock, Tables>> holders;
    std::atomic<int> violations{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread draws its own sequence from the seed, so a rerun repeats the claims, though
        // not the way the threads interleave.
        std::mt19937_64 rng(seed + t);
        for (int round = 0; round < kRounds; ++round) {
          const Lock lock = rng() % 3 == 0 ? EXCL : SHARED;
          Tables tables{pool[rng() % pool.size()]};
          if (rng() % 2) tables.push_back(pool[rng() % pool.size()]);
          while (!locker.AddSession(lock, tables)) {
          }
          {
            std::lock_guard lk(holdersMutex);
            // A thread enters the map after its grant and leaves it before RemoveSession, so an
            // entry found here is a session that is still held, and a conflict with it is a real
            // violation.
            for (const auto& [other, claim] : holders) {
              if (Conflicts(lock, tables, claim.first, claim.second)) ++violations;
            }
            holders[t] = {lock, tables};
          }
          std::this_thread::yield();
          {
            std::lock_guard lk(holdersMutex);
            // Has to come before RemoveSession. The other way round, the next thread could be
            // granted first and count this stale entry as a violation.
            holders.erase(t);
          }
          locker.RemoveSession();
        }
        ++finished;
      });
    }
    const bool allFinished = WaitFor([&] { return finished.load() == kThreads; });
    if (!allFinished) locker.Dispose();  // frees a hung thread so that the test can end
    for (auto& th : threads) th.join();
    EXPECT_TRUE(allFinished) << "a waiting thread was never woken";
    EXPECT_EQ(violations, 0);
    EXPECT_EQ(locker.AcceptedSessions(), 0);
    EXPECT_EQ(locker.WaitingSessions(), 0);
  }
}

TEST(TransactionTablesLocker, DisposeAmidTrafficLeavesNoThreadWaiting) {
  for (uint64_t seed : test::Seeds(1)) {
    test::PrintSeed("locker dispose", seed);
    for (int round = 0; round < 10; ++round) {
      TransactionTablesLocker locker;
      std::atomic<int> finished{0};
      std::atomic<int> cycles{0};
      std::vector<std::thread> threads;
      constexpr int kThreads = 6;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          std::mt19937_64 rng(seed + round * 100 + t);
          for (int i = 0; i < 100; ++i) {
            // The two choices always meet, so any exclusive claim conflicts with every other one
            // and threads are often waiting when Dispose comes.
            const Tables tables{rng() % 2 ? "a" : "*"};
            while (!locker.AddSession(rng() % 2 ? EXCL : SHARED, tables)) {
            }
            ++cycles;
            locker.RemoveSession();
          }
          ++finished;
        });
      }
      // Dispose while the threads are busy: after some cycles, at a varying point.
      const int after = static_cast<int>(seed % 50) + round * 20;
      // With seed 7 in round 3 the threshold is 7 + 60 = 67 cycles. The largest possible, 49 + 180
      // = 229, is well below the 600 cycles of all threads, so there is still work left when it is
      // reached.
      WaitFor([&] { return cycles.load() >= after || finished.load() == kThreads; });
      locker.Dispose();
      const bool allFinished = WaitFor([&] { return finished.load() == kThreads; });
      // Joined before the ASSERT, which returns on failure; destroying a thread that is still
      // joinable would end the whole program.
      for (auto& th : threads) th.join();
      ASSERT_TRUE(allFinished);
    }
  }
}

}  // namespace
}  // namespace quarnel
