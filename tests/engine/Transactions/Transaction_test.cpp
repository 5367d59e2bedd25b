// Transactions through their entry steps: views, reservation, commit and rollback, the
// faults they must not have (stale and foreign writes, a replaced transaction's disposal, a
// deleted table taking the engine down), and interleavings forced by the coordinator's hooks
// (the lost wake-up, a three-transaction deadlock, the locker's arrival order).
#include "quarnel/Transaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "Engine/SchemeImpl.h"
#include "Transactions/ITransactionTextHandler.h"
#include "Transactions/TransactionTablesLocker.h"
#include "Transactions/TransactionsJournal.h"
#include "VessaTrie/OTrie.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using Kind = eQuarnelExceptions;

// Given to TestDb by tests that write several tables without SynchronizeTables. With the check on,
// the second table is refused and no wait or deadlock could arise.
void NotifyAheadOff(QuarnelConfiguration& c) {
  c.NotifyAhead_WhenWriteTablePossibleDeadlock = false;
}

// ---- views

TEST(Transaction, ReadOfAMissingTableFindsNothingAndCreatesNothing) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  EXPECT_FALSE(Get(t, "t", "k").has_value());
  EXPECT_EQ(t.Count("t"), 0u);
  EXPECT_FALSE(db.Engine().Scheme().IfUserTableExists("t"));
  Put(t, "t", "k", "v");  // the first write creates it
  EXPECT_TRUE(db.Engine().Scheme().IfUserTableExists("t"));
}

TEST(Transaction, AWriterSeesItsOwnWritesUnlessItAsksForTheCommittedView) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  Put(t, "t", "a", "1");
  t.Commit();
  Put(t, "t", "b", "2");
  // The count of 2 is the committed row a plus the transaction's own pending b. With asForRead the
  // lookup goes to the committed state, where b does not exist yet.
  EXPECT_EQ(t.Count("t"), 2u);
  EXPECT_EQ(Get(t, "t", "b"), "2");
  EXPECT_FALSE(Get(t, "t", "b", /*asForRead=*/true).has_value());
  EXPECT_EQ(Get(t, "t", "a", true), "1");
}

TEST(Transaction, AReaderKeepsItsRootUntilAnotherTransactionCommits) {
  TestDb db;
  {
    Transaction w = db.Engine().GetTransaction();
    Put(w, "t", "a", "1");
    w.Commit();
  }
  Transaction r = db.Engine().GetTransaction();
  auto& impl = TransactionAccess::Of(r);
  // The owner's thread keeps one buffered root per table and gets the same one back on each call,
  // until a commit by another transaction makes it stale.
  const auto first = impl.GetReadTableFromBuffer("t");
  ASSERT_TRUE(first.root);
  EXPECT_EQ(impl.GetReadTableFromBuffer("t").root, first.root);  // reused

  std::thread([&] {
    Transaction w = db.Engine().GetTransaction();
    Put(w, "t", "b", "2");
    // At this point b is written but not committed, so the different root is due to the calling
    // thread and not to a commit.
    EXPECT_NE(impl.GetReadTableFromBuffer("t").root, first.root);  // another thread: a fresh root
    w.Commit();
  }).join();
  EXPECT_NE(impl.GetReadTableFromBuffer("t").root, first.root);
  EXPECT_EQ(Get(r, "t", "b"), "2");
  EXPECT_EQ(r.Count("t"), 2u);
}

TEST(Transaction, AnotherThreadReadsTheCommittedViewEvenInDirtyReadMode) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  Put(t, "t", "a", "1");
  t.Commit();
  Put(t, "t", "b", "2");
  TransactionAccess::Of(t).ReadVisibilityScopeModifier_DirtyRead = true;
  std::thread([&] {
    EXPECT_EQ(Get(t, "t", "a"), "1");
    EXPECT_FALSE(Get(t, "t", "b").has_value());  // never the writer's live trie
  }).join();
}

// ---- reservation

struct SyncCase {
  const char* name;
  // Brings a fresh transaction into the state under test before the patterns are tried.
  std::function<void(Transaction&)> before;
  std::vector<std::string> patterns;
  // An empty value means that the call must succeed.
  std::optional<Kind> expected;
};

