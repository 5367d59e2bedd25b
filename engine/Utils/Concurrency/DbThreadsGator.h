// A gate at which threads wait until another thread opens it (a manual-reset event).
//
// Open: every PutGateHere passes at once and the gate stays open. Closed: PutGateHere blocks
// until OpenGate (which releases every waiter, not only one) or its time limit. The transaction
// coordinator keeps one; the table locker gives each waiting session one.
//
// Any thread may call any operation. PutGateHere blocks; the others never block, except
// Dispose, which opens the gate and waits until every waiter has left it, so that no thread
// is left blocked on a gate that is going away. After Dispose the gate counts as open for good:
// PutGateHere passes and OpenGate/CloseGate answer false. The destructor calls Dispose.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quarnel {

class DbThreadsGator {
 public:
  DbThreadsGator() : DbThreadsGator(true) {}
  explicit DbThreadsGator(bool gateIsOpen) : open_(gateIsOpen) {}
  virtual ~DbThreadsGator();
  DbThreadsGator(const DbThreadsGator&) = delete;
  DbThreadsGator& operator=(const DbThreadsGator&) = delete;

  // Waits until the gate is open; always true.
  bool PutGateHere();
  // Waits at most `milliseconds` (-1: no limit; 0: only looks); true when the gate is open,
  // false on time-out. Below -1 throws std::invalid_argument.
  bool PutGateHere(int32_t milliseconds);
  // Opens the gate and releases every waiter; true unless the gate is disposed.
  bool OpenGate();
  // Closes the gate for threads that arrive later; true unless the gate is disposed.
  bool CloseGate();
  // Opens the gate for good and waits until all waiters have left. Idempotent.
  virtual void Dispose();

  // Threads blocked in PutGateHere now, a snapshot (for diagnostics and tests).
  int32_t Waiters();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::condition_variable waitersLeft_;
  bool open_;
  bool disposed_ = false;
  int32_t waiters_ = 0;
  uint64_t openings_ = 0;  // counts openings, so a wait knows it was released
};

}  // namespace quarnel
