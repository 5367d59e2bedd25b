/*
 * Grants table claims to owners and parks the threads whose claims must wait. AddSession tests a
 * claim under the write lock, records it as accepted or waiting, and in the latter case blocks at
 * the session's gate after the lock is released. When a granted session ends, the waiting gates
 * are opened and each thread asks again, so the decision is always made in AddSession. The two
 * session maps and the arrival sequence change together under _sync.
 */
#include "Transactions/TransactionTablesLocker.h"

#include <algorithm>

#include "SchemeInternal/DbUserTables.h"
#include "Utils/Concurrency/ThreadId.h"

namespace quarnel {

TransactionTablesLocker::~TransactionTablesLocker() {
  // An exception leaving a destructor would terminate the process, so it stops here.
  try {
    Dispose();
  } catch (...) {
  }
}

bool TransactionTablesLocker::Conflict(const internSession& session,
                                       eTransactionTablesLockTypes lockType,
                                       std::span<const std::string> tables) {
  if (session.lockType != eTransactionTablesLockTypes::EXCLUSIVE &&
      lockType != eTransactionTablesLockTypes::EXCLUSIVE) {
    return false;
  }
  return DbUserTables::TableNamesIntersect(session.tables, tables);
}

bool TransactionTablesLocker::MayBeGranted(int64_t threadId, eTransactionTablesLockTypes lockType,
                                           std::span<const std::string> tables) const {
  for (const auto& [id, session] : _acceptedSessions) {
    if (Conflict(session, lockType, tables)) return false;
  }
  // A request never overtakes a conflicting request that arrived before it.
  for (const int64_t id : _waitingSessionSequence) {
    // Only earlier arrivals count. With 7, 8 and 9 waiting, a repeated request of 8 is compared
    // with 7 alone, while a newcomer 10, not yet in the sequence, is compared with all three.
    if (id == threadId) break;
    const auto it = _waitingSessions.find(id);
    if (it != _waitingSessions.end() && Conflict(it->second, lockType, tables)) return false;
  }
  return true;
}

bool TransactionTablesLocker::AddSession(eTransactionTablesLockTypes lockType,
                                         std::span<const std::string> tables) {
  return AddSession(CurrentThreadId(), lockType, tables);
}

bool TransactionTablesLocker::AddSession(int64_t me, eTransactionTablesLockTypes lockType,
                                         std::span<const std::string> tables) {
  if (disposed.load()) return true;
  std::shared_ptr<DbThreadsGator> gate;
  std::vector<int64_t> toWake;
  bool granted = false;
  {
    DbReaderWriterLock::WriteGuard lock(_sync);
    // Dispose may have cleared everything since the check above; a session recorded now
    // would never be woken.
    if (disposed.load()) return true;

    // A granted session still held by this owner was never ended: the new claim replaces it.
    if (_acceptedSessions.erase(me) > 0) toWake = _waitingSessionSequence;

    granted = MayBeGranted(me, lockType, tables);
    const auto waiting = _waitingSessions.find(me);
    if (waiting != _waitingSessions.end()) {
      internSession& session = waiting->second;
      session.tables.assign(tables.begin(), tables.end());
      session.lockType = lockType;
      if (granted) {
        session.gator->Dispose();  // only this thread ever waits at it
        session.gator.reset();
        _acceptedSessions[me] = std::move(session);
        _waitingSessions.erase(waiting);
        std::erase(_waitingSessionSequence, me);
      } else {
        // The gate was opened to let this thread ask again; left open, it would not hold the
        // thread at the next wait. The owner keeps its place in the arrival sequence.
        session.gator->CloseGate();
        // The shared copy keeps the gate alive outside the lock, where Dispose may reset the
        // session's own pointer.
        gate = session.gator;
      }
    } else {
      internSession session{{tables.begin(), tables.end()}, lockType, nullptr};
      if (granted) {
        _acceptedSessions[me] = std::move(session);
      } else {
        session.gator = std::make_shared<DbThreadsGator>(false);
        gate = session.gator;
        _waitingSessions[me] = std::move(session);
        _waitingSessionSequence.push_back(me);
      }
    }
  }
  // WakeWaiting takes _sync itself, so it runs only after the write guard is gone.
  WakeWaiting(toWake, me);
  if (granted) return true;
  // A gate opened between closing it and arriving here lets this thread through at once.
  gate->PutGateHere();
  return false;
}

void TransactionTablesLocker::RemoveSession() { RemoveSession(CurrentThreadId()); }

void TransactionTablesLocker::RemoveSession(int64_t me) {
  if (disposed.load()) return;
  std::vector<int64_t> toWake;
  {
    DbReaderWriterLock::WriteGuard lock(_sync);
    const auto it = _acceptedSessions.find(me);
    // Only a granted session can be ended here; an owner that is still waiting stays in the queue,
    // and nobody is woken.
    if (it == _acceptedSessions.end()) return;
    if (it->second.gator) it->second.gator->Dispose();
    _acceptedSessions.erase(it);
    toWake = _waitingSessionSequence;
  }
  WakeWaiting(toWake, me);
}

void TransactionTablesLocker::WakeWaiting(const std::vector<int64_t>& owners, int64_t except) {
  // Every woken thread asks again; the arrival order decides which of them are granted.
  for (const int64_t id : owners) {
    if (id == except) continue;
    std::shared_ptr<DbThreadsGator> gate;
    {
      DbReaderWriterLock::ReadGuard lock(_sync);
      const auto it = _waitingSessions.find(id);
      // The list is a snapshot, so an owner may have been granted or removed since; it then has no
      // waiting entry and is skipped.
      if (it != _waitingSessions.end()) gate = it->second.gator;
    }
    if (!gate) continue;
    // One gate that fails to open must not keep the remaining threads from being woken.
    try {
      gate->OpenGate();
    } catch (...) {
    }
  }
}

void TransactionTablesLocker::Dispose() {
  // The exchange lets a single caller do the teardown. Because the flag is set before the lock is
  // taken, an AddSession that gets the lock afterwards sees it and records nothing.
  if (disposed.exchange(true)) return;
  DbReaderWriterLock::WriteGuard lock(_sync);
  for (auto* sessions : {&_waitingSessions, &_acceptedSessions}) {
    for (auto& [id, session] : *sessions) {
      if (!session.gator) continue;
      // Opening has to come before disposing, which waits for the thread to pass. Holding _sync
      // meanwhile does not block that thread, since it waits at the gate without the lock and
      // needs none to get through.
      session.gator->OpenGate();
      session.gator->Dispose();  // returns once its thread has passed
      session.gator.reset();
    }
  }
  _acceptedSessions.clear();
  _waitingSessions.clear();
  _waitingSessionSequence.clear();
}

int32_t TransactionTablesLocker::WaitingSessions() {
  DbReaderWriterLock::ReadGuard lock(_sync);
  return static_cast<int32_t>(_waitingSessions.size());
}

int32_t TransactionTablesLocker::AcceptedSessions() {
  DbReaderWriterLock::ReadGuard lock(_sync);
  return static_cast<int32_t>(_acceptedSessions.size());
}

}  // namespace quarnel