TEST(Transaction, SynchronizeTablesAdmission) {
  // A first call with an empty list fails and still uses up the transaction's one reservation, so
  // a corrected second call is refused as well. An earlier write also rules the call out, even
  // when the list names just the table already written.
  const std::vector<SyncCase> cases = {
      {"first call", [](Transaction&) {}, {"t1", "u*"}, std::nullopt},
      {"second call",
       [](Transaction& t) { t.SynchronizeTables({"a"}); },
       {"b"},
       Kind::TRANSACTION_TABLES_RESERVATION_CANBEDONE_ONCE},
      {"second call after an empty first",
       [](Transaction& t) { EXPECT_TRUE(KindOf([&] { t.SynchronizeTables({}); })); },
       {"b"},
       Kind::TRANSACTION_TABLES_RESERVATION_CANBEDONE_ONCE},
      {"empty list",
       [](Transaction&) {},
       {},
       Kind::TRANSACTION_TABLES_RESERVATION_LIST_MUSTBEFILLED},
      {"after a write",
       [](Transaction& t) { Put(t, "w", "k", "v"); },
       {"w"},
       Kind::TRANSACTION_TABLES_RESERVATION_FAILED},
      {"empty pattern", [](Transaction&) {}, {""}, Kind::TABLE_PATTERN_CANTBEEMPTY},
      {"symbols after #", [](Transaction&) {}, {"a#b"}, Kind::TABLE_PATTERN_SYMBOLS_AFTER_SHARP},
  };
  TestDb db;
  for (const auto& c : cases) {
    Transaction t = db.Engine().GetTransaction();
    c.before(t);
    EXPECT_EQ(KindOf([&] { t.SynchronizeTables(c.patterns); }), c.expected) << c.name;
  }
}

TEST(Transaction, AReservedPatternLetsTablesBeWrittenAndReadsTheCommittedViewUntilWritten) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.SynchronizeTables({"t*"});
  Put(t, "t1", "a", "1");
  Put(t, "t2", "a", "2");  // no NotifyAhead error: covered by the pattern
  t.Commit();
  Put(t, "t1", "b", "x");
  EXPECT_EQ(t.Count("t1"), 2u);  // written: the writer's view
  // The pattern itself answers true, while t3, which it covers, answers false. This call therefore
  // does not tell whether a write to a covered table would be admitted.
  EXPECT_TRUE(TransactionAccess::Of(t).Unit()->If_TableIsReservedForWrite("t*"));
  EXPECT_FALSE(TransactionAccess::Of(t).Unit()->If_TableIsReservedForWrite("t3"));
  // t2 has not been written since the commit, so this is its committed row; t1 above counts its
  // pending row too.
  EXPECT_EQ(t.Count("t2"), 1u);
}

TEST(Transaction, NotifyAheadRefusesAFurtherTableAndUnregisters) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  Put(t, "a", "k", "1");
  EXPECT_EQ(InnerText([&] { Put(t, "b", "k", "1"); }),
            "Put table \"b\" into tran.SynchronizeTables statement, because it will be modified");
  // The refusal ends the whole transaction: even table a, which it had already written, can no
  // longer be changed.
  EXPECT_EQ(KindOf([&] { Put(t, "a", "k", "2"); }), Kind::TRANSACTION_DOESNT_EXIST);
  Transaction u = db.Engine().GetTransaction();
  EXPECT_FALSE(Get(u, "a", "k").has_value());  // rolled back

  TestDb off(NotifyAheadOff);
  Transaction v = off.Engine().GetTransaction();
  Put(v, "a", "k", "1");
  Put(v, "b", "k", "1");
  v.Commit();
  EXPECT_EQ(v.Count("b"), 1u);
}

TEST(Transaction, RegistrationFailureKinds) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  Put(t, "a", "k", "1");
  // This is the kind of the outer exception; the advice to reserve the table, checked in the test
  // above, sits in the inner one.
  EXPECT_EQ(KindOf([&] { Put(t, "b", "k", "1"); }),
            Kind::TRANSACTION_TABLE_WRITE_REGISTRATION_FAILED);
}

// ---- commit, rollback, dispose

