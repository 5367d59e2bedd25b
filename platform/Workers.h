// Background work off the main thread. A task runs a job with
//   auto value = co_await RunOnWorker(host.workers(), job);
// the job runs on a worker thread and the task resumes on the main thread, on a
// later frame, with the job's result (or its failure raised again). A job must not
// touch main-thread state. Stopping the waiting task does not stop the job; its result
// is dropped. Submit may be called from the main thread only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/Task.h"

namespace host {

class IWorkerPool {
 public:
  virtual ~IWorkerPool() = default;
  // The job must not throw; RunOnWorker wraps jobs so that nothing escapes.
  virtual void Submit(std::function<void()> job) = 0;
};

// The real pool: a few threads; pending jobs are dropped when the pool is destroyed
// and running ones are waited for.
class ThreadWorkerPool final : public IWorkerPool {
 public:
  explicit ThreadWorkerPool(size_t threads = 2);
  ~ThreadWorkerPool() override;
  ThreadWorkerPool(const ThreadWorkerPool&) = delete;
  ThreadWorkerPool& operator=(const ThreadWorkerPool&) = delete;

  void Submit(std::function<void()> job) override;
  // Blocks until every job submitted so far has run (a quitting app lets a running
  // database write commit or roll back before the process ends).
  void Drain();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Fake pool for tests: jobs wait until the test runs them, on the test's thread.
class ManualWorkerPool final : public IWorkerPool {
 public:
  void Submit(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
  size_t PendingCount() const { return jobs_.size(); }
  // Runs the queued jobs (also those they queue); returns how many ran.
  size_t RunPending();

 private:
  std::deque<std::function<void()>> jobs_;
};

template <class T>
class WorkerJobAwaiter final : public WaitAwaiter {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  struct State {
    std::atomic<bool> done{false};
    std::optional<Stored> value;
    std::exception_ptr error;
  };

  template <class F>
  WorkerJobAwaiter(IWorkerPool& pool, F job) : state_(std::make_shared<State>()) {
    pool.Submit([state = state_, job = std::move(job)]() mutable {
      try {
        if constexpr (std::is_void_v<T>) {
          job();
          state->value.emplace();
        } else {
          state->value.emplace(job());
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      state->done.store(true, std::memory_order_release);
    });
  }

  bool await_ready() { return Ready(); }
  bool Ready() override { return state_->done.load(std::memory_order_acquire); }
  T await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  std::shared_ptr<State> state_;
};

template <class F>
auto RunOnWorker(IWorkerPool& pool, F job) {
  using T = std::invoke_result_t<F&>;
  return WorkerJobAwaiter<T>(pool, std::move(job));
}

}  // namespace host
