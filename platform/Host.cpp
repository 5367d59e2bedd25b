/*
 * Drives the components of a tree of scene objects frame by frame and carries the coroutine tasks
 * and delayed calls they own. Component and GameObject methods mostly forward here; Refresh
 * compares a component's flags with its object's active state and delivers the callbacks that are
 * due. Callbacks may change the scene while a list is being walked, so loops work on copies or
 * rescan. The scheduling lists hold raw component pointers, which is why Destroy only marks an
 * object and DestroyNow frees it after its entries have been dealt with.
 */
#include "platform/Host.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/Log.h"
#include "platform/audio/Microphone.h"

namespace host {

// ---------------------------------------------------------------- Component

Host& Component::host() const { return object_->host(); }

// Disabling delivers OnDisable but leaves the component's tasks running, because Refresh stops
// tasks only when the object itself is inactive.
void Component::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  host().Refresh(*this);
}

bool Component::isActiveAndEnabled() const {
  return enabled_ && !destroyed_ && object_->activeInHierarchy();
}

TaskId Component::StartTask(Task task) { return host().StartTask(*this, std::move(task)); }
void Component::StopTask(TaskId id) { host().StopTask(id); }
void Component::StopAllTasks() { host().StopTasks(*this); }
bool Component::IsTaskRunning(TaskId id) const { return host().IsTaskRunning(id); }
CallId Component::Invoke(std::function<void()> call, double delaySeconds) {
  return host().Invoke(*this, std::move(call), delaySeconds);
}
void Component::CancelInvoke(CallId id) { host().CancelInvoke(id); }
void Component::CancelAllInvokes() { host().CancelInvokes(*this); }

// ---------------------------------------------------------------- GameObject

GameObject::GameObject(Host& host, std::string name, GameObject* parent)
    : host_(&host), name_(std::move(name)), parent_(parent) {}

GameObject* GameObject::FindChild(std::string_view name) const {
  for (GameObject* c : children_) {
    if (c->name_ == name) return c;
  }
  return nullptr;
}

bool GameObject::activeInHierarchy() const {
  for (const GameObject* o = this; o != nullptr; o = o->parent_) {
    if (!o->activeSelf_) return false;
  }
  return true;
}

// The whole subtree is refreshed because descendants inherit the change; a child whose own flag is
// off stays inactive when its parent is switched on.
void GameObject::SetActive(bool value) {
  if (activeSelf_ == value) return;
  activeSelf_ = value;
  host_->RefreshTree(*this);
}

// The back pointer is set first because Refresh reads it. On an active object Awake and OnEnable
// run in here, so they have happened before AddComponent returns.
void GameObject::Attach(std::unique_ptr<Component> component) {
  Component& c = *component;
  c.object_ = this;
  components_.push_back(std::move(component));
  host_->Register(c);
  host_->Refresh(c);
}

// ---------------------------------------------------------------- Host

Host::Host(Services services) : services_(std::move(services)) {
  // Primed from the clock so that the first frame's delta counts from construction and not from
  // zero.
  lastTime_ = services_.clock->Now();
  frame_.time = lastTime_;
}

Host::~Host() {
  for (GameObject* r : std::vector<GameObject*>(roots_)) Destroy(*r);
  DestroyPending();
  // Tasks of objects created and destroyed in odd orders: nothing may outlive us.
  std::vector<TaskEntry> rest;
  // The list is emptied before the tasks are destroyed, so guards that look up or stop tasks
  // cannot disturb this loop.
  rest.swap(tasks_);
  for (auto& e : rest) Destroy(e.root);
}

void Host::Log(std::string_view line) const { services_.log->Write(line); }

// The notice service may be null; the text then reaches the log only.
void Host::Notify(eNoticeKind kind, const std::string& text) const {
  Log(text);
  if (services_.notices != nullptr) services_.notices->Post(kind, text);
}

// Reads the clock afresh, unlike Time(), which stays fixed for the whole frame.
double Host::RealtimeSinceStartup() const { return services_.clock->Now(); }

GameObject& Host::CreateObject(std::string name, GameObject* parent) {
  // Each object has its own allocation, so references stay good when the vector grows.
  objects_.push_back(std::make_unique<GameObject>(*this, std::move(name), parent));
  GameObject& o = *objects_.back();
  if (parent != nullptr) {
    parent->children_.push_back(&o);
  } else {
    roots_.push_back(&o);
  }
  return o;
}