TEST(Transaction, CommitAndRollbackCases) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.Commit();  // nothing written: nothing happens
  Put(t, "t", "a", "1");
  t.Commit();
  Put(t, "t", "b", "2");
  t.Commit();  // commits what changed since the first
  Put(t, "t", "c", "3");
  t.Rollback();
  // Rows a and b came in with separate commits and c was rolled back. Disposing with d still
  // pending must leave the same two rows.
  EXPECT_EQ(t.Count("t"), 2u);
  Put(t, "t", "d", "4");
  t.Dispose();
  t.Dispose();  // the second time does nothing
  Transaction u = db.Engine().GetTransaction();
  EXPECT_EQ(u.Count("t"), 2u);  // disposed without commit: as committed before
  EXPECT_FALSE(Get(u, "t", "d").has_value());
}

TEST(Transaction, AMovedFromHandleHasNoTransaction) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  Transaction moved = std::move(t);
  // The move hands the transaction over, and the emptied handle raises an error when used. The new
  // handle can still commit.
  EXPECT_EQ(KindOf([&] { t.Commit(); }), Kind::TRANSACTION_DOESNT_EXIST);  // NOLINT
  moved.Commit();
}

TEST(Transaction, TwoTableCommitsAreNumberedFromOneAndLeaveTheJournalEmpty) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.SynchronizeTables({"a", "b"});
  // Three commits over two tables take the numbers 1, 2 and 3, so the next number is 4. No record
  // stays behind once its commit is through, and the last value stored in both tables is 2.
  for (int i = 0; i < 3; ++i) {
    PutNumber(t, "a", "seq", i);
    PutNumber(t, "b", "seq", i);
    t.Commit();
  }
  TransactionsJournal& journal = *EngineAccess::Journal(db.Engine());
  EXPECT_EQ(journal.GetTransactionNumber(), 4u);
  EXPECT_EQ(journal.RecordCount(), 0u);
  db.Reopen();
  Transaction r = db.Engine().GetTransaction();
  EXPECT_EQ(GetNumber(r, "a", "seq"), 2);
  EXPECT_EQ(GetNumber(r, "b", "seq"), 2);
  EXPECT_EQ(EngineAccess::Journal(db.Engine())->GetTransactionNumber(), 1u);  // restarts at 1
}

TEST(Transaction, AfterStopEngineRollbackIsSilentAndCommitFails) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  Put(t, "t", "a", "1");
  db.Coordinator().StopEngine();
  // Rollback returns without an error on a stopped engine, while a commit or a write reports that
  // the database is not operable.
  t.Rollback();
  EXPECT_EQ(KindOf([&] { t.Commit(); }), Kind::DB_IS_NOT_OPERABLE);
  EXPECT_EQ(KindOf([&] { Put(t, "t", "b", "1"); }), Kind::DB_IS_NOT_OPERABLE);
}

TEST(Transaction, ANewTransactionOfTheThreadRollsBackTheOldOneWhichThenCannotWrite) {
  TestDb db;
  Transaction first = db.Engine().GetTransaction();
  Put(first, "t", "a", "1");
  // Starting a second transaction on the thread also frees the first one's hold on "t". Otherwise
  // the write of c below would wait for a transaction of its own thread.
  Transaction second = db.Engine().GetTransaction();
  EXPECT_FALSE(Get(second, "t", "a").has_value());
  // Its write table stays in its buffer, but its reservation is gone.
  EXPECT_EQ(KindOf([&] { Put(first, "t", "b", "1"); }), Kind::TRANSACTION_DOESNT_EXIST);
  Put(second, "t", "c", "1");
  first.Dispose();  // must not touch the newer transaction
  second.Commit();
  EXPECT_EQ(second.Count("t"), 1u);
}

TEST(Transaction, AForeignThreadCannotWriteNorCommit) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  Put(t, "t", "a", "1");
  // The refused calls must leave the owner's transaction as it was: it can still commit, and the
  // count of 1 shows that the foreign row b did not get in.
  std::thread([&] {
    EXPECT_EQ(KindOf([&] { Put(t, "t", "b", "1"); }), Kind::TRANSACTION_CANBEUSED_FROM_ONE_THREAD);
    EXPECT_EQ(KindOf([&] { t.Commit(); }), Kind::TRANSACTION_CANBEUSED_FROM_ONE_THREAD);
  }).join();
  t.Commit();  // the owner goes on
  EXPECT_EQ(t.Count("t"), 1u);
}

