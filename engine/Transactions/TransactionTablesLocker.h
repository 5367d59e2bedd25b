// The table locker: a transaction opened with a lock kind claims a set of tables (names or
// patterns) before it is handed out, and holds the claim, its session, until it is disposed.
//
// Two sessions conflict when their table lists intersect and at least one is EXCLUSIVE.
// A request is granted when it conflicts with no granted session and with no request that
// arrived before it and still waits, so requests are granted in arrival order and a shared
// request never overtakes an earlier exclusive one. Sessions are keyed by their owner: the
// transaction's own number (so only that transaction's Dispose ends it, whatever thread runs
// it), or, in the short forms, the calling thread's engine id. An owner holds at most one
// session, and a new request of an owner replaces the granted session it still holds (an
// owner never waits for itself).
//
// AddSession runs on the thread that waits for the session. AddSession may
// block (at the session's own gate, never while holding a lock); RemoveSession and Dispose
// do not wait for other sessions. Once disposed, every request is granted at once and
// RemoveSession does nothing. Errors: none of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Transactions/eTransactionTablesLockTypes.h"
#include "Utils/Concurrency/DbReaderWriterLock.h"
#include "Utils/Concurrency/DbThreadsGator.h"

namespace quarnel {

class TransactionTablesLocker {
 public:
  TransactionTablesLocker() = default;
  ~TransactionTablesLocker();
  TransactionTablesLocker(const TransactionTablesLocker&) = delete;
  TransactionTablesLocker& operator=(const TransactionTablesLocker&) = delete;

  // True when the calling thread's claim is granted. Otherwise waits until a session ends or
  // the locker is disposed and answers false; the caller then asks again with the same
  // arguments, until true.
  bool AddSession(eTransactionTablesLockTypes lockType, std::span<const std::string> tables);
  bool AddSession(int64_t owner, eTransactionTablesLockTypes lockType,
                  std::span<const std::string> tables);
  // Ends the calling thread's (the owner's) granted session and wakes the waiting requests.
  void RemoveSession();
  void RemoveSession(int64_t owner);
  // Ends every session and releases every waiting thread. Idempotent.
  void Dispose();

  // Snapshots, for diagnostics and tests.
  int32_t WaitingSessions();
  int32_t AcceptedSessions();

 private:
  struct internSession {
    std::vector<std::string> tables;
    eTransactionTablesLockTypes lockType = eTransactionTablesLockTypes::EXCLUSIVE;
    std::shared_ptr<DbThreadsGator> gator;  // the waiting thread's gate; none once accepted
  };

  static bool Conflict(const internSession& session, eTransactionTablesLockTypes lockType,
                       std::span<const std::string> tables);
  // Called under the write lock.
  bool MayBeGranted(int64_t owner, eTransactionTablesLockTypes lockType,
                    std::span<const std::string> tables) const;
  // Opens the gates of those threads that still wait; outside any lock.
  void WakeWaiting(const std::vector<int64_t>& owners, int64_t except);

  std::unordered_map<int64_t, internSession> _waitingSessions;
  std::unordered_map<int64_t, internSession> _acceptedSessions;
  std::vector<int64_t> _waitingSessionSequence;  // arrival order of the waiting sessions
  DbReaderWriterLock _sync;                      // guards the three structures
  std::atomic<bool> disposed{false};
};

}  // namespace quarnel
