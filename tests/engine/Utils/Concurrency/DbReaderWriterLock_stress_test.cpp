/*
 * Checks a reader-writer lock with read, write and upgradeable modes, first by tables of misuse on
 * one thread, then by staged meetings of several threads, and last by random load. The staged
 * tests hold threads inside the lock with promises and watch the lock's own counters to learn when
 * others have queued, so the order of events is forced and not left to sleeps. Waits that might
 * never end are bounded by a generous limit where the test can still report the failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Utils/Concurrency/DbReaderWriterLock.h"
#include "support/engine/WaitFor.h"

namespace quarnel {
namespace {

using qvtest::WaitFor;

// The first three enter a mode and the X forms leave it, so a table row can name any step as plain
// data.
enum class Op { R, W, U, XR, XW, XU };

void Apply(DbReaderWriterLock& lock, Op op) {
  switch (op) {
    case Op::R:
      return lock.EnterReadLock();
    case Op::W:
      return lock.EnterWriteLock();
    case Op::U:
      return lock.EnterUpgradeableReadLock();
    case Op::XR:
      return lock.ExitReadLock();
    case Op::XW:
      return lock.ExitWriteLock();
    case Op::XU:
      return lock.ExitUpgradeableReadLock();
  }
}

// Releases what `held` took, in reverse order.
void Release(DbReaderWriterLock& lock, const std::vector<Op>& held) {
  // The order matters for an upgraded holder: {U, W} must leave write mode first, because leaving
  // upgradeable mode while its write is held is an error.
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    Apply(lock, *it == Op::R ? Op::XR : *it == Op::W ? Op::XW : Op::XU);
  }
}

// True when another thread can take the write lock, i.e. nothing is left held.
bool FreeForAnotherWriter(const std::shared_ptr<DbReaderWriterLock>& lock) {
  // The thread is detached and may still be blocked when the wait below gives up, so it shares
  // ownership of both the promise and the lock instead of using references to this frame.
  auto done = std::make_shared<std::promise<void>>();
  auto got = done->get_future();
  std::thread([lock, done] {
    DbReaderWriterLock::WriteGuard g(*lock);
    done->set_value();
  }).detach();
  return got.wait_for(qvtest::kGenerousLimit) == std::future_status::ready;
}

enum class Err { Recursion, NotHeld };

// `held` is entered in order on the test thread, then `op` is the one step that must fail with
// `error`.
struct MisuseCase {
  const char* name;
  std::vector<Op> held;
  Op op;
  Err error;
};

TEST(DbReaderWriterLock, RecursionAndUnheldReleasesAreErrorsThatLeaveTheLockIntact) {
  const MisuseCase cases[] = {
      {"read twice", {Op::R}, Op::R, Err::Recursion},
      {"write while reading", {Op::R}, Op::W, Err::Recursion},
      {"upgradeable while reading", {Op::R}, Op::U, Err::Recursion},
      {"write twice", {Op::W}, Op::W, Err::Recursion},
      {"read while writing", {Op::W}, Op::R, Err::Recursion},
      {"upgradeable while writing", {Op::W}, Op::U, Err::Recursion},
      {"upgradeable twice", {Op::U}, Op::U, Err::Recursion},
      {"write twice after upgrade", {Op::U, Op::W}, Op::W, Err::Recursion},
      {"read while writing after upgrade", {Op::U, Op::W}, Op::R, Err::Recursion},
      {"read twice while upgradeable", {Op::U, Op::R}, Op::R, Err::Recursion},
      {"write while upgradeable and reading", {Op::U, Op::R}, Op::W, Err::Recursion},
      {"release read not held", {}, Op::XR, Err::NotHeld},
      {"release write not held", {}, Op::XW, Err::NotHeld},
      {"release upgradeable not held", {}, Op::XU, Err::NotHeld},
      {"release read while writing", {Op::W}, Op::XR, Err::NotHeld},
      {"release write while reading", {Op::R}, Op::XW, Err::NotHeld},
      {"release upgradeable before its write", {Op::U, Op::W}, Op::XU, Err::NotHeld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lock = std::make_shared<DbReaderWriterLock>();
    for (Op op : c.held) Apply(*lock, op);
    // Entering a mode that the thread may not add gives one exception type, leaving a mode it does
    // not hold gives another.
    if (c.error == Err::Recursion) {
      EXPECT_THROW(Apply(*lock, c.op), LockRecursionException);
    } else {
      EXPECT_THROW(Apply(*lock, c.op), SynchronizationLockException);
    }
    // The failed step must not have changed anything: if it had dropped a mode, one of these exits
    // would throw.
    Release(*lock, c.held);
    EXPECT_FALSE(lock->IsReadLockHeld() || lock->IsWriteLockHeld() ||
                 lock->IsUpgradeableReadLockHeld());
    // The checks above ask about this thread only. A writer on another thread also finds a hold
    // that was left behind without an owner.
    ASSERT_TRUE(FreeForAnotherWriter(lock));
  }
}

TEST(DbReaderWriterLock, UpgradeableHolderMayReadWriteAndDowngradeOnItsOwnThread) {
  DbReaderWriterLock lock;
  {
    DbReaderWriterLock::UpgradeableGuard u(lock);
    {
      DbReaderWriterLock::WriteGuard w(lock);
      EXPECT_TRUE(lock.IsWriteLockHeld());
    }
    { DbReaderWriterLock::WriteGuard w(lock); }  // write mode can be taken again after leaving
    // Entered by hand and not by a guard, so that the read outlives the block: `u` leaves
    // upgradeable mode at the brace and the read stays.
    lock.EnterReadLock();
  }
  // Downgraded: still a reader after leaving upgradeable mode.
  EXPECT_TRUE(lock.IsReadLockHeld());
  EXPECT_FALSE(lock.IsUpgradeableReadLockHeld());
  EXPECT_EQ(lock.CurrentReadCount(), 1);
  lock.ExitReadLock();
  EXPECT_EQ(lock.CurrentReadCount(), 0);
}

// Unwinding destroys `g` on the way out, and that is the only thing that releases the lock here.
template <typename Guard>
void ThrowInside(DbReaderWriterLock& lock) {
  Guard g(lock);
  throw std::runtime_error("failure inside the guarded block");
}

TEST(DbReaderWriterLock, GuardsReleaseWhenAnErrorPasses) {
  using Thrower = void (*)(DbReaderWriterLock&);
  // Plain function pointers let the three guard types share one table although each is a separate
  // template instance.
  const std::pair<const char*, Thrower> cases[] = {
      {"read", &ThrowInside<DbReaderWriterLock::ReadGuard>},
      {"write", &ThrowInside<DbReaderWriterLock::WriteGuard>},
      {"upgradeable", &ThrowInside<DbReaderWriterLock::UpgradeableGuard>},
  };
  for (const auto& [name, thrower] : cases) {
    SCOPED_TRACE(name);
    auto lock = std::make_shared<DbReaderWriterLock>();
    EXPECT_THROW(thrower(*lock), std::runtime_error);
    // Has to be another thread, since a leftover hold on this one would show up as a recursion
    // error and not as a blocked lock.
    EXPECT_TRUE(FreeForAnotherWriter(lock));
  }
}

TEST(DbReaderWriterLock, ReadersShareAndWriterPreferenceKeepsNewReadersOut) {
  DbReaderWriterLock lock;
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto record = [&](const char* what) {
    std::lock_guard g(orderMutex);
    order.emplace_back(what);
  };

  std::promise<void> releaseFirstReader;
  std::thread firstReader([&, release = releaseFirstReader.get_future()]() mutable {
    DbReaderWriterLock::ReadGuard g(lock);
    record("reader1 in");
    release.wait();
    record("reader1 out");
  });
  // The first reader must be inside before the others start, or the writer could get in ahead of
  // it.
  ASSERT_TRUE(WaitFor([&] { return lock.CurrentReadCount() == 1; }));

  // A second reader shares the lock with the first.
  std::thread([&] {
    DbReaderWriterLock::ReadGuard g(lock);
    // An exact count is possible because the first reader is parked on its promise and no other
    // thread has started yet.
    EXPECT_EQ(lock.CurrentReadCount(), 2);
  }).join();

  std::thread writer([&] {
    DbReaderWriterLock::WriteGuard g(lock);
    record("writer in");
    EXPECT_EQ(lock.CurrentReadCount(), 0);
    record("writer out");
  });
  // Only a writer that is already queued can hold back newcomers, so the late threads start after
  // this point.
  ASSERT_TRUE(WaitFor([&] { return lock.WaitingWriteCount() == 1; }));

  std::thread lateReader([&] {
    DbReaderWriterLock::ReadGuard g(lock);
    record("reader2 in");
  });
  std::thread lateUpgrader([&] {
    DbReaderWriterLock::UpgradeableGuard g(lock);
    record("upgrader in");
  });
  // Both latecomers are queued although only a reader is inside, which shows that the waiting
  // writer blocks them.
  ASSERT_TRUE(
      WaitFor([&] { return lock.WaitingReadCount() == 1 && lock.WaitingUpgradeCount() == 1; }));

  releaseFirstReader.set_value();
  firstReader.join();
  writer.join();
  lateReader.join();
  lateUpgrader.join();

  // Two events each from the first reader and the writer, one from each latecomer. The last two
  // may come in either order, so their positions are not checked.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], "reader1 in");
  EXPECT_EQ(order[1], "reader1 out");
  EXPECT_EQ(order[2], "writer in");
  EXPECT_EQ(order[3], "writer out");  // the waiting readers come only after the writer
}

TEST(DbReaderWriterLock, UpgradeWaitsForReadersWhileKeepingNewcomersOut) {
  DbReaderWriterLock lock;
  std::promise<void> releaseR1, releaseR2;
  // Takes the future by value so that each thread owns its own signal and the two readers can be
  // let go one at a time.
  auto holdRead = [&lock](std::future<void> release) {
    DbReaderWriterLock::ReadGuard g(lock);
    release.wait();
  };
  std::thread r1(holdRead, releaseR1.get_future());
  std::thread r2(holdRead, releaseR2.get_future());
  ASSERT_TRUE(WaitFor([&] { return lock.CurrentReadCount() == 2; }));

  std::atomic<bool> upgraded{false};
  std::promise<void> finishUpgrade;
  std::thread upgrader([&, finish = finishUpgrade.get_future()]() mutable {
    DbReaderWriterLock::UpgradeableGuard u(lock);  // granted beside the readers
    {
      DbReaderWriterLock::WriteGuard w(lock);
      upgraded = true;
      EXPECT_EQ(lock.CurrentReadCount(), 0);
      finish.wait();
    }
    lock.EnterReadLock();  // granted at once while still upgradeable
    lock.ExitReadLock();
  });
  // An upgrade in progress counts as a waiting writer, although its thread already holds
  // upgradeable mode.
  ASSERT_TRUE(WaitFor([&] { return lock.WaitingWriteCount() == 1; }));

  // While the upgrade waits: a second upgrader and a new reader queue up.
  std::atomic<int> latecomersIn{0};
  // Kept out twice over: one upgradeable holder is the limit, and the upgrade is waiting as well.
  std::thread lateUpgrader([&] {
    DbReaderWriterLock::UpgradeableGuard u(lock);
    EXPECT_TRUE(upgraded.load());
    ++latecomersIn;
  });
  std::thread lateReader([&] {
    DbReaderWriterLock::ReadGuard g(lock);
    EXPECT_TRUE(upgraded.load());
    ++latecomersIn;
  });
  ASSERT_TRUE(
      WaitFor([&] { return lock.WaitingUpgradeCount() == 1 && lock.WaitingReadCount() == 1; }));

  releaseR1.set_value();
  r1.join();
  // The join proves that the first reader has left, so the count falls from 2 to 1, which is not
  // yet enough for the upgrade.
  EXPECT_FALSE(upgraded.load());  // one reader is still inside
  EXPECT_EQ(lock.CurrentReadCount(), 1);

  releaseR2.set_value();
  r2.join();
  ASSERT_TRUE(WaitFor([&] { return upgraded.load(); }));
  // The upgrader sits in write mode until `finishUpgrade` is set, so neither latecomer can have
  // got in yet.
  EXPECT_EQ(latecomersIn.load(), 0);
  finishUpgrade.set_value();
  upgrader.join();
  lateUpgrader.join();
  lateReader.join();
  EXPECT_EQ(latecomersIn.load(), 2);
}

TEST(DbReaderWriterLock, UpgradeableHolderReadsAtOnceWhileAWriterWaitsForIt) {
  DbReaderWriterLock lock;
  std::promise<void> holderIn, writerWaits, readGranted;
  std::atomic<bool> writerIn{false};
  std::thread holder([&, waits = writerWaits.get_future()]() mutable {
    DbReaderWriterLock::UpgradeableGuard u(lock);
    holderIn.set_value();
    waits.wait();
    // The writer waits for this thread to leave upgradeable mode, so queuing here would leave the
    // two waiting for each other.
    DbReaderWriterLock::ReadGuard r(lock);  // must not queue behind the writer
    // Still holding upgradeable mode at this point, which excludes the writer even though it came
    // first.
    EXPECT_FALSE(writerIn.load());
    readGranted.set_value();
  });
  holderIn.get_future().wait();
  std::thread writer([&] {
    DbReaderWriterLock::WriteGuard w(lock);
    writerIn = true;
  });
  // The holder may ask for its read only after the writer is queued; otherwise the read would be
  // granted with no one to queue behind.
  ASSERT_TRUE(WaitFor([&] { return lock.WaitingWriteCount() == 1; }));
  writerWaits.set_value();
  if (readGranted.get_future().wait_for(qvtest::kGenerousLimit) != std::future_status::ready) {
    std::fprintf(stderr, "the upgradeable holder's read queued behind the writer: deadlock\n");
    // Joining would never return if the two threads are stuck, so the process ends here with a
    // message.
    std::abort();
  }
  holder.join();
  writer.join();
  EXPECT_TRUE(writerIn.load());
}

// Random modes from many threads against counters of who is inside; `shared` is a plain
// variable written under write mode only, so ThreadSanitizer sees any gap in the exclusion.
TEST(DbReaderWriterLock, RandomModesFromManyThreadsKeepExclusion) {
  // A new seed on each run varies the mix; it is printed and put in the trace so that a failing
  // run's choices can be repeated, though not its thread timing.
  const unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;

  DbReaderWriterLock lock;
  std::atomic<int> readersIn{0}, writersIn{0}, upgradersIn{0};
  std::atomic<int> violations{0};
  long shared = 0;
  std::atomic<long> expectedWrites{0};

  auto worker = [&](unsigned threadSeed) {
    std::mt19937 rng(threadSeed);
    for (int i = 0; i < kRounds; ++i) {
      // Half of the rounds read, a quarter write and a quarter enter upgradeable mode, of which
      // about half go on to write.
      switch (rng() % 4) {
        case 0:
        case 1: {
          DbReaderWriterLock::ReadGuard g(lock);
          ++readersIn;
          // An upgradeable holder may be inside beside readers, so only writers count as a
          // violation here.
          if (writersIn != 0) ++violations;
          // Volatile keeps the compiler from dropping a read whose value is not used.
          volatile long seen = shared;
          (void)seen;
          // The counters go down before the guard is destroyed. The other way round, a writer let
          // in at once could still see this reader and report a false violation.
          --readersIn;
          break;
        }
        case 2: {
          DbReaderWriterLock::WriteGuard g(lock);
          // A plain writer must be entirely alone, so all three counters are tested.
          if (++writersIn != 1 || readersIn != 0 || upgradersIn != 0) ++violations;
          ++shared;
          ++expectedWrites;
          --writersIn;
          break;
        }
        default: {
          DbReaderWriterLock::UpgradeableGuard u(lock);
          // Readers are not tested, because they may share the lock with an upgradeable holder.
          if (++upgradersIn != 1 || writersIn != 0) ++violations;
          volatile long seen = shared;
          (void)seen;
          if (rng() % 2) {
            DbReaderWriterLock::WriteGuard w(lock);
            // The thread's own entry in `upgradersIn` is still 1 here, so only writers and readers
            // are tested; the readers must have drained.
            if (++writersIn != 1 || readersIn != 0) ++violations;
            ++shared;
            ++expectedWrites;
            --writersIn;
          } else {
            DbReaderWriterLock::ReadGuard r(lock);
          }
          --upgradersIn;
          break;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, seed + t);
  for (auto& t : threads) t.join();

  EXPECT_EQ(violations.load(), 0);
  // `shared` is not atomic, so two writers inside together could lose an increment and leave it
  // below the atomic count.
  EXPECT_EQ(shared, expectedWrites.load());
  EXPECT_EQ(lock.CurrentReadCount(), 0);
  EXPECT_EQ(lock.WaitingWriteCount(), 0);
}

}  // namespace
}  // namespace quarnel
