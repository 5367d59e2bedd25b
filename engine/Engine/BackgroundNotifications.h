// The engine's background notifications: each Notify queues one call of the host's
// notifier on the engine's pool (never the caller's thread) and returns at once; what the
// notifier throws is dropped. StopAndWait refuses new notifications and waits until the
// queued ones have been delivered and the running ones have ended (a call from inside a
// notification does not wait for itself). Any thread.
#pragma once

#include <any>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quarnel {

class BackgroundNotifications {
 public:
  using Notifier = std::function<void(const std::string&, const std::any&)>;

  BackgroundNotifications();
  void SetNotifier(Notifier notifier);
  void Notify(std::string noti, std::any obj);
  void StopAndWait();
  // Whether the calling thread is running a notifier now (of any engine).
  static bool RunningOnThisThread();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable idle;
    Notifier notifier;
    int pending = 0;
    bool stopped = false;
  };
  static void Run(const std::shared_ptr<Shared>& shared, const std::string& noti,
                  const std::any& obj);

  std::shared_ptr<Shared> shared_;
};

}  // namespace quarnel
