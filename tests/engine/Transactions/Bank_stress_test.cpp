// The bank: six account tables, twelve threads moving amounts between two random tables in
// random order, in three modes of reservation (SynchronizeTables first; NotifyAhead off, where
// deadlock victims retry; NotifyAhead on, where the refused second table rolls the first change
// back and the transfer retries with SynchronizeTables). Writers hold SHARED locker sessions on
// their two tables; an auditor's EXCLUSIVE session on "acct_*" must see the exact total every
// time, and so must a reopened engine. Seeded and bounded by iterations (QV_SEED replays).
//
// A watchdog fails the run when no thread made progress for a long time (a hang, not a speed
// limit): it prints the reservations, waits and wait-for chains and the seed, then stops the
// engine so the hung threads come back. A planted lost wake-up shows that it fires.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Transactions/TransactionTablesLocker.h"
#include "support/engine/Seeds.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using Kind = eQuarnelExceptions;

constexpr int kAccounts = 6;
constexpr int kThreads = 12;
constexpr int64_t kStart = 1000;

std::string Account(int i) { return "acct_" + std::to_string(i); }

// Fails the test when `progress` stays still for `limit`; then calls `release`.
class Watchdog {
 public:
  Watchdog(std::atomic<uint64_t>& progress, std::chrono::milliseconds limit,
           std::function<void()> report)
      : progress_(progress),
        limit_(limit),
        report_(std::move(report)),
        thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard g(lock_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool Fired() const { return fired_; }

 private:
  void Watch() {
    std::unique_lock g(lock_);
    uint64_t seen = progress_.load();
    auto still = std::chrono::steady_clock::now();
    while (!done_) {
      cv_.wait_for(g, std::chrono::milliseconds(50));
      const uint64_t now = progress_.load();
      if (now != seen) {
        seen = now;
        still = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - still > limit_) {
        fired_ = true;
        g.unlock();
        report_();
        return;
      }
    }
  }

  std::atomic<uint64_t>& progress_;
  const std::chrono::milliseconds limit_;
  const std::function<void()> report_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

enum class Mode { SynchronizeFirst, NotifyAheadOff, NotifyAheadOn };

struct Counters {
  std::atomic<int> deadlocks{0}, refusals{0}, commits{0}, audits{0};
};

void Transfer(TestDb& db, Mode mode, int from, int to, int64_t amount, Counters& counters) {
  const std::string a = Account(from), b = Account(to);
  for (;;) {
    Transaction t = db.Engine().GetTransaction(eTransactionTablesLockTypes::SHARED, {a, b});
    try {
      if (mode == Mode::SynchronizeFirst) t.SynchronizeTables({a, b});
      // Reserved before it is read: a balance read first could be stale by its write.
      TransactionAccess::Of(t).GetWriteTableFromBuffer(a);
      PutNumber(t, a, "bal", GetNumber(t, a, "bal") - amount);
      TransactionAccess::Of(t).GetWriteTableFromBuffer(b);
      PutNumber(t, b, "bal", GetNumber(t, b, "bal") + amount);
      t.Commit();
      ++counters.commits;
      return;
    } catch (const QuarnelException& e) {
      if (mode == Mode::NotifyAheadOff && e.kind() == Kind::TRANSACTION_IN_DEADLOCK) {
        ++counters.deadlocks;
        continue;  // the victim retries
      }
      if (mode == Mode::NotifyAheadOn &&
          e.kind() == Kind::TRANSACTION_TABLE_WRITE_REGISTRATION_FAILED) {
        ++counters.refusals;
        // The first change was rolled back with the refusal.
        Transaction check = db.Engine().GetTransaction();
        check.SynchronizeTables({a, b});
        PutNumber(check, a, "bal", GetNumber(check, a, "bal") - amount);
        PutNumber(check, b, "bal", GetNumber(check, b, "bal") + amount);
        check.Commit();
        ++counters.commits;
        return;
      }
      ADD_FAILURE() << "transfer " << a << " -> " << b << ": " << e.what();
      return;
    }
  }
}

int64_t Audit(TestDb& db) {
  Transaction t = db.Engine().GetTransaction(eTransactionTablesLockTypes::EXCLUSIVE, {"acct_*"});
  int64_t total = 0;
  for (int i = 0; i < kAccounts; ++i) total += GetNumber(t, Account(i), "bal");
  return total;
}

void RunBank(Mode mode, uint64_t seed, int iterations) {
  PrintSeed("bank", seed);
  TestDb db([mode](QuarnelConfiguration& c) {
    c.NotifyAhead_WhenWriteTablePossibleDeadlock = mode == Mode::NotifyAheadOn;
  });
  {
    Transaction t = db.Engine().GetTransaction();
    std::vector<std::string> all;
    for (int i = 0; i < kAccounts; ++i) all.push_back(Account(i));
    t.SynchronizeTables(all);
    for (const auto& name : all) PutNumber(t, name, "bal", kStart);
    t.Commit();
  }
  std::atomic<uint64_t> progress{0};
  Counters counters;
  std::atomic<bool> writersDone{false};
  Watchdog dog(progress, std::chrono::seconds(30), [&] {
    std::cerr << "bank: no progress for 30 s, QV_SEED=" << seed << "\n"
              << db.Coordinator().DescribeReservations()
              << "locker: " << EngineAccess::Locker(db.Engine())->AcceptedSessions() << " granted, "
              << EngineAccess::Locker(db.Engine())->WaitingSessions() << " waiting" << std::endl;
    ADD_FAILURE() << "hang";
    db.Coordinator().StopEngine();
    EngineAccess::Locker(db.Engine())->Dispose();
  });

  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937_64 rng(seed + static_cast<uint64_t>(w));
      for (int i = 0; i < iterations && db.Engine().DBisOperable(); ++i) {
        const int from = static_cast<int>(rng() % kAccounts);
        int to = static_cast<int>(rng() % (kAccounts - 1));
        if (to >= from) ++to;
        Transfer(db, mode, from, to, static_cast<int64_t>(rng() % 100), counters);
        ++progress;
      }
    });
  }
  std::thread auditor([&] {
    while (!writersDone && db.Engine().DBisOperable()) {
      EXPECT_EQ(Audit(db), kAccounts * kStart) << "QV_SEED=" << seed;
      ++counters.audits;
      ++progress;
    }
  });
  for (auto& t : threads) t.join();
  writersDone = true;
  auditor.join();
  ASSERT_FALSE(dog.Fired());

  EXPECT_EQ(counters.commits, kThreads * iterations);
  if (mode == Mode::SynchronizeFirst) {
    EXPECT_EQ(counters.deadlocks + counters.refusals, 0);
  }
  if (mode == Mode::NotifyAheadOn) {
    EXPECT_EQ(counters.refusals, kThreads * iterations);
  }
  std::cout << "bank: " << counters.commits << " commits, " << counters.deadlocks
            << " deadlock victims, " << counters.refusals << " refusals, " << counters.audits
            << " audits" << std::endl;
  db.Reopen();
  EXPECT_EQ(Audit(db), kAccounts * kStart) << "after reopening, QV_SEED=" << seed;
}

