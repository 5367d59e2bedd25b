// The program a person runs: assembles the host's real services (clock, log file, HTTP,
// preferences file, localisation from the app's data files, workers, the chosen
// microphone and sound output, pointer input, clipboard and share sheet), starts the
// local stand-in backend on an ephemeral loopback port when no backend is configured,
// builds the app's scene and runs it at 30 frames per second: on the terminal screen, or
// headless from a script. Quitting saves the dialogue as losing focus does. At start the
// data folder is checked to take a file; what the app could not keep is shown as it
// happens and, after the screen is gone, printed, and the run then ends with code 1.
// Main thread.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "GameAsset/Scripts/UI/MainScene.h"
#include "platform/Clipboard.h"
#include "platform/Host.h"
#include "platform/Http.h"
#include "platform/Input.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/Notices.h"
#include "platform/Preferences.h"
#include "platform/SteadyClock.h"
#include "platform/Workers.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/Microphone.h"
#include "tools/voice_terminal/Controller.h"
#include "tools/voice_terminal/Options.h"
#include "tools/voice_terminal/TerminalShareSheet.h"

namespace localbackend {
class LocalBackend;
}

namespace voiceterm {

// What the screen and the README say about the stand-in.
std::string LocalBackendNotice(const std::string& baseUrl);

class VoiceTerminal {
 public:
  // Throws std::runtime_error when the app cannot start (unreadable data files, the
  // local backend cannot listen).
  explicit VoiceTerminal(Options options);
  ~VoiceTerminal();
  VoiceTerminal(const VoiceTerminal&) = delete;
  VoiceTerminal& operator=(const VoiceTerminal&) = delete;

  // Runs on the terminal until the user quits; returns the exit code (1 when something
  // of the user's was not saved).
  int RunInteractive();
  // Runs the commands of `script`, writing the conversation to `out`; returns the exit code.
  int RunHeadless(std::istream& script, std::ostream& out);

  host::Host& host() { return *host_; }
  voice::MainScene& scene() { return *scene_; }
  Controller& controller() { return *controller_; }
  // The program's own lines for the screen, oldest first.
  std::vector<std::string> Notices() const;

  // One frame: pending pointer input, the host's frame, then the input's end of frame.
  void Frame();
  // Sleeps (or waits for the network) until the next frame is due.
  void WaitForNextFrame(double frameStart);
  // Ends the run: saves the dialogue.
  void Quit();

 private:
  void OpenMicrophone();
  void OpenAudio();
  void StartLocalBackend();
  // Why `folder` does not take a file (a probe written and removed), or empty.
  static std::string ProbeFolder(const std::filesystem::path& folder);

  Options options_;
  host::SteadyClock clock_;
  std::unique_ptr<host::FileLog> log_;
  std::unique_ptr<host::HttpClient> http_;
  std::unique_ptr<host::JsonFilePreferences> preferences_;
  host::Localization localization_;
  std::unique_ptr<host::ThreadWorkerPool> workers_;
  std::unique_ptr<host::IMicrophone> microphone_;
  std::unique_ptr<host::IAudioPlayer> speechPlayer_;
  std::unique_ptr<host::IAudioPlayer> greetingPlayer_;
  host::Input input_;
  host::MemoryClipboard clipboard_;
  TerminalShareSheet share_;
  std::unique_ptr<localbackend::LocalBackend> backend_;
  std::vector<std::string> notices_;
  host::NoticeBoard board_;  // what the app posts while it runs
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<voice::MainScene> scene_;
  std::unique_ptr<Controller> controller_;
};

}  // namespace voiceterm
