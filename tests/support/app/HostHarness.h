// A headless host for tests: scripted clock, memory log and preferences, manual
// workers, a temporary data folder, and either the real HTTP client (for a loopback
// server) or the fake one. Frames are driven by the test.
#pragma once

#include <functional>
#include <memory>

#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Host.h"
#include "platform/Http.h"
#include "platform/Input.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/ShareSheet.h"
#include "platform/Workers.h"
#include "platform/audio/Microphone.h"
#include "support/common/TempDir.h"

namespace qvtest {

enum class eHttpKind { None, Real, Fake };

class HostHarness {
 public:
  static constexpr double kFrame = 1.0 / 30;

  explicit HostHarness(eHttpKind http = eHttpKind::None, host::AppSettings settings = {});
  ~HostHarness();

  host::Host& host() { return *host_; }
  host::ScriptedClock& clock() { return clock_; }
  host::MemoryLog& log() { return log_; }
  host::MemoryPreferences& preferences() { return preferences_; }
  host::Localization& localization() { return localization_; }
  host::ManualWorkerPool& workers() { return workers_; }
  host::FakeHttpClient& fakeHttp() { return *fake_; }
  host::IHttpClient* http() { return http_.get(); }
  const std::filesystem::path& dataPath() const { return dir_.Path(); }
  host::Input& input() { return input_; }
  host::MemoryClipboard& clipboard() { return clipboard_; }
  host::RecordingShareSheet& share() { return share_; }

  // One frame after stepping the clock by dt.
  void Frame(double dt = kFrame);
  void Frames(int n, double dt = kFrame);
  // Runs frames until `done` holds; false if it did not within `maxFrames`. While HTTP
  // requests are in flight the clock stands still and the harness waits for the
  // network instead, so a loopback server is never outrun by the scripted clock.
  bool RunUntil(const std::function<bool()>& done, int maxFrames = 3000);
  // Runs frames for `seconds` of host time, whatever is in flight.
  void RunFor(double seconds, double dt = kFrame);

  // Recreates the host over the same services and data folder (a restart).
  void Restart();
  // Plugs in the capture device the host polls each frame (null: none). Recreates the
  // host, so call it before building the scene. The microphone must outlive the harness.
  void SetMicrophone(host::IMicrophone* microphone);

 private:
  qvtest::TempDir dir_;
  host::ScriptedClock clock_;
  host::MemoryLog log_;
  host::MemoryPreferences preferences_;
  host::Localization localization_;
  host::ManualWorkerPool workers_;
  host::Input input_;
  host::MemoryClipboard clipboard_;
  host::RecordingShareSheet share_;
  std::unique_ptr<host::IHttpClient> http_;
  host::FakeHttpClient* fake_ = nullptr;
  host::AppSettings settings_;
  host::IMicrophone* microphone_ = nullptr;
  std::unique_ptr<host::Host> host_;
};

}  // namespace qvtest