void Host::Destroy(GameObject& object) {
  if (object.destroyPending_) return;
  object.destroyPending_ = true;
  pendingDestroy_.push_back(&object);
}

// "Canvas/Chat" takes the root "Canvas", then its child "Chat". Among equal names the first added
// wins, with no second try if the rest of the path fails below it. An empty path gives null, and
// inactive objects are found too.
GameObject* Host::Find(std::string_view path) const {
  const GameObject* at = nullptr;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    const GameObject* next = nullptr;
    if (at == nullptr) {
      for (GameObject* r : roots_) {
        if (r->name() == name) {
          next = r;
          break;
        }
      }
    } else {
      next = at->FindChild(name);
    }
    if (next == nullptr) return nullptr;
    at = next;
  }
  return const_cast<GameObject*>(at);
}

void Host::SetTargetFrameRate(int framesPerSecond) {
  targetFrameRate_ = framesPerSecond > 0 ? framesPerSecond : 30;
}

template <class F>
void Host::GuardedCall(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Log(std::string("Exception: ") + e.what());
  } catch (...) {
    Log("Exception: unknown");
  }
}

void Host::Guarded(Component& c, void (Component::*callback)()) {
  GuardedCall([&] { (c.*callback)(); });
}

void Host::Register(Component& c) { order_.push_back(&c); }

// The awoken and live flags are set before their callbacks, so a callback that leads back here
// does not receive the same event twice.
void Host::Refresh(Component& c) {
  bool active = !c.destroyed_ && c.object_->activeInHierarchy();
  if (active && !c.awoken_) {
    c.awoken_ = true;
    Guarded(c, &Component::Awake);
    // Awake may have deactivated the object, in which case OnEnable must not follow.
    active = !c.destroyed_ && c.object_->activeInHierarchy();
  }
  bool shouldLive = active && c.enabled_;
  if (shouldLive && !c.live_) {
    c.live_ = true;
    Guarded(c, &Component::OnEnable);
  } else if (!shouldLive && c.live_) {
    c.live_ = false;
    Guarded(c, &Component::OnDisable);
  }
  if (!active) {
    StopTasks(c);
  }
}

void Host::RefreshTree(GameObject& object) {
  // Copies: callbacks may add components or children.
  std::vector<Component*> comps;
  for (auto& c : object.components_) comps.push_back(c.get());
  for (Component* c : comps) Refresh(*c);
  std::vector<GameObject*> kids = object.children_;
  for (GameObject* k : kids) RefreshTree(*k);
}

// ---------------------------------------------------------------- frames

void Host::RunFrame() {
  double now = services_.clock->Now();
  // A clock that steps back gives a delta of zero, never a negative one.
  deltaTime_ = std::max(0.0, now - lastTime_);
  lastTime_ = now;
  frame_.count++;
  frame_.time = now;
  if (services_.http != nullptr) services_.http->Poll();
  // The capture delivers this frame's samples before any component reads the position.
  if (services_.microphone != nullptr) services_.microphone->Update(deltaTime_);
  RunDueCalls();
  StartAndUpdate();
  ResumeTasks();
  DestroyPending();
}

void Host::Run(const std::function<bool()>& keepRunning) {
  while (keepRunning()) {
    double start = services_.clock->Now();
    RunFrame();
    // The period counts from the frame's start, so work time comes off the sleep: at 30 frames per
    // second, 10 ms of work leaves about 23 ms. After an overlong frame the next begins at once,
    // without catching up.
    double next = start + 1.0 / targetFrameRate_;
    double remaining = next - services_.clock->Now();
    if (remaining > 0) std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
  }
}

void Host::StartAndUpdate() {
  // Components added by these callbacks wait for the next frame. Every Start in the snapshot comes
  // before the first Update, and the live flag is read again each time because an earlier callback
  // may have disabled a later component.
  std::vector<Component*> snapshot = order_;
  for (Component* c : snapshot) {
    if (c->live_ && !c->started_) {
      c->started_ = true;
      Guarded(*c, &Component::Start);
    }
  }
  for (Component* c : snapshot) {
    if (c->live_ && c->started_) Guarded(*c, &Component::Update);
  }
}

