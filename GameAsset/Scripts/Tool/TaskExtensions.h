// Awaiting a result unless a token is cancelled first:
//   T value = co_await TaskExtensions::WithCancellation(std::move(future), token);
// resumes with the future's value (its failure raised again) when it is ready first, or
// raises OperationCanceledException carrying the token when the token is cancelled first
// (also when it already was). The registration on the token is released on every path,
// also when the waiting task is stopped. Main thread only; the future may be fulfilled
// from any thread.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "platform/Cancellation.h"
#include "platform/Task.h"

namespace voice {

template <class T>
class CancellableWait final : public host::WaitAwaiter {
 public:
  CancellableWait(std::future<T> task, host::CancellationToken token)
      : task_(std::move(task)), token_(std::move(token)), signalled_(std::make_shared<bool>(false)) {
    // The completion signal: the token's callback completes it.
    registration_ = token_.Register([s = signalled_] { *s = true; });
  }
  CancellableWait(CancellableWait&&) = delete;

  bool await_ready() { return Ready(); }
  bool Ready() override { return *signalled_ || TaskDone(); }
  T await_resume() {
    registration_.Dispose();
    if (*signalled_) throw host::OperationCanceledException(token_);
    return task_.get();
  }

 private:
  bool TaskDone() const {
    return task_.valid() &&
           task_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  std::future<T> task_;
  host::CancellationToken token_;
  std::shared_ptr<bool> signalled_;
  host::CancellationTokenRegistration registration_;
};

struct TaskExtensions {
  template <class T>
  static CancellableWait<T> WithCancellation(std::future<T> task,
                                             host::CancellationToken cancellationToken) {
    return CancellableWait<T>(std::move(task), std::move(cancellationToken));
  }
};

}  // namespace voice
