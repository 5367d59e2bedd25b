/*
 * Starts background work through the overloads of DoAsync and checks what ran, in which order and
 * on which thread. Work and callbacks write into a Probe, which the test thread waits on until the
 * expected number of events has arrived. Exceptions from either go to a process-wide failure
 * handler, which the fixture points at a second Probe for the length of one test. Missing work is
 * different: it throws straight out of the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Utils/Concurrency/AsyncOperations.h"
#include "support/engine/WaitFor.h"

namespace quarnel {
namespace {

// Collects what the background work and its callback did, and on which threads.
class Probe {
 public:
  // Runs on the background threads. Event and thread id are added under one lock, so the two lists
  // stay the same length and a waiter never sees half an entry.
  void Record(std::string event) {
    std::lock_guard lk(mutex_);
    events_.push_back(std::move(event));
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }
  // The events once `count` have arrived (fewer when the generous limit passed).
  std::vector<std::string> Await(size_t count) {
    std::unique_lock lk(mutex_);
    // The condition is tested before sleeping, so a count of 0 returns at once with whatever is
    // there. After the limit the caller gets a short list, and its comparison fails instead of the
    // test hanging.
    changed_.wait_for(lk, qvtest::kGenerousLimit, [&] { return events_.size() >= count; });
    return events_;
  }
  // True for an empty list as well, so it means something only after Await has seen the expected
  // events.
  bool AllOffThread(std::thread::id caller) {
    std::lock_guard lk(mutex_);
    return std::none_of(threads_.begin(), threads_.end(),
                        [&](std::thread::id id) { return id == caller; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> threads_;
};

class AsyncOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler is static state and captures this fixture, so TearDown has to take it out before
    // `failures` is destroyed.
    AsyncOperations::SetFailureHandler([this](std::exception_ptr e) {
      try {
        // Rethrowing is the way to reach the message, since an exception_ptr gives no direct
        // access to the exception it holds.
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        failures.Record(ex.what());
      }
    });
  }
  void TearDown() override { AsyncOperations::SetFailureHandler(nullptr); }
  Probe failures;
};

// Turns a list into one string so that a mismatch prints readably: {"f", "cb"} becomes "f|cb", and
// an empty list becomes "".
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "|") + p;
  return out;
}

TEST_F(AsyncOperationsTest, EveryFormRunsItsWorkAndCallbackOffTheCallersThread) {
  using S = std::string;
  struct Case {
    const char* name;
    // Takes the probe as a shared_ptr that the lambdas copy, so work still running after a
    // timed-out wait writes into a live object.
    std::function<void(std::shared_ptr<Probe>)> start;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"action", [](auto p) { AsyncOperations::DoAsync([p] { p->Record("f"); }); }, {"f"}},
      {"action then callback",
       [](auto p) { AsyncOperations::DoAsync([p] { p->Record("f"); }, [p] { p->Record("cb"); }); },
       {"f", "cb"}},
      {"action of one",
       [](auto p) {
         // Values after the callable are handed to it as arguments; here 1 arrives as `a` and the
         // event reads "f 1".
         AsyncOperations::DoAsync([p](int a) { p->Record("f " + std::to_string(a)); }, 1);
       },
       {"f 1"}},
      {"action of one then callback",
       [](auto p) {
         AsyncOperations::DoAsync([p](int a) { p->Record("f " + std::to_string(a)); }, 1,
                                  [p] { p->Record("cb"); });
       },
       {"f 1", "cb"}},
      {"action of two",
       [](auto p) {
         // Arguments keep their order and types: 1 and "two" give "f 1two".
         AsyncOperations::DoAsync([p](int a, S b) { p->Record("f " + std::to_string(a) + b); }, 1,
                                  S("two"));
       },
       {"f 1two"}},
      {"action of three",
       [](auto p) {
         AsyncOperations::DoAsync(
             [p](int a, int b, int c) { p->Record("f " + std::to_string(a + b + c)); }, 1, 2, 3);
       },
       {"f 6"}},
      {"action of four",
       [](auto p) {
         AsyncOperations::DoAsync(
             [p](int a, int b, int c, S d) { p->Record("f " + std::to_string(a * b * c) + d); }, 2,
             3, 4, S("!"));
       },
       {"f 24!"}},
      {"function, result dropped",
       [](auto p) {
         AsyncOperations::DoAsync([p] {
           p->Record("f");
           return 42;
         });
       },
       {"f"}},
      {"function then callback with result",
       [](auto p) {
         // The callback takes what the work returned, so "cb 42" shows that the result was passed
         // on and not just that the callback ran.
         AsyncOperations::DoAsync(
             [p] {
               p->Record("f");
               return 42;
             },
             [p](int r) { p->Record("cb " + std::to_string(r)); });
       },
       {"f", "cb 42"}},
      {"function of one, result dropped",
       [](auto p) {
         AsyncOperations::DoAsync(
             [p](int a) {
               p->Record("f " + std::to_string(a));
               return a;
             },
             5);
       },
       {"f 5"}},
      {"function of one then callback with result",
       [](auto p) {
         AsyncOperations::DoAsync(
             [p](S a) {
               p->Record("f " + a);
               return a + a;
             },
             S("ab"), [p](S r) { p->Record("cb " + r); });
       },
       {"f ab", "cb abab"}},
      {"function of two, result dropped",
       [](auto p) {
         AsyncOperations::DoAsync(
             [p](int a, int b) {
               // Subtraction depends on the order of the arguments: 9 - 4 gives 5, while swapped
               // values would give -5.
               p->Record("f " + std::to_string(a - b));
               return a - b;
             },
             9, 4);
       },
       {"f 5"}},
      {"std::function work and an empty callback",
       [](auto p) {
         // An empty std::function is accepted as a callback and simply not called. As the work
         // itself it is an error, which MissingWorkFailsAtTheCall checks.
         AsyncOperations::DoAsync(std::function<void()>([p] { p->Record("f"); }),
                                  std::function<void()>());
       },
       {"f"}},
      {"move-only value and result",
       [](auto p) {
         // A unique_ptr cannot be copied, so this compiles only while value and result are moved
         // the whole way. The 7 goes in, 8 comes out and the callback reads it.
         AsyncOperations::DoAsync(
             [](std::unique_ptr<int> v) { return std::make_unique<int>(*v + 1); },
             std::make_unique<int>(7),
             [p](std::unique_ptr<int> r) { p->Record("cb " + std::to_string(*r)); });
       },
       {"cb 8"}},
  };
  const auto caller = std::this_thread::get_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = std::make_shared<Probe>();
    c.start(probe);
    EXPECT_EQ(Join(probe->Await(c.events.size())), Join(c.events));
    EXPECT_TRUE(probe->AllOffThread(caller));
  }
  // No case may have reported a failure up to this point; a count of 0 reads the list without
  // waiting.
  EXPECT_EQ(Join(failures.Await(0)), "");
}

TEST_F(AsyncOperationsTest, FailureOfTheWorkSkipsTheCallbackAndReachesTheHandler) {
  auto probe = std::make_shared<Probe>();
  // The return type is spelled out because a body that only throws would be deduced as void, and
  // the callback here expects an int.
  AsyncOperations::DoAsync([]() -> int { throw std::runtime_error("work failed"); },
                           [probe](int) { probe->Record("cb"); });
  // Waiting for this report before starting the next work fixes the order of the messages; started
  // together, the two failures could arrive either way round.
  EXPECT_EQ(Join(failures.Await(1)), "work failed");
  AsyncOperations::DoAsync([] { throw std::logic_error("second"); },
                           [probe] { probe->Record("cb"); });
  EXPECT_EQ(Join(failures.Await(2)), "work failed|second");
  // A failing callback is reported the same way.
  AsyncOperations::DoAsync([] {}, [] { throw std::runtime_error("callback failed"); });
  EXPECT_EQ(Join(failures.Await(3)), "work failed|second|callback failed");
  EXPECT_EQ(Join(probe->Await(0)), "");
}

TEST_F(AsyncOperationsTest, MissingWorkFailsAtTheCall) {
  EXPECT_THROW(AsyncOperations::DoAsync(std::function<void()>()), ArgumentNullException);
  // Work that takes arguments is checked in the same way, before anything is started.
  EXPECT_THROW(AsyncOperations::DoAsync(std::function<int(int)>(), 1), ArgumentNullException);
  // A null function pointer counts as missing work too, not only an empty std::function.
  void (*none)() = nullptr;
  EXPECT_THROW(AsyncOperations::DoAsync(none, [] {}), ArgumentNullException);
}

// Each piece of work waits until all of them run at once: only a pool that never queues work
// behind busy threads lets them meet.
TEST_F(AsyncOperationsTest, WorkOfSeparateCallsRunsInParallel) {
  constexpr int kWork = 24;
  auto mutex = std::make_shared<std::mutex>();
  auto cv = std::make_shared<std::condition_variable>();
  auto arrived = std::make_shared<int>(0);
  auto probe = std::make_shared<Probe>();
  for (int i = 0; i < kWork; ++i) {
    // Copies the shared_ptrs, so mutex, condition and counter outlive the test function if some of
    // the work finishes late.
    AsyncOperations::DoAsync([=] {
      std::unique_lock lk(*mutex);
      ++*arrived;
      cv->notify_all();
      // Waiting gives up the mutex, which lets the next arrival count itself. The first 23 sleep
      // here and the 24th makes the condition true for all of them.
      const bool met = cv->wait_for(lk, qvtest::kGenerousLimit, [&] { return *arrived == kWork; });
      // Released before recording so that the others can leave their wait without queuing behind
      // the probe's own lock.
      lk.unlock();
      probe->Record(met ? "met" : "alone");
    });
  }
  const auto events = probe->Await(kWork);
  ASSERT_EQ(events.size(), static_cast<size_t>(kWork));
  EXPECT_EQ(std::count(events.begin(), events.end(), "met"), kWork);
}

}  // namespace
}  // namespace quarnel