TEST(Transaction, ADeletedTableFailsItsCommitButNotTheEngine) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  Put(t, "t", "a", "1");
  t.Commit();
  Put(t, "t", "b", "2");
  // Row b is still pending when its table disappears. The commit must fail, with no particular
  // exception type required, and the failure must stay with this transaction.
  db.Engine().Scheme().DeleteTable("t");
  EXPECT_ANY_THROW(t.Commit());
  EXPECT_TRUE(db.Engine().DBisOperable());
}

TEST(Transaction, RemoveAllKeysAndAppendOnlyWriting) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  Put(t, "t", "a", "1");
  Put(t, "t", "b", "2");
  t.Commit();
  // The removal is part of the transaction: its own count drops to 0, and the rollback brings both
  // rows back.
  t.RemoveAllKeys("t", false);
  EXPECT_EQ(t.Count("t"), 0u);
  t.Rollback();
  EXPECT_EQ(t.Count("t"), 2u);
  t.Technical_SetTable_OverwriteIsNotAllowed("t");
  EXPECT_FALSE(TransactionAccess::Of(t).GetWriteTableFromBuffer("t")->OverWriteIsAllowed.load());
  // The flag does not make existing keys read-only: a still changes from 1 to 3.
  Put(t, "t", "a", "3");
  t.Commit();
  EXPECT_EQ(Get(t, "t", "a"), "3");
}

TEST(Transaction, RollbackKeepsTheSortedBufferAndTheNextCommitAppliesIt) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  // Rows given to the sorter wait in a buffer of their own, which Rollback does not clear. The
  // next Commit writes them, hence the count of 1.
  TransactionAccess::Of(t).Sorter().Insert<std::string, std::string>("t", "k", "v");
  t.Rollback();
  t.Commit();
  EXPECT_EQ(t.Count("t"), 1u);
}

// The text layer's handler, seen from the commit: indexing before the tables commit, the
// hand-off to the deferred indexer after.
class RecordingTextHandler final : public ITransactionTextHandler {
 public:
  explicit RecordingTextHandler(std::vector<std::string>& log, Transaction& t) : log_(log), t_(t) {}
  bool InsertWasPerformed() const override { return true; }
  // Writes through the committing transaction itself, so the new row has to be stored by the very
  // commit that is under way.
  void BeforeCommit() override {
    log_.push_back("index, committed rows " + std::to_string(Committed()));
    Put(t_, "words", "w", "1");
  }
  void AfterRollback() override { log_.push_back("rollback"); }
  void AfterCommit() override {
    log_.push_back("after, committed rows " + std::to_string(Committed()));
  }

 private:
  // Returns 0 while "words" holds nothing for this transaction; otherwise it looks in the
  // committed view, where a pending row does not count. That gives 0 in BeforeCommit and 1 in
  // AfterCommit.
  uint64_t Committed() {
    return t_.Count("words") == 0 ? 0 : (Get(t_, "words", "w", true) ? 1 : 0);
  }
  std::vector<std::string>& log_;
  Transaction& t_;
};

TEST(Transaction, TextIsIndexedBeforeTheTablesCommitAndHandedOffAfter) {
  // The handler writes "words" during the commit of a transaction that has written "docs" and
  // reserved nothing, which the notice would refuse.
  TestDb db(NotifyAheadOff);
  Transaction t = db.Engine().GetTransaction();
  std::vector<std::string> log;
  TransactionAccess::Of(t).TextHandler(std::make_unique<RecordingTextHandler>(log, t));
  Put(t, "docs", "d", "text");
  t.Commit();
  t.Rollback();
  EXPECT_EQ(log, (std::vector<std::string>{"index, committed rows 0", "after, committed rows 1",
                                           "rollback"}));
}

