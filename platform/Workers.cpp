/*
 * Runs queued jobs in order of arrival, on threads that sleep on wake_ or, in the manual pool,
 * inside RunPending. In the threaded pool mutex_ guards the queue, running_ and stopping_, and
 * Drain sleeps on idle_.
 */
#include "platform/Workers.h"

namespace host {

ThreadWorkerPool::ThreadWorkerPool(size_t threads) {
  // With no threads, submitted jobs would never run and Drain would wait forever.
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
}

ThreadWorkerPool::~ThreadWorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  // Joined after the lock is released, because a worker finishing its job needs mutex_ to lower
  // running_.
  for (auto& t : threads_) t.join();
}

void ThreadWorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ThreadWorkerPool::Drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

void ThreadWorkerPool::Loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Counted under the same lock as the pop, so Drain cannot see an empty queue while this job
      // is still to run.
      ++running_;
    }
    try {
      job();
    } catch (...) {
      // Jobs from RunOnWorker catch their own failures; a raw job may not kill the pool.
    }
    job = nullptr;  // what the job holds goes before it counts as done
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
}

size_t ManualWorkerPool::RunPending() {
  size_t n = 0;
  while (!jobs_.empty()) {
    // Taken off the queue first, as the job may queue more: two jobs, one adding a third, return
    // 3.
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    job();
    ++n;
  }
  return n;
}

}  // namespace host
