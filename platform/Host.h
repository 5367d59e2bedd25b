// The stand-in for the phone's game-engine host: the scene objects, the frame loop
// over an injectable clock, the cooperative tasks and scheduled calls of the
// components, and the services (log, HTTP, preferences, localisation, workers,
// settings). Everything here runs on the main thread; a frame is
//   1. poll the HTTP client and the microphone   2. due scheduled calls   3. Start of new
//   components
//   4. Update of every running component   5. resume the tasks whose wait is over
//   6. destroy the objects marked for destruction.
// Real use: Run() at the target frame rate. Tests: ScriptedClock::Step, RunFrame().
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Component.h"
#include "platform/GameObject.h"
#include "platform/Notices.h"
#include "platform/Services.h"
#include "platform/Task.h"

namespace host {

class Host {
 public:
  explicit Host(Services services);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // ---- services
  const Services& services() const { return services_; }
  IClock& clock() const { return *services_.clock; }
  ILog& log() const { return *services_.log; }
  void Log(std::string_view line) const;
  // Tells the person at the screen (and the log).
  void Notify(eNoticeKind kind, const std::string& text) const;
  IHttpClient* http() const { return services_.http; }
  IPreferences& preferences() const { return *services_.preferences; }
  ILocalization& localization() const { return *services_.localization; }
  IWorkerPool& workers() const { return *services_.workers; }
  IMicrophone* microphone() const { return services_.microphone; }
  Input* input() const { return services_.input; }
  IClipboard* clipboard() const { return services_.clipboard; }
  IShareSheet* share() const { return services_.share; }
  const AppSettings& settings() const { return services_.settings; }
  const std::filesystem::path& DataPath() const { return services_.settings.dataFolder; }

  // ---- scene
  GameObject& CreateObject(std::string name, GameObject* parent = nullptr);
  // Marks `object` and its children for destruction at the end of the frame.
  void Destroy(GameObject& object);
  // Finds an object by its path of names from a root, e.g. "Canvas/Chat/Waiting".
  GameObject* Find(std::string_view path) const;
  const std::vector<GameObject*>& Roots() const { return roots_; }

  // ---- frames and time
  void RunFrame();
  // Runs frames at the target rate on the real clock until `keepRunning` is false.
  void Run(const std::function<bool()>& keepRunning);
  void SetTargetFrameRate(int framesPerSecond);
  int TargetFrameRate() const { return targetFrameRate_; }
  uint64_t FrameCount() const { return frame_.count; }
  double Time() const { return frame_.time; }      // host clock at this frame's start
  double DeltaTime() const { return deltaTime_; }  // seconds since the previous frame
  double RealtimeSinceStartup() const;

  // ---- application state, forwarded to the components of active objects
  void SetApplicationPause(bool paused);
  bool IsPaused() const { return paused_; }
  void SetApplicationFocus(bool focused);
  bool HasFocus() const { return focused_; }

  // ---- tasks and scheduled calls (components call these through their own methods)
  TaskId StartTask(Component& owner, Task task);
  void StopTask(TaskId id);
  void StopTasks(const Component& owner);
  bool IsTaskRunning(TaskId id) const;
  size_t RunningTaskCount() const;
  CallId Invoke(Component& owner, std::function<void()> call, double delaySeconds);
  void CancelInvoke(CallId id);
  void CancelInvokes(const Component& owner);

 private:
  friend class GameObject;
  friend class Component;

  struct TaskEntry {
    std::shared_ptr<TaskRoot> root;
    const Component* owner;
  };
  struct Call {
    CallId id;
    const Component* owner;
    double due;
    std::function<void()> fn;
  };

  void Refresh(Component& c);
  void RefreshTree(GameObject& object);
  void Register(Component& c);
  void Guarded(Component& c, void (Component::*callback)());
  template <class F>
  void GuardedCall(F&& f);
  void Resume(const std::shared_ptr<TaskRoot>& root);
  void Finish(TaskRoot& root);
  void Destroy(const std::shared_ptr<TaskRoot>& root);
  void RunDueCalls();
  void StartAndUpdate();
  void ResumeTasks();
  void DestroyPending();
  void DestroyNow(GameObject& object);

  Services services_;
  std::vector<std::unique_ptr<GameObject>> objects_;
  std::vector<GameObject*> roots_;
  std::vector<Component*> order_;  // every live-able component, in adding order
  std::vector<GameObject*> pendingDestroy_;
  std::vector<TaskEntry> tasks_;
  std::vector<Call> calls_;
  FrameInfo frame_;
  double lastTime_ = 0;
  double deltaTime_ = 0;
  int targetFrameRate_ = 30;
  uint64_t nextTaskId_ = 1;
  uint64_t nextCallId_ = 1;
  bool paused_ = false;
  bool focused_ = true;
};

}  // namespace host
