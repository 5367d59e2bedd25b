/*
 * Checks the race between a future's result and a cancellation token in
 * TaskExtensions::WithCancellation. Waiter runs the wait as a host task and turns its end into
 * plain fields, which the tests read after running frames. Besides the outcome, the tests follow
 * the token's RegistrationCount: it is 1 while the wait is pending and must be back at 0 however
 * the wait ends.
 */
#include "GameAsset/Scripts/Tool/TaskExtensions.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Cancellation.h"
#include "platform/Component.h"
#include "platform/Host.h"
#include "support/app/HostHarness.h"

namespace voice {
namespace {

class Waiter : public host::Component {
 public:
  // Both parameters are taken by value, so the coroutine frame owns them across the suspension;
  // references could dangle once the call that started the task returns.
  host::Task Wait(std::future<int> future, host::CancellationToken token) {
    try {
      value = co_await TaskExtensions::WithCancellation(std::move(future), token);
      outcome = "value";
    } catch (const host::OperationCanceledException& e) {
      outcome = "cancelled";
      carriesToken = e.token() == token;
    } catch (const std::exception& e) {
      outcome = std::string("error: ") + e.what();
    }
  }
  // Stays empty while the wait is pending, and also when the task is stopped before it ends.
  std::string outcome;
  int value = 0;
  bool carriesToken = false;
};

struct Fixture {
  // Must stand before w, whose initializer creates its object on this host.
  qvtest::HostHarness h;
  Waiter& w = h.host().CreateObject("w").AddComponent<Waiter>();
};

TEST(WithCancellation, ResultArrivesFromAnotherThreadBeforeCancel) {
  Fixture f;
  host::CancellationTokenSource cts;
  std::promise<int> p;
  f.w.StartTask(f.w.Wait(p.get_future(), cts.Token()));
  f.h.Frames(3);
  EXPECT_EQ(f.w.outcome, "");
  EXPECT_EQ(cts.Token().RegistrationCount(), 1u);
  // Joining first makes sure the value is set before the next frame, so that single frame has to
  // deliver it.
  std::thread([&] { p.set_value(42); }).join();
  f.h.Frame();
  EXPECT_EQ(f.w.outcome, "value");
  EXPECT_EQ(f.w.value, 42);
  EXPECT_EQ(cts.Token().RegistrationCount(), 0u);  // released on the success path
  cts.Cancel();                                     // late: nothing left to run
}

TEST(WithCancellation, CancelFirstRaisesCancelledCarryingTheToken) {
  for (bool before : {false, true}) {
    SCOPED_TRACE(before ? "cancelled before the wait" : "cancelled during the wait");
    Fixture f;
    host::CancellationTokenSource cts;
    std::promise<int> p;
    if (before) cts.Cancel();
    f.w.StartTask(f.w.Wait(p.get_future(), cts.Token()));
    f.h.Frame();
    // Ends the pending wait in the second round's counterpart, the "during" case; in the "before"
    // case the source is already cancelled and this call must change nothing.
    cts.Cancel();
    f.h.Frame();
    EXPECT_EQ(f.w.outcome, "cancelled");
    EXPECT_TRUE(f.w.carriesToken);
    EXPECT_EQ(cts.Token().RegistrationCount(), 0u);
    p.set_value(1);  // the result that lost the race is dropped
    f.h.Frame();
    EXPECT_EQ(f.w.outcome, "cancelled");
  }
}

TEST(WithCancellation, FailureOfTheTaskIsRaisedAgain) {
  Fixture f;
  host::CancellationTokenSource cts;
  std::promise<int> p;
  f.w.StartTask(f.w.Wait(p.get_future(), cts.Token()));
  // The failure is set before any frame has run, so one frame is enough to bring it to the waiter.
  p.set_exception(std::make_exception_ptr(std::runtime_error("boom")));
  f.h.Frame();
  EXPECT_EQ(f.w.outcome, "error: boom");
  EXPECT_EQ(cts.Token().RegistrationCount(), 0u);
}

TEST(WithCancellation, StoppingTheWaitingTaskReleasesTheRegistration) {
  Fixture f;
  host::CancellationTokenSource cts;
  std::promise<int> p;
  f.w.StartTask(f.w.Wait(p.get_future(), cts.Token()));
  f.h.Frame();
  EXPECT_EQ(cts.Token().RegistrationCount(), 1u);
  // Stopping destroys the suspended coroutine, so the registration has to be released by
  // destruction, as no code after the co_await runs.
  f.w.StopAllTasks();
  EXPECT_EQ(cts.Token().RegistrationCount(), 0u);
  cts.Cancel();  // must not reach the destroyed wait
  EXPECT_EQ(f.w.outcome, "");
}

TEST(WithCancellation, TokenWithoutSourceNeverCancels) {
  Fixture f;
  std::promise<int> p;
  f.w.StartTask(f.w.Wait(p.get_future(), host::CancellationToken::None()));
  f.h.Frames(2);
  p.set_value(7);
  f.h.Frame();
  EXPECT_EQ(f.w.outcome, "value");
  EXPECT_EQ(f.w.value, 7);
}

}  // namespace
}  // namespace voice
