/*
 * Checks a gate that threads pass when it is open and wait at when it is closed, with or without a
 * time limit. The tests start waiting threads, hold off until the gate's own count shows that they
 * have arrived, then open, close, dispose or destroy it and count who got through. A wait returns
 * true for a thread let through and false for one that ran out of time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Utils/Concurrency/DbThreadsGator.h"
#include "support/engine/WaitFor.h"

namespace quarnel {
namespace {

using qvtest::WaitFor;

// Starts `count` threads that wait at the gate without limit and count their passing.
struct Waiters {
  Waiters(DbThreadsGator& gate, int count) {
    for (int i = 0; i < count; ++i) {
      // The threads use the gate and this object by reference, so both must stay in place until
      // they have finished.
      threads.emplace_back([&gate, this] {
        if (gate.PutGateHere()) ++passed;
      });
    }
  }
  void Join() {
    for (auto& t : threads) t.join();
    // Makes a second call do nothing, so the destructor can join again after a test has already
    // done so.
    threads.clear();
  }
  ~Waiters() { Join(); }
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
};

TEST(DbThreadsGator, OpenOrClosedAsBuiltAndSwitchedInAnyState) {
  struct Case {
    const char* name;
    std::optional<bool> built;   // none: default constructor
    std::vector<bool> switches;  // true: OpenGate, false: CloseGate
    bool open;
  };
  const Case cases[] = {
      {"default", std::nullopt, {}, true},
      {"built open", true, {}, true},
      {"built closed", false, {}, false},
      {"open an open gate", true, {true}, true},
      {"close a closed gate", false, {false}, false},
      {"close then open", true, {false, true}, true},
      {"open then close", false, {true, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DbThreadsGator> gate =
        c.built ? std::make_unique<DbThreadsGator>(*c.built) : std::make_unique<DbThreadsGator>();
    for (bool open : c.switches) EXPECT_TRUE(open ? gate->OpenGate() : gate->CloseGate());
    // A limit of 0 asks for the state without blocking, which makes a closed gate testable on the
    // test thread.
    EXPECT_EQ(gate->PutGateHere(0), c.open);
    if (c.open) {
      // Passing does not close it.
      EXPECT_TRUE(gate->PutGateHere());
      EXPECT_TRUE(gate->PutGateHere(-1));
      EXPECT_TRUE(gate->PutGateHere(0));
    }
  }
}

TEST(DbThreadsGator, TimedWaitOnAClosedGateGivesUpAfterItsTime) {
  DbThreadsGator gate(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(gate.PutGateHere(50));
  // Only the lower bound is checked, since a busy machine may wake the thread much later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_THROW(gate.PutGateHere(-2), std::invalid_argument);
  // Neither the expired wait nor the rejected argument may leave a waiter counted.
  EXPECT_EQ(gate.Waiters(), 0);
}

TEST(DbThreadsGator, ClosedGateHoldsWaitersUntilOpenedFromAnotherThread) {
  DbThreadsGator gate(false);
  std::atomic<bool> timedPassed{false};
  // The limit is ten minutes, so a quick pass comes from the opening and not from the time running
  // out.
  std::thread timed([&] { timedPassed = gate.PutGateHere(600000); });
  {
    Waiters waiters(gate, 3);
    // Three waiters without a limit and the timed one make 4.
    ASSERT_TRUE(WaitFor([&] { return gate.Waiters() == 4; }));
    EXPECT_EQ(waiters.passed.load(), 0);
    std::thread([&] { EXPECT_TRUE(gate.OpenGate()); }).join();
    waiters.Join();
    EXPECT_EQ(waiters.passed.load(), 3);
  }
  timed.join();
  EXPECT_TRUE(timedPassed.load());
  EXPECT_TRUE(gate.PutGateHere(0));  // stays open
}

TEST(DbThreadsGator, CloseThenOpenFromASecondThreadReleasesAllThree) {
  DbThreadsGator gate;
  // A gate built by default is open, so it has to be closed before the waiters start or they would
  // walk straight through.
  std::thread([&] { EXPECT_TRUE(gate.CloseGate()); }).join();
  Waiters waiters(gate, 3);
  ASSERT_TRUE(WaitFor([&] { return gate.Waiters() == 3; }));
  std::thread([&] { EXPECT_TRUE(gate.OpenGate()); }).join();
  waiters.Join();
  EXPECT_EQ(waiters.passed.load(), 3);
}

TEST(DbThreadsGator, OpeningReleasesEveryWaiterEvenWhenClosedAgainAtOnce) {
  DbThreadsGator gate(false);
  Waiters waiters(gate, 5);
  ASSERT_TRUE(WaitFor([&] { return gate.Waiters() == 5; }));
  gate.OpenGate();
  // The waiters may not have woken yet when this runs. The opening must count for everyone already
  // waiting, or the join below would hang, while later arrivals find the gate closed.
  gate.CloseGate();
  waiters.Join();
  EXPECT_EQ(waiters.passed.load(), 5);
  EXPECT_FALSE(gate.PutGateHere(0));
}

TEST(DbThreadsGator, DestructionReleasesWaitersAndWaitsForThemToLeave) {
  auto gate = std::make_unique<DbThreadsGator>(false);
  Waiters waiters(*gate, 3);
  ASSERT_TRUE(WaitFor([&] { return gate->Waiters() == 3; }));
  // Returns only after the three have left the gate; were it sooner, they would touch a freed
  // gate, which the sanitizer builds report.
  gate.reset();
  // The threads still hold a reference to the destroyed gate, but by now they only have their own
  // counter left to touch.
  waiters.Join();
  EXPECT_EQ(waiters.passed.load(), 3);
}

TEST(DbThreadsGator, DisposedGateLetsEveryoneThroughAndRefusesSwitching) {
  DbThreadsGator gate(false);
  gate.Dispose();
  // A second disposal must be harmless.
  gate.Dispose();
  EXPECT_TRUE(gate.PutGateHere(0));
  EXPECT_TRUE(gate.PutGateHere());
  // Refused, and the gate must stay passable: the last check would fail if this had closed it all
  // the same.
  EXPECT_FALSE(gate.CloseGate());
  EXPECT_FALSE(gate.OpenGate());
  EXPECT_TRUE(gate.PutGateHere(0));
}

}  // namespace
}  // namespace quarnel
