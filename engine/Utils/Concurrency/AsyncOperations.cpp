#include "Utils/Concurrency/AsyncOperations.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quarnel {

namespace {

// A pool that grows whenever work arrives and no thread is idle, so that no piece of work
// waits behind another. Threads beyond the first few leave after a while without work. At
// process exit the queued work is finished and every thread has left before the pool goes.
class ThreadPool {
 public:
  void Post(std::function<void()> task) {
    std::lock_guard lk(mutex_);
    queue_.push_back(std::move(task));
    workAvailable_.notify_one();
    if (static_cast<size_t>(idle_) < queue_.size()) {
      ++threads_;
      try {
        std::thread([this] { WorkerLoop(); }).detach();
      } catch (...) {
        --threads_;
        queue_.pop_back();
        throw;
      }
    }
  }

  void SetFailureHandler(std::function<void(std::exception_ptr)> handler) {
    std::lock_guard lk(mutex_);
    failureHandler_ = std::move(handler);
  }

  ~ThreadPool() {
    std::unique_lock lk(mutex_);
    stopping_ = true;
    workAvailable_.notify_all();
    allLeft_.wait(lk, [this] { return threads_ == 0; });
  }

 private:
  static constexpr int kKeptThreads = 4;
  static constexpr std::chrono::seconds kIdleLimit{30};

  void WorkerLoop() {
    std::unique_lock lk(mutex_);
    for (;;) {
      if (queue_.empty()) {
        if (stopping_) break;
        ++idle_;
        auto ready = [this] { return !queue_.empty() || stopping_; };
        bool woke = true;
        if (threads_ <= kKeptThreads) {
          workAvailable_.wait(lk, ready);
        } else {
          woke = workAvailable_.wait_for(lk, kIdleLimit, ready);
        }
        --idle_;
        if (!woke) break;
        continue;
      }
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      Run(task);
      task = nullptr;  // the work's values are released outside the pool's lock
      lk.lock();
    }
    if (--threads_ == 0) allLeft_.notify_all();
  }

  void Run(const std::function<void()>& task) {
    try {
      task();
    } catch (...) {
      Report(std::current_exception());
    }
  }

  void Report(std::exception_ptr failure) {
    std::function<void(std::exception_ptr)> handler;
    {
      std::lock_guard lk(mutex_);
      handler = failureHandler_;
    }
    if (!handler) return;
    try {
      handler(std::move(failure));
    } catch (...) {
      // A failing handler has nowhere left to report to.
    }
  }

  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable allLeft_;
  std::deque<std::function<void()>> queue_;
  std::function<void(std::exception_ptr)> failureHandler_;
  int threads_ = 0;
  int idle_ = 0;
  bool stopping_ = false;
};

ThreadPool& Pool() {
  static ThreadPool pool;
  return pool;
}

}  // namespace

void AsyncOperations::PostTask(std::function<void()> task) { Pool().Post(std::move(task)); }

void AsyncOperations::SetFailureHandler(std::function<void(std::exception_ptr)> handler) {
  Pool().SetFailureHandler(std::move(handler));
}

}  // namespace quarnel
