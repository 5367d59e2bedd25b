/*
 * Threads wait here on one condition variable, guarded by one mutex together with the flag and the
 * counters. A waiter notes the number of openings when it arrives and leaves when the gate is open
 * or that number has moved. After disposal, the last waiter to leave signals Dispose, which
 * returns only then.
 */
#include "Utils/Concurrency/DbThreadsGator.h"

#include <chrono>
#include <stdexcept>

namespace quarnel {

DbThreadsGator::~DbThreadsGator() {
  try {
    Dispose();
  } catch (...) {
  }
}

bool DbThreadsGator::PutGateHere() { return PutGateHere(-1); }

bool DbThreadsGator::PutGateHere(int32_t milliseconds) {
  if (milliseconds < -1) {
    throw std::invalid_argument("milliseconds must be -1 or more");
  }
  std::unique_lock lk(mutex_);
  if (open_) return true;
  if (milliseconds == 0) return false;
  ++waiters_;
  // An opening releases this waiter even when the gate is closed again before it wakes.
  const uint64_t arrivedIn = openings_;
  auto released = [this, arrivedIn] { return open_ || openings_ != arrivedIn; };
  bool passed = true;
  if (milliseconds == -1) {
    opened_.wait(lk, released);
  } else {
    // The deadline is fixed once, so repeated wake-ups cannot stretch the time limit.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    passed = opened_.wait_until(lk, deadline, released);
  }
  // Dispose sleeps until this count is zero, so the last one out must wake it.
  if (--waiters_ == 0 && disposed_) waitersLeft_.notify_all();
  return passed;
}

bool DbThreadsGator::OpenGate() {
  std::lock_guard lk(mutex_);
  if (disposed_) return false;
  if (!open_) {
    open_ = true;
    ++openings_;
    opened_.notify_all();
  }
  return true;
}

bool DbThreadsGator::CloseGate() {
  std::lock_guard lk(mutex_);
  if (disposed_) return false;
  open_ = false;
  return true;
}

void DbThreadsGator::Dispose() {
  std::unique_lock lk(mutex_);
  disposed_ = true;
  open_ = true;
  ++openings_;
  opened_.notify_all();
  waitersLeft_.wait(lk, [this] { return waiters_ == 0; });
}

int32_t DbThreadsGator::Waiters() {
  std::lock_guard lk(mutex_);
  return waiters_;
}

}  // namespace quarnel
