#include "Engine/BackgroundNotifications.h"

#include "Utils/Concurrency/AsyncOperations.h"

namespace quarnel {

namespace {
// The notifications whose notifier the calling thread is running now, if any.
thread_local const void* runningNotificationsOf = nullptr;
}  // namespace

BackgroundNotifications::BackgroundNotifications() : shared_(std::make_shared<Shared>()) {}

void BackgroundNotifications::SetNotifier(Notifier notifier) {
  std::lock_guard guard(shared_->mutex);
  shared_->notifier = std::move(notifier);
}

void BackgroundNotifications::Notify(std::string noti, std::any obj) {
  {
    std::lock_guard guard(shared_->mutex);
    if (shared_->stopped || !shared_->notifier) return;
    ++shared_->pending;
  }
  // The task holds the shared state, not the engine, so it never outlives what it touches.
  auto task = [shared = shared_, noti = std::move(noti), obj = std::move(obj)]() {
    Run(shared, noti, obj);
  };
  try {
    AsyncOperations::DoAsync(std::move(task));
  } catch (...) {
    std::lock_guard guard(shared_->mutex);
    --shared_->pending;
    shared_->idle.notify_all();
  }
}

void BackgroundNotifications::Run(const std::shared_ptr<Shared>& shared, const std::string& noti,
                                  const std::any& obj) {
  Notifier notifier;
  {
    std::lock_guard guard(shared->mutex);
    notifier = shared->notifier;  // queued before the stop: still delivered
  }
  if (notifier) {
    runningNotificationsOf = shared.get();
    try {
      notifier(noti, obj);
    } catch (...) {
      // The host's failure is its own; a background event is never worth a crash.
    }
    runningNotificationsOf = nullptr;
  }
  std::lock_guard guard(shared->mutex);
  --shared->pending;
  shared->idle.notify_all();
}

bool BackgroundNotifications::RunningOnThisThread() { return runningNotificationsOf != nullptr; }

void BackgroundNotifications::StopAndWait() {
  const int self = runningNotificationsOf == shared_.get() ? 1 : 0;
  std::unique_lock lock(shared_->mutex);
  shared_->stopped = true;
  shared_->idle.wait(lock, [&] { return shared_->pending <= self; });
}

}  // namespace quarnel
