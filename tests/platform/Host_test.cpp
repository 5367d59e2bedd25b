/*
 * Drives the host frame by frame and checks the order in which component callbacks, tasks,
 * scheduled calls and worker jobs run. Recorder and Tasks append to a journal that the tests
 * compare as a whole, so an extra or misplaced entry fails as well as a lacking one. The harness
 * moves a scripted clock with each frame, which makes the timing exact. Worker jobs are first run
 * by hand between frames, then on real threads with a host built in the test.
 */
#include "platform/Host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ScopeGuard.h"
#include "platform/Workers.h"
#include "support/app/HostHarness.h"

namespace host {
namespace {

using qvtest::HostHarness;

// Writes every callback it receives into a shared journal.
class Recorder : public Component {
 public:
  explicit Recorder(std::vector<std::string>* journal, std::string name = "r")
      : journal_(journal), name_(std::move(name)) {}
  // The name in front tells several recorders apart when they share one journal, as in "c.Awake"
  // and "d.Awake".
  void Note(const std::string& what) { journal_->push_back(name_ + "." + what); }

 protected:
  void Awake() override { Note("Awake"); }
  void OnEnable() override { Note("OnEnable"); }
  void Start() override { Note("Start"); }
  void Update() override { Note("Update"); }
  void OnDisable() override { Note("OnDisable"); }
  void OnDestroy() override { Note("OnDestroy"); }
  void OnApplicationPause(bool p) override { Note(p ? "Pause" : "Resume"); }
  void OnApplicationFocus(bool f) override { Note(f ? "Focus" : "FocusLost"); }

 private:
  std::vector<std::string>* journal_;
  std::string name_;
};

using J = std::vector<std::string>;

TEST(HostLifecycle, CallbacksFollowCreationFramesEnableAndDestroy) {
  J j;  // outlives the host, whose teardown still reports
  HostHarness h;
  auto& o = h.host().CreateObject("o");
  auto& r = o.AddComponent<Recorder>(&j);
  // Awake and OnEnable run inside AddComponent, while Start waits for the first frame and comes
  // just before the first Update.
  EXPECT_EQ(j, (J{"r.Awake", "r.OnEnable"}));
  h.Frame();
  h.Frame();
  EXPECT_EQ(j, (J{"r.Awake", "r.OnEnable", "r.Start", "r.Update", "r.Update"}));
  j.clear();
  r.SetEnabled(false);
  h.Frame();
  r.SetEnabled(true);
  h.Frame();
  // The frame spent disabled leaves no Update, and enabling again does not repeat Start.
  EXPECT_EQ(j, (J{"r.OnDisable", "r.OnEnable", "r.Update"}));
  j.clear();
  h.host().SetApplicationFocus(false);
  h.host().SetApplicationPause(true);
  EXPECT_EQ(j, (J{"r.FocusLost", "r.Pause"}));
  j.clear();
  h.host().Destroy(o);
  EXPECT_TRUE(j.empty());  // destruction waits for the end of the frame
  h.Frame();
  // An object marked for destruction still gets its Update in that frame, and OnDisable comes
  // before OnDestroy.
  EXPECT_EQ(j, (J{"r.Update", "r.OnDisable", "r.OnDestroy"}));
  EXPECT_EQ(h.host().Find("o"), nullptr);
}

TEST(HostLifecycle, InactiveObjectsWakeWhenActivatedAndChildrenFollowParents) {
  J j;  // outlives the host, whose teardown still reports
  HostHarness h;
  auto& parent = h.host().CreateObject("p");
  auto& child = h.host().CreateObject("c", &parent);
  // Done before the components are added; on an active object AddComponent would call Awake at
  // once and the journal would not stay empty.
  parent.SetActive(false);
  child.AddComponent<Recorder>(&j, "c");
  auto& disabled = child.AddComponent<Recorder>(&j, "d");
  disabled.SetEnabled(false);
  h.Frame();
  EXPECT_TRUE(j.empty());
  EXPECT_FALSE(child.activeInHierarchy());
  parent.SetActive(true);
  EXPECT_EQ(j, (J{"c.Awake", "c.OnEnable", "d.Awake"}));  // a disabled one wakes, no enable
  EXPECT_EQ(h.host().Find("p/c"), &child);
  j.clear();
  parent.SetActive(false);
  // Only c reports, because d was disabled by itself and so had never been enabled.
  EXPECT_EQ(j, (J{"c.OnDisable"}));
}

TEST(HostLifecycle, AFailingCallbackIsLoggedAndTheFrameGoesOn) {
  struct Thrower : Component {
    void Update() override { throw std::runtime_error("boom"); }
  };
  J j;  // outlives the host, whose teardown still reports
  HostHarness h;
  auto& o = h.host().CreateObject("o");
  // Added ahead of the recorder, so that the recorder's Update shows the frame going on to the
  // next component after the failure.
  o.AddComponent<Thrower>();
  o.AddComponent<Recorder>(&j);
  h.Frame();
  EXPECT_EQ(h.log().Count("Exception: boom"), 1u);
  EXPECT_EQ(j.back(), "r.Update");
}

// ---------------------------------------------------------------- tasks

struct Tasks : Component {
  J* j = nullptr;
  bool flag = false;
  int guardsRun = 0;

