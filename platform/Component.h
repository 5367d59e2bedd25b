// A behaviour attached to a scene object. The host calls, on the main thread:
//   Awake        once, when the component exists on an active object
//   OnEnable     whenever it becomes enabled on an active object (after Awake)
//   Start        once, on the first frame it runs, before its first Update
//   Update       every frame while enabled on an active object
//   OnDisable    when it stops being enabled or its object is deactivated
//   OnApplicationPause(paused), OnApplicationFocus(focused)  on active objects
//   OnDestroy    when its object is destroyed (if Awake ran)
// A failure thrown from a callback is logged and does not stop the host.
// Tasks and scheduled calls started here belong to this component: deactivating its
// object or destroying it stops the tasks (their guards run) and cancels the calls.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Task.h"

namespace host {

class GameObject;
class Host;

using TaskId = uint64_t;  // 0 is no task
using CallId = uint64_t;  // 0 is no call

class Component {
 public:
  Component() = default;
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  GameObject& gameObject() const { return *object_; }
  Host& host() const;

  bool enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool isActiveAndEnabled() const;

  // Starts `task`: its first step runs now, the rest on later frames. Returns 0 (and
  // destroys the task unrun) when the object is inactive.
  TaskId StartTask(Task task);
  void StopTask(TaskId id);
  void StopAllTasks();
  bool IsTaskRunning(TaskId id) const;

  // Calls `call` on the first frame at least `delaySeconds` from now.
  CallId Invoke(std::function<void()> call, double delaySeconds);
  void CancelInvoke(CallId id);
  void CancelAllInvokes();

 protected:
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationPause(bool paused) { (void)paused; }
  virtual void OnApplicationFocus(bool focused) { (void)focused; }

 private:
  friend class GameObject;
  friend class Host;

  GameObject* object_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool live_ = false;  // OnEnable delivered, OnDisable not yet
  bool started_ = false;
  bool destroyed_ = false;
};

}  // namespace host