int Iterations() {
  return std::getenv("QV_BANK_ITERATIONS") ? std::atoi(std::getenv("QV_BANK_ITERATIONS")) : 25;
}

TEST(Bank, SynchronizeTablesFirst) {
  for (uint64_t seed : Seeds(1)) RunBank(Mode::SynchronizeFirst, seed, Iterations());
}

TEST(Bank, NotifyAheadOffDeadlockVictimsRetry) {
  for (uint64_t seed : Seeds(1)) RunBank(Mode::NotifyAheadOff, seed, Iterations());
}

TEST(Bank, NotifyAheadOnRefusesTheSecondTable) {
  for (uint64_t seed : Seeds(1)) RunBank(Mode::NotifyAheadOn, seed, Iterations());
}

// W waits for U; U goes while W is between finding its conflict and sleeping, and the planted
// fault makes W ignore that. Nothing else ever wakes W: the watchdog must say so.
TEST(Bank, TheWatchdogCatchesAPlantedLostWakeUp) {
  TestDb db([](QuarnelConfiguration& c) { c.NotifyAhead_WhenWriteTablePossibleDeadlock = false; });
  std::promise<void> wAboutToWait, uGone;
  TransactionsCoordinator::Hooks hooks;
  hooks.plantLostWakeUp = true;
  std::atomic<bool> once{false};
  hooks.beforeWait = [&](uint64_t, const std::vector<std::string>&) {
    if (once.exchange(true)) return;
    wAboutToWait.set_value();
    uGone.get_future().wait();
  };
  db.Coordinator().SetHooks(hooks);
  std::atomic<uint64_t> progress{0};
  std::atomic<bool> reported{false};
  std::promise<void> uHolds;
  std::thread u([&] {
    Transaction t = db.Engine().GetTransaction();
    Put(t, "u", "k", "1");
    uHolds.set_value();
    wAboutToWait.get_future().wait();
    t.Dispose();
    uGone.set_value();
  });
  uHolds.get_future().wait();
  {
    Watchdog dog(progress, std::chrono::milliseconds(300), [&] {
      reported = db.Coordinator().DescribeReservations().find("awaits [ u ]") != std::string::npos;
      db.Coordinator().StopEngine();
    });
    std::thread w([&] {
      Transaction t = db.Engine().GetTransaction();
      EXPECT_EQ(KindOf([&] { Put(t, "u", "k", "2"); }), Kind::DB_IS_NOT_OPERABLE);
    });
    w.join();
    EXPECT_TRUE(dog.Fired());
  }
  u.join();
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace quarnel