TEST(Transaction, RestoreTableFromAnotherTableOfTheEngine) {
  TestDb db;
  {
    Transaction t = db.Engine().GetTransaction();
    t.SynchronizeTables({"dst", "src"});
    Put(t, "dst", "old", "1");
    Put(t, "src", "new", "2");
    t.Commit();
    // The table is replaced and not merged: dst ends up with the row new from src and loses its
    // own row old. Checking after a reopen shows that the change was stored and not just held in
    // memory.
    t.RestoreTableFromTheOtherFile("dst", "src", true);
  }
  db.Reopen();
  Transaction r = db.Engine().GetTransaction();
  EXPECT_EQ(Get(r, "dst", "new"), "2");
  EXPECT_FALSE(Get(r, "dst", "old").has_value());
}

// ---- waiting, deadlocks, wake-ups

TEST(Transaction, TwoTransactionsInADeadlockOneIsTheVictimTheOtherProceeds) {
  TestDb db(NotifyAheadOff);
  std::barrier both(2);
  std::atomic<int> deadlocks{0}, commits{0};
  auto run = [&](const std::string& mine, const std::string& theirs) {
    Transaction t = db.Engine().GetTransaction();
    Put(t, mine, "k", "1");
    // Both threads must hold their own table before either asks for the other's. Without the
    // barrier one could commit before the other began, and there would be no deadlock.
    both.arrive_and_wait();
    try {
      Put(t, theirs, "k", "2");
      t.Commit();
      ++commits;
    } catch (const QuarnelException& e) {
      // Which thread becomes the victim is not fixed, so the test checks the totals. The victim's
      // table is released, and that lets the other thread's waiting Put go on.
      EXPECT_EQ(e.kind(), Kind::TRANSACTION_IN_DEADLOCK);
      ++deadlocks;
    }
  };
  std::thread a(run, "x", "y"), b(run, "y", "x");
  a.join();
  b.join();
  EXPECT_EQ(deadlocks, 1);
  EXPECT_EQ(commits, 1);
}