  Task Counter(int frames) {
    j->push_back("begin");
    for (int i = 0; i < frames; ++i) {
      co_await NextFrame();
      j->push_back("frame " + std::to_string(host().FrameCount()));
    }
    j->push_back("end");
  }
  Task Sleeper(double seconds) {
    co_await WaitSeconds(seconds);
    j->push_back("woke at " + std::to_string(host().FrameCount()));
  }
  Task Waiter() {
    co_await WaitUntil([this] { return flag; });
    j->push_back("flag seen");
  }
  Task Child(int value) {
    // The guard lives in the coroutine's own frame, so it runs when the body finishes, when it
    // throws, and when the task is destroyed while waiting.
    ScopeGuard g([this] { ++guardsRun; });
    co_await NextFrame();
    // Thrown after a wait, so the failure has to travel through the parent's co_await and not out
    // of the plain call to Child.
    if (value < 0) throw std::runtime_error("negative");
    j->push_back("child " + std::to_string(value));
  }
  Task Parent() {
    ScopeGuard g([this] { ++guardsRun; });
    co_await Child(1);
    j->push_back("after child");
    try {
      co_await Child(-1);
    } catch (const std::runtime_error& e) {
      j->push_back(std::string("caught ") + e.what());
    }
    co_await WaitUntil([this] { return flag; });
    j->push_back("parent done");
  }
  Task Failing() {
    co_await NextFrame();
    throw std::runtime_error("task failed");
  }
  Task StopsItself() {
    j->push_back("before stop");
    // A coroutine may only be destroyed while it is suspended. This one is running, so the stop
    // can take hold no earlier than its next co_await.
    StopAllTasks();
    j->push_back("runs on to its next wait");
    co_await NextFrame();
    j->push_back("never");
  }
  Task StartsAnother() {
    co_await NextFrame();
    // The new task runs up to its first wait inside StartTask, which is why "begin" stands before
    // "started" in the journal.
    StartTask(Counter(1));
    j->push_back("started");
  }
};

TEST(HostTasks, FirstStepRunsAtOnceAndEachWaitResumesOnALaterFrame) {
  J j;  // outlives the host, whose teardown still reports
  HostHarness h;
  auto& t = h.host().CreateObject("o").AddComponent<Tasks>();
  t.j = &j;
  TaskId id = t.StartTask(t.Counter(2));
  EXPECT_EQ(j, (J{"begin"}));
  EXPECT_TRUE(t.IsTaskRunning(id));
  h.Frames(3);
  // The frame count already includes the running frame, so the first resumption reads 1. No wait
  // follows the second one, so "end" falls in frame 2 as well.
  EXPECT_EQ(j, (J{"begin", "frame 1", "frame 2", "end"}));
  EXPECT_FALSE(t.IsTaskRunning(id));
  EXPECT_EQ(h.host().RunningTaskCount(), 0u);
}

TEST(HostTasks, WaitSecondsFollowsTheHostClock) {
  J j;  // outlives the host, whose teardown still reports
  HostHarness h;
  auto& t = h.host().CreateObject("o").AddComponent<Tasks>();
  t.j = &j;
  t.StartTask(t.Sleeper(1.0));
  h.Frames(29);
  EXPECT_TRUE(j.empty());
  h.Frame();  // 30 steps of 1/30 s make one second
  EXPECT_EQ(j, (J{"woke at 30"}));
  t.StartTask(t.Sleeper(100));
  // The wait compares elapsed time and does not count frames, so a single step of 100 s satisfies
  // it.
  h.Frame(100);  // one long frame is enough
  EXPECT_EQ(j.back(), "woke at 31");
}

TEST(HostTasks, ChildTasksRunInsideTheirParentAndRaiseTheirFailures) {
  J j;  // outlives the host, whose teardown still reports
  HostHarness h;
  auto& t = h.host().CreateObject("o").AddComponent<Tasks>();
  t.j = &j;
  t.StartTask(t.Parent());
  // In frame 1 the first child ends, and the parent goes on in the same frame and enters the
  // second child. In frame 2 that child throws and the parent catches it. Frame 3 finds the flag
  // still false, so the parent keeps waiting.
  h.Frames(3);
  EXPECT_EQ(j, (J{"child 1", "after child", "caught negative"}));
  EXPECT_EQ(t.guardsRun, 2);  // both children ended
  t.flag = true;
  h.Frame();
  EXPECT_EQ(j.back(), "parent done");
  EXPECT_EQ(t.guardsRun, 3);
}

TEST(HostTasks, StoppingDestroysTheWholeChainAndRunsItsGuards) {
  J j;  // outlives the host, whose teardown still reports
  HostHarness h;
  auto& o = h.host().CreateObject("o");
  auto& t = o.AddComponent<Tasks>();
  t.j = &j;
  t.StartTask(t.Parent());  // parked inside its first child
  t.StartTask(t.Waiter());
  t.StopAllTasks();
  EXPECT_EQ(t.guardsRun, 2);  // child's guard and parent's guard
  EXPECT_EQ(h.host().RunningTaskCount(), 0u);
  // The condition Waiter was waiting for now holds, so a task that had survived the stop would
  // write to the journal.
  t.flag = true;
  h.Frames(3);
  EXPECT_TRUE(j.empty());

  // deactivating the object stops its tasks too
  t.flag = false;
  t.StartTask(t.Parent());
  o.SetActive(false);
  EXPECT_EQ(t.guardsRun, 4);
  // The id 0 stands for no task. The refused coroutine never ran its first step either, or "begin"
  // would be in the journal.
  EXPECT_EQ(t.StartTask(t.Counter(1)), 0u);  // an inactive object starts nothing
  EXPECT_TRUE(h.log().Contains("inactive"));
}

TEST(HostTasks, ATaskThatStopsItselfEndsAtItsNextWait) {
  J j;  // outlives the host, whose teardown still reports
  HostHarness h;
  auto& t = h.host().CreateObject("o").AddComponent<Tasks>();
  t.j = &j;
  TaskId id = t.StartTask(t.StopsItself());
  // The stop was asked for during the first step, so the task no longer counts as running when
  // StartTask returns, though its body ran on to the wait.
  EXPECT_FALSE(t.IsTaskRunning(id));
  h.Frames(2);
  EXPECT_EQ(j, (J{"before stop", "runs on to its next wait"}));
}

TEST(HostTasks, AFailureLeavingATaskIsLoggedAndEndsOnlyThatTask) {
  J j;  // outlives the host, whose teardown still reports
  HostHarness h;
  auto& t = h.host().CreateObject("o").AddComponent<Tasks>();
  t.j = &j;
  t.StartTask(t.Failing());
  t.StartTask(t.StartsAnother());
  h.Frames(3);
  EXPECT_EQ(h.log().Count("Exception: task failed"), 1u);
  // Both tasks resume in frame 1. The first one's failure does not keep the second from starting
  // Counter, whose single wait then ends in frame 2.
  EXPECT_EQ(j, (J{"begin", "started", "frame 2", "end"}));
}

TEST(HostTasks, DestroyingTheComponentStopsItsTasksAndCalls) {
  J j;  // outlives the host, whose teardown still reports
  HostHarness h;
  auto& o = h.host().CreateObject("o");
  auto& t = o.AddComponent<Tasks>();
  t.j = &j;
  int guards = 0;
  struct Watch : Component {
    int* guards;
    Task Long() {
      ScopeGuard g([this] { ++*guards; });
      co_await WaitSeconds(1000);
    }
  };
  auto& w = o.AddComponent<Watch>();
  w.guards = &guards;
  w.StartTask(w.Long());
  int calls = 0;
  // Due well after the frame that destroys the object. Running one more second passes that time,
  // so a call left in the schedule would show.
  w.Invoke([&] { ++calls; }, 0.5);
  h.host().Destroy(o);
  h.Frame();
  EXPECT_EQ(guards, 1);
  h.RunFor(1);
  EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------- scheduled calls

TEST(HostInvoke, CallsRunInDueOrderAndCanBeCancelled) {
  HostHarness h;
  struct C : Component {};
  auto& c = h.host().CreateObject("o").AddComponent<C>();
  J j;
  c.Invoke([&] { j.push_back("late"); }, 0.2);
  c.Invoke([&] { j.push_back("early"); }, 0.1);
  CallId cancelled = c.Invoke([&] { j.push_back("cancelled"); }, 0.15);
  c.Invoke([&] {
    j.push_back("now");
    // Scheduled from inside a running call, with no delay, this still waits for the next frame, so
    // a call that keeps renewing itself cannot hold up one frame for good.
    c.Invoke([&] { j.push_back("chained"); }, 0);
  }, 0);
  c.CancelInvoke(cancelled);
  h.Frame();
  EXPECT_EQ(j, (J{"now"}));
  h.Frame();
  EXPECT_EQ(j, (J{"now", "chained"}));
  // Two frames of 1/30 s have passed, about 0.067 s, so neither delayed call was due. This step
  // brings the time to about 0.267 s and makes both due at once; they run by due time, not in the
  // order they were added.
  h.Frame(0.2);
  EXPECT_EQ(j, (J{"now", "chained", "early", "late"}));
}

// ---------------------------------------------------------------- workers

struct WorkerUser : Component {
  std::thread::id resumedOn;
  std::thread::id ranOn;
  int result = 0;
  std::string error;
  Task Compute(int x) {
    // The job writes through this on a worker thread, so the component must outlive it. The main
    // thread reads ranOn only after the co_await has handed the result back.
    result = co_await RunOnWorker(host().workers(), [this, x] {
      ranOn = std::this_thread::get_id();
      return x * 2;
    });
    resumedOn = std::this_thread::get_id();
    try {
      co_await RunOnWorker(host().workers(), []() -> void { throw std::runtime_error("job"); });
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
};

TEST(HostWorkers, AJobResultResumesTheTaskOnALaterFrame) {
  HostHarness h;
  auto& w = h.host().CreateObject("o").AddComponent<WorkerUser>();
  w.StartTask(w.Compute(21));
  h.Frame();
  EXPECT_EQ(w.result, 0);  // the job has not run
  // The harness's workers do nothing by themselves. A job runs when the test asks for it, which
  // keeps running the job and resuming the task apart.
  EXPECT_EQ(h.workers().RunPending(), 1u);
  EXPECT_EQ(w.result, 0);  // it resumes only in a frame
  h.Frame();
  EXPECT_EQ(w.result, 42);
  // The resumed task has just queued its second job, the one that throws, so one more run and one
  // more frame are needed.
  h.workers().RunPending();
  h.Frame();
  EXPECT_EQ(w.error, "job");
}

TEST(HostWorkers, ThreadPoolJobsRunOffTheMainThreadAndResumeOnIt) {
  // The services are passed to the host by pointer, so they are declared before it and destroyed
  // after it.
  ThreadWorkerPool pool(2);
  ScriptedClock clock;
  MemoryLog log;
  Services s;
  s.clock = &clock;
  s.log = &log;
  s.workers = &pool;
  Host host(s);
  auto& w = host.CreateObject("o").AddComponent<WorkerUser>();
  w.StartTask(w.Compute(5));
  // A generous real-time bound, not a measurement: the pool's threads may be slow to run.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (w.error.empty() && std::chrono::steady_clock::now() < giveUp) {
    clock.Step(1.0 / 30);
    host.RunFrame();
    // Stepping the scripted clock takes no real time; this short sleep is what gives the pool's
    // threads a chance to run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(w.result, 10);
  EXPECT_EQ(w.error, "job");
  EXPECT_EQ(w.resumedOn, std::this_thread::get_id());
  EXPECT_NE(w.ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace host
