// Cooperative tasks: C++20 coroutines that run on the main thread and resume on later
// frames. A task is started by a component (Component::StartTask) and owned by it;
// stopping it destroys its coroutine frames, so the guards and destructors of their
// locals run. Awaiting another Task runs it as a child: the parent resumes when the
// child ends, and stopping the parent destroys the child too. A failure thrown inside a
// child is raised again in the parent; one that leaves a started task is logged by the
// host and ends that task.
//
// What a task may await: NextFrame(), WaitSeconds(s) on the host clock, WaitUntil(pred),
// another Task, WaitFor(web request) (Http.h) and RunOnWorker(...) (Workers.h). Each
// suspension is polled once per frame by the host; nothing resumes a task from another
// thread. Write tasks as member or free coroutine functions with by-value parameters.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

#include "platform/Clock.h"

namespace host {

// The frame the host is running: a number that grows by one per frame and the host
// clock's time at its start.
struct FrameInfo {
  uint64_t count = 0;
  double time = 0;
};

struct TaskRoot;

// What a suspended task waits for. Ready() is asked once per frame on the main thread.
class IWait {
 public:
  virtual bool Ready() = 0;

 protected:
  ~IWait() = default;
};

class [[nodiscard]] Task {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(Handle h) noexcept;
    void await_resume() noexcept {}
  };

  struct promise_type {
    TaskRoot* root = nullptr;
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    Task get_return_object() { return Task(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };

  Task() = default;
  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  bool Valid() const { return static_cast<bool>(handle_); }
  Handle GetHandle() const { return handle_; }
  // Destroys the coroutine frame (and any child frame it is waiting on).
  void Reset() {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

  // Awaiting a task runs it as a child of the awaiting task.
  struct ChildAwaiter;
  ChildAwaiter operator co_await() && noexcept;

 private:
  Handle handle_;
};

struct Task::ChildAwaiter {
  Task child;
  bool await_ready() const noexcept { return !child.handle_ || child.handle_.done(); }
  std::coroutine_handle<> await_suspend(Handle parent) noexcept {
    auto& p = child.handle_.promise();
    p.root = parent.promise().root;
    p.continuation = parent;
    return child.handle_;
  }
  void await_resume() {
    if (child.handle_ && child.handle_.promise().error) {
      std::rethrow_exception(child.handle_.promise().error);
    }
  }
};

inline Task::ChildAwaiter Task::operator co_await() && noexcept {
  return ChildAwaiter{std::move(*this)};
}

// The bookkeeping of one started task; owned by the host.
struct TaskRoot {
  uint64_t id = 0;
  const FrameInfo* frame = nullptr;
  Task top;                         // owns the outermost frame
  std::coroutine_handle<> waiting;  // the innermost suspended frame
  IWait* wait = nullptr;            // what it waits for; lives in that frame
  bool executing = false;
  bool finished = false;
  bool stopRequested = false;

  void Park(std::coroutine_handle<> h, IWait* w) {
    waiting = h;
    wait = w;
  }
};

inline std::coroutine_handle<> Task::FinalAwaiter::await_suspend(Handle h) noexcept {
  auto& p = h.promise();
  if (p.continuation) return p.continuation;
  if (p.root != nullptr) p.root->finished = true;
  return std::noop_coroutine();
}

// Base of the awaiters that park a task until Ready() holds.
class WaitAwaiter : public IWait {
 public:
  bool await_ready() { return false; }
  void await_suspend(Task::Handle h) {
    TaskRoot* root = h.promise().root;
    OnSuspend(*root->frame);
    root->Park(h, this);
  }
  void await_resume() {}

 protected:
  ~WaitAwaiter() = default;
  virtual void OnSuspend(const FrameInfo& frame) { (void)frame; }
};

// Resumes on the next frame.
class NextFrame final : public WaitAwaiter {
 public:
  bool Ready() override { return frame_->count > suspended_; }

 private:
  void OnSuspend(const FrameInfo& frame) override {
    frame_ = &frame;
    suspended_ = frame.count;
  }
  const FrameInfo* frame_ = nullptr;
  uint64_t suspended_ = 0;
};

// Resumes on the first frame whose time is at least `seconds` after the frame that
// started the wait (at least one frame later).
class WaitSeconds final : public WaitAwaiter {
 public:
  explicit WaitSeconds(double seconds) : seconds_(seconds) {}
  bool Ready() override {
    return frame_->count > suspended_ && ClockReached(frame_->time, deadline_);
  }

 private:
  void OnSuspend(const FrameInfo& frame) override {
    frame_ = &frame;
    suspended_ = frame.count;
    deadline_ = frame.time + seconds_;
  }
  double seconds_;
  const FrameInfo* frame_ = nullptr;
  uint64_t suspended_ = 0;
  double deadline_ = 0;
};

// Resumes as soon as `condition` holds; asked at once, then once per frame.
class WaitUntil final : public IWait {
 public:
  explicit WaitUntil(std::function<bool()> condition) : condition_(std::move(condition)) {}
  bool await_ready() { return condition_(); }
  void await_suspend(Task::Handle h) { h.promise().root->Park(h, this); }
  void await_resume() {}
  bool Ready() override { return condition_(); }

 private:
  std::function<bool()> condition_;
};

}  // namespace host