TEST(Transaction, AThreeCycleEndsInOneDeadlockAndTwoCommits) {
  TestDb db(NotifyAheadOff);
  std::barrier all(3);
  std::atomic<int> deadlocks{0}, commits{0};
  auto run = [&](int i) {
    // Thread 0 holds t0 and wants t1, 1 wants t2, and 2 wants t0, since (2 + 1) % 3 is 0. If 2 is
    // the victim, t2 becomes free, 1 commits and frees t1, and then 0 commits.
    const std::string mine = "t" + std::to_string(i), next = "t" + std::to_string((i + 1) % 3);
    Transaction t = db.Engine().GetTransaction();
    Put(t, mine, "k", "1");
    all.arrive_and_wait();
    try {
      Put(t, next, "k", "2");
      t.Commit();
      ++commits;
    } catch (const QuarnelException& e) {
      EXPECT_EQ(e.kind(), Kind::TRANSACTION_IN_DEADLOCK);
      ++deadlocks;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(run, i);
  for (auto& th : threads) th.join();
  EXPECT_EQ(deadlocks, 1);
  EXPECT_EQ(commits, 2);
}

// W1 waits for U. U unregisters while W1 is between finding its conflict and sleeping; then
// W2 finds its own conflict with W1. With a gate that W2 closes again, W1 would sleep for good
// and W2 with it. The generation that W1 recorded has moved: it goes on.
TEST(Transaction, AWakeUpBeforeTheWaiterSleepsIsNotLost) {
  TestDb db(NotifyAheadOff);
  auto& coordinator = db.Coordinator();
  std::promise<void> w1AboutToWait, uGone, w2Waits;
  std::atomic<int> calls{0};
  std::atomic<bool> w2Told{false};
  TransactionsCoordinator::Hooks hooks;
  // Runs on the thread that is about to wait, with the tables it waits for: "u" means W1 and "w1"
  // means W2. Blocking in here holds W1 between finding its conflict and going to sleep.
  hooks.beforeWait = [&](uint64_t, const std::vector<std::string>& names) {
    // Only the first call may enter, because W1 can come back to wait again and a promise can be
    // set, or its future taken, just once. The exchange below protects w2Waits in the same way.
    if (names.front() == "u" && calls++ == 0) {
      w1AboutToWait.set_value();
      uGone.get_future().wait();
      w2Waits.get_future().wait();
    } else if (names.front() == "w1" && !w2Told.exchange(true)) {
      w2Waits.set_value();
    }
  };
  coordinator.SetHooks(hooks);

  std::promise<void> uHolds;
  std::thread u([&] {
    Transaction t = db.Engine().GetTransaction();
    Put(t, "u", "k", "1");
    uHolds.set_value();
    w1AboutToWait.get_future().wait();
    t.Dispose();
    uGone.set_value();
  });
  // W1 starts only when U holds "u", or it could take the table without a conflict. W2 is likewise
  // held back until W1 has its own table.
  uHolds.get_future().wait();
  std::promise<void> w1Holds;
  std::thread w1([&] {
    Transaction t = db.Engine().GetTransaction();
    Put(t, "w1", "k", "1");
    w1Holds.set_value();
    Put(t, "u", "k", "2");  // waits for U
    t.Commit();
  });
  w1Holds.get_future().wait();
  std::thread w2([&] {
    Transaction t = db.Engine().GetTransaction();
    Put(t, "w1", "k", "3");  // waits for W1
    t.Commit();
  });
  // A lost wake-up would show as a join that does not return, not as a failed expectation.
  u.join();
  w1.join();
  w2.join();
  Transaction r = db.Engine().GetTransaction();
  // U was disposed without a commit, so W1's 2 stands in "u". In "w1" W2's 3 replaces the 1,
  // because W2 could write only after W1 had ended.
  EXPECT_EQ(Get(r, "u", "k"), "2");
  EXPECT_EQ(Get(r, "w1", "k"), "3");
}

TEST(Transaction, LockKindTransactionsAreGrantedInArrivalOrder) {
  TestDb db;
  auto* locker = EngineAccess::Locker(db.Engine());
  std::mutex orderLock;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard g(orderLock);
    order.emplace_back(what);
  };
  Transaction x = db.Engine().GetTransaction(eTransactionTablesLockTypes::EXCLUSIVE, {"a"});
  std::promise<void> yEnd;
  auto yEndF = yEnd.get_future().share();
  std::thread y([&] {
    Transaction t = db.Engine().GetTransaction(eTransactionTablesLockTypes::EXCLUSIVE, {"a"});
    note("Y granted");
    yEndF.wait();
    // Noted while t still holds the session, so Z's entry cannot get in before it.
    note("Y ends");
  });
  while (locker->WaitingSessions() < 1) std::this_thread::yield();
  // Y is already queued here, which fixes the arrival order. Z asks for a shared session, and that
  // cannot run beside Y's exclusive one.
  std::thread z([&] {
    Transaction t = db.Engine().GetTransaction(eTransactionTablesLockTypes::SHARED, {"a"});
    note("Z granted");
  });
  while (locker->WaitingSessions() < 2) std::this_thread::yield();
  // X has held "a" since before either thread started. Its disposal lets Y in, while Z goes on
  // waiting until Y's transaction ends.
  x.Dispose();
  yEnd.set_value();
  y.join();
  z.join();
  EXPECT_EQ(order, (std::vector<std::string>{"Y granted", "Y ends", "Z granted"}));
}

TEST(Transaction, AReplacedLockTransactionEndsItsOwnSessionOnly) {
  TestDb db;
  auto* locker = EngineAccess::Locker(db.Engine());
  Transaction first = db.Engine().GetTransaction(eTransactionTablesLockTypes::EXCLUSIVE, {"a"});
  // The thread's next transaction asks for a conflicting session: the replaced one's is given
  // back first, so it never waits for itself.
  Transaction second = db.Engine().GetTransaction(eTransactionTablesLockTypes::EXCLUSIVE, {"a"});
  // The one session is the second transaction's; the first one's was returned when it was
  // replaced.
  EXPECT_EQ(locker->AcceptedSessions(), 1);
  first.Dispose();
  EXPECT_EQ(locker->AcceptedSessions(), 1);  // the second's session stays
  second.Dispose();
  EXPECT_EQ(locker->AcceptedSessions(), 0);
}

}  // namespace
}  // namespace quarnel