void Host::SetApplicationPause(bool paused) {
  paused_ = paused;
  std::vector<Component*> snapshot = order_;
  for (Component* c : snapshot) {
    // Disabled components are told as well, as long as they are awake and their object is active.
    if (!c->destroyed_ && c->awoken_ && c->object_->activeInHierarchy()) {
      GuardedCall([&] { c->OnApplicationPause(paused); });
    }
  }
}

void Host::SetApplicationFocus(bool focused) {
  focused_ = focused;
  std::vector<Component*> snapshot = order_;
  for (Component* c : snapshot) {
    if (!c->destroyed_ && c->awoken_ && c->object_->activeInHierarchy()) {
      GuardedCall([&] { c->OnApplicationFocus(focused); });
    }
  }
}

// ---------------------------------------------------------------- tasks

TaskId Host::StartTask(Component& owner, Task task) {
  if (!task.Valid()) return 0;
  if (owner.destroyed_ || !owner.object_->activeInHierarchy()) {
    Log("Task not started: the object " + owner.object_->name() + " is inactive");
    return 0;
  }
  auto root = std::make_shared<TaskRoot>();
  root->id = nextTaskId_++;
  root->frame = &frame_;
  root->top = std::move(task);
  root->top.GetHandle().promise().root = root.get();
  // The first step is set up like a wait that is already over, so Resume handles it like any later
  // step.
  root->waiting = root->top.GetHandle();
  // Listed before the first step runs, so that step can already be stopped by id or owner. The id
  // returned may belong to a task that has finished by then.
  tasks_.push_back(TaskEntry{root, &owner});
  TaskId id = root->id;
  Resume(root);
  return id;
}

void Host::Resume(const std::shared_ptr<TaskRoot>& root) {
  // The old handle and wait are cleared before resuming, because the coroutine may record new ones
  // when it suspends again.
  std::coroutine_handle<> h = std::exchange(root->waiting, {});
  root->wait = nullptr;
  root->executing = true;
  h.resume();
  root->executing = false;
  if (root->finished) {
    Finish(*root);
  } else if (root->stopRequested) {
    Destroy(root);
  }
}

void Host::Finish(TaskRoot& root) {
  root.finished = true;
  root.wait = nullptr;
  if (root.top.Valid()) {
    // The error is taken out first, since Reset destroys the promise that holds it.
    std::exception_ptr error = root.top.GetHandle().promise().error;
    root.top.Reset();
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        Log(std::string("Exception: ") + e.what());
      } catch (...) {
        Log("Exception: unknown");
      }
    }
  }
}

void Host::Destroy(const std::shared_ptr<TaskRoot>& root) {
  if (root->finished && !root->top.Valid()) return;
  // A coroutine may be destroyed only while suspended, so a task that stops itself is marked here
  // and Resume destroys it once control returns.
  if (root->executing) {
    root->stopRequested = true;  // destroyed when it next suspends
    return;
  }
  root->finished = true;
  root->wait = nullptr;
  root->waiting = {};
  root->top.Reset();  // runs the guards of every frame in the chain
}

void Host::StopTask(TaskId id) {
  for (size_t i = 0; i < tasks_.size(); ++i) {
    if (tasks_[i].root->id == id) {
      // This copy keeps the root alive while guards run, whatever they do to the list. The entry
      // itself stays until a later sweep of finished tasks.
      std::shared_ptr<TaskRoot> root = tasks_[i].root;
      Destroy(root);
      return;
    }
  }
}

void Host::StopTasks(const Component& owner) {
  // Collected first, because guards run by Destroy may change the task list.
  std::vector<std::shared_ptr<TaskRoot>> mine;
  for (auto& e : tasks_) {
    if (e.owner == &owner && !e.root->finished) mine.push_back(e.root);
  }
  for (auto& r : mine) Destroy(r);
}

bool Host::IsTaskRunning(TaskId id) const {
  for (auto& e : tasks_) {
    if (e.root->id == id) return !e.root->finished && !e.root->stopRequested;
  }
  return false;
}

size_t Host::RunningTaskCount() const {
  size_t n = 0;
  for (auto& e : tasks_) n += (!e.root->finished && !e.root->stopRequested) ? 1 : 0;
  return n;
}

void Host::ResumeTasks() {
  // Tasks started during this pass have already run their first step and are not resumed again
  // until the next frame.
  std::vector<std::shared_ptr<TaskRoot>> snapshot;
  snapshot.reserve(tasks_.size());
  for (auto& e : tasks_) snapshot.push_back(e.root);
  for (auto& r : snapshot) {
    if (r->finished || r->stopRequested || r->wait == nullptr) continue;
    bool ready = false;
    // If Ready throws, the failure is logged and the task is asked again next frame.
    GuardedCall([&] { ready = r->wait->Ready(); });
    if (ready) Resume(r);
  }
  std::erase_if(tasks_, [](const TaskEntry& e) { return e.root->finished; });
}

// ---------------------------------------------------------------- scheduled calls

CallId Host::Invoke(Component& owner, std::function<void()> call, double delaySeconds) {
  CallId id = nextCallId_++;
  // The delay counts from the frame's start time, not the current clock; a negative delay counts
  // as zero.
  calls_.push_back(Call{id, &owner, frame_.time + std::max(0.0, delaySeconds), std::move(call)});
  return id;
}

void Host::CancelInvoke(CallId id) {
  std::erase_if(calls_, [&](const Call& c) { return c.id == id; });
}

void Host::CancelInvokes(const Component& owner) {
  std::erase_if(calls_, [&](const Call& c) { return c.owner == &owner; });
}

void Host::RunDueCalls() {
  // Only calls scheduled before this frame run now; a call that schedules another
  // with no delay runs it next frame.
  CallId limit = nextCallId_;
  for (;;) {
    auto due = calls_.end();
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
      // Earliest due time first, and scheduling order on a tie: at time 2.0, calls 1, 2 and 3 due
      // at 2.0, 1.5 and 1.5 run as 2, 3, 1.
      if (it->id < limit && ClockReached(frame_.time, it->due) &&
          (due == calls_.end() || it->due < due->due)) {
        due = it;
      }
    }
    if (due == calls_.end()) return;
    std::function<void()> fn = std::move(due->fn);
    // Erased before it runs, since the call may add or cancel others and so invalidate iterators;
    // the search then starts over.
    calls_.erase(due);
    GuardedCall(fn);
  }
}

// ---------------------------------------------------------------- destruction

void Host::DestroyPending() {
  // Objects marked by callbacks during this loop are destroyed in the same pass.
  while (!pendingDestroy_.empty()) {
    GameObject* o = pendingDestroy_.front();
    pendingDestroy_.erase(pendingDestroy_.begin());
    DestroyNow(*o);
  }
}

void Host::DestroyNow(GameObject& object) {
  // Children go first, from a copy, because each removes itself from its parent's list.
  for (GameObject* k : std::vector<GameObject*>(object.children_)) DestroyNow(*k);
  for (auto& owned : object.components_) {
    Component& c = *owned;
    if (c.destroyed_) continue;
    if (c.live_) {
      c.live_ = false;
      Guarded(c, &Component::OnDisable);
    }
    StopTasks(c);
    CancelInvokes(c);
    if (c.awoken_) Guarded(c, &Component::OnDestroy);
    StopTasks(c);  // OnDestroy may not leave tasks behind
    CancelInvokes(c);
    c.destroyed_ = true;
  }
  std::erase_if(order_, [&](Component* c) { return c->object_ == &object; });
  // A child marked separately may be reached through its parent first; dropping its mark keeps
  // DestroyPending from visiting a freed object.
  std::erase(pendingDestroy_, &object);
  if (object.parent_ != nullptr) {
    std::erase(object.parent_->children_, &object);
  } else {
    std::erase(roots_, &object);
  }
  std::erase_if(tasks_, [&](const TaskEntry& e) {
    for (auto& c : object.components_) {
      if (e.owner == c.get()) return e.root->finished;
    }
    return false;
  });
  // Frees the object and its components, so it comes last: the steps above still read them.
  std::erase_if(objects_, [&](const std::unique_ptr<GameObject>& p) { return p.get() == &object; });
}

}  // namespace host
