/*
 * Puts the program together around the app's scene and drives it frame by frame. The constructor
 * settles folders and addresses, builds the services, hands them to the host as plain pointers and
 * puts the scene and the controller on top. An interactive or a scripted run then repeats Frame
 * until it ends, calls Quit, and lets the exit code tell whether something was not kept. Messages
 * for the user come from three places, the front-end itself, the notice board and the share sheet,
 * and Notices joins them.
 */
#include "tools/voice_terminal/VoiceTerminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/audio/DeviceAudio.h"
#include "tools/local_backend/LocalBackend.h"
#include "tools/voice_terminal/CursesScreen.h"
#include "tools/voice_terminal/HeadlessScript.h"
#include "tools/voice_terminal/ScreenModel.h"
#ifdef QV_HAVE_TTS_AUDIO
#include "tools/tts_audio/TtsAudio.h"
#endif

namespace voiceterm {

namespace {
constexpr const char* kLogFileName = "quarnel-voice.log";
constexpr size_t kSharedNoticesShown = 3;
}  // namespace

std::string LocalBackendNotice(const std::string& baseUrl) {
  return "Local backend (a stand-in, not a language model) on " + baseUrl +
         ": it hears every recording as \"Hello\" and replies by quoting you. Start with "
         "--backend URL (or QV_BACKEND_URL) to talk to a real backend.";
}

// The order of the steps matters: each service is built after the settings and objects it is
// given. A data folder that cannot be created ends the start with an exception; one that merely
// refuses files leaves a notice and the run goes on.
VoiceTerminal::VoiceTerminal(Options options)
    : options_(std::move(options)), share_(options_.openLinksWith) {
  // A reference into options_, so the address that StartLocalBackend writes there is visible
  // through it below.
  host::AppSettings& settings = options_.settings;
  if (settings.dataFolder.empty()) settings.dataFolder = host::AppSettings::DefaultDataFolder();
  std::error_code ec;
  std::filesystem::create_directories(settings.dataFolder, ec);
  if (ec) throw std::runtime_error("cannot create the data folder " + settings.dataFolder.string());
  // Creating a folder that already exists succeeds even when it is read-only, so only a real write
  // tells.
  std::string unwritable = ProbeFolder(settings.dataFolder);
  if (!unwritable.empty()) {
    notices_.push_back("Your data folder " + settings.dataFolder.string() +
                       " does not take files (" + unwritable +
                       "): the dialogue and the settings of this run will not be kept.");
  }
  std::filesystem::path logFile = options_.logFile;
  // A path given with --log is used as it is, whatever the probe found.
  if (logFile.empty()) {
    // A log that cannot be opened falls back to standard error, which is the screen.
    logFile = unwritable.empty()
                  ? settings.dataFolder / kLogFileName
                  : std::filesystem::path(options_.headless ? "/dev/stderr" : "/dev/null");
  }
  log_ = std::make_unique<host::FileLog>(logFile);

  // Has to run before the push-to-talk default on the next line: with no address configured, both
  // then point to the local backend.
  if (options_.UsesLocalBackend()) StartLocalBackend();
  if (settings.pushToTalkBaseUrl.empty()) settings.pushToTalkBaseUrl = settings.backendBaseUrl;

  http_ = std::make_unique<host::HttpClient>(clock_, settings.allowPlainHttp);
  preferences_ = std::make_unique<host::JsonFilePreferences>(
      settings.dataFolder / host::JsonFilePreferences::kFileName, *log_, &board_);
  voice::MainScene::LoadTerms(localization_, options_.assetFolder);
  workers_ = std::make_unique<host::ThreadWorkerPool>(2);
  OpenMicrophone();
  OpenAudio();

  // Filled only now because the addresses are final and the devices are open. The microphone may
  // be null here; the two audio players never are.
  host::Services s;
  s.clock = &clock_;
  s.log = log_.get();
  s.http = http_.get();
  s.preferences = preferences_.get();
  s.localization = &localization_;
  s.workers = workers_.get();
  s.microphone = microphone_.get();
  s.input = &input_;
  s.clipboard = &clipboard_;
  s.share = &share_;
  s.notices = &board_;
  s.settings = settings;
  host_ = std::make_unique<host::Host>(s);

  voice::MainSceneOptions scene;
  scene.assetFolder = options_.assetFolder;
  scene.speechPlayer = speechPlayer_.get();
  scene.greetingPlayer = greetingPlayer_.get();
  scene_ = std::make_unique<voice::MainScene>(*host_, scene);
  controller_ = std::make_unique<Controller>(*host_, *scene_);
}

// Takes the top layers down in a fixed order, starting with the controller, which was built on the
// host and the scene. The local backend is stopped only after its users are gone.
VoiceTerminal::~VoiceTerminal() {
  controller_.reset();
  host_.reset();  // the scene's objects go first: they point at everything below
  scene_.reset();
  if (backend_) backend_->Stop();
}

void VoiceTerminal::StartLocalBackend() {
  backend_ = std::make_unique<localbackend::LocalBackend>();
#ifdef QV_HAVE_TTS_AUDIO
  // Built only with QV_HAVE_TTS_AUDIO; the MPEG bytes travel in a std::string, which can hold zero
  // bytes.
  backend_->SetTtsHandler([](const std::string& text, const std::string& speaker) {
    std::vector<uint8_t> mpeg = voice::tts::MakeSpeechMpeg(text, speaker).mpeg;
    return std::optional<std::string>(std::string(mpeg.begin(), mpeg.end()));
  });
#endif
  backend_->Start(0);
  // Read after Start. Storing it also makes UsesLocalBackend() false from here on.
  options_.settings.backendBaseUrl = backend_->BaseUrl();
  notices_.push_back(LocalBackendNotice(backend_->BaseUrl()));
}

// microphone_ stays null for "none" and for a device that did not open. A WAV file that cannot be
// read still leaves a microphone object in place, with a notice.
void VoiceTerminal::OpenMicrophone() {
  const DeviceChoice& c = options_.microphone;
  if (c.kind == eDeviceKind::WavFile) {
    auto mic = std::make_unique<host::WavFileMicrophone>(clock_, c.value);
    if (!mic->ok()) notices_.push_back("Microphone file not readable: " + mic->error());
    microphone_ = std::move(mic);
  } else if (c.kind == eDeviceKind::Device) {
    microphone_ = host::OpenDeviceMicrophone(c.value.empty() ? "default" : c.value);
    if (!microphone_) {
      notices_.push_back("No microphone found: hands-free and push-to-talk are off (--mic).");
    }
  } else {
    notices_.push_back("No microphone (--mic none): hands-free and push-to-talk are off.");
  }
}

// Leaves both players set in every case: what did not open, or was switched off, is replaced by a
// NullAudioPlayer, so the scene can be given both pointers without a test.
void VoiceTerminal::OpenAudio() {
  const DeviceChoice& c = options_.audio;
  if (c.kind == eDeviceKind::WavFile) {
    std::filesystem::path folder = c.value;
    // Separate folders keep replies and greetings apart.
    speechPlayer_ = std::make_unique<host::WavSinkPlayer>(clock_, folder / "speech");
    greetingPlayer_ = std::make_unique<host::WavSinkPlayer>(clock_, folder / "greetings");
    notices_.push_back("Speech is written as WAV files to " + folder.string());
    return;
  }
  if (c.kind == eDeviceKind::Device) {
    std::string name = c.value.empty() ? "default" : c.value;
    speechPlayer_ = host::OpenDevicePlayer(name);
    greetingPlayer_ = host::OpenDevicePlayer(name);
    if (!speechPlayer_) notices_.push_back("No sound device: speech is not audible (--audio).");
  }
  if (!speechPlayer_) speechPlayer_ = std::make_unique<host::NullAudioPlayer>(clock_);
  if (!greetingPlayer_) greetingPlayer_ = std::make_unique<host::NullAudioPlayer>(clock_);
}

// Only the shared lines are limited: with five of them `from` is 2 and the last three are shown.
// The older ones stay in the share sheet.
std::vector<std::string> VoiceTerminal::Notices() const {
  std::vector<std::string> out = notices_;
  for (const host::Notice& n : board_.All()) out.push_back(n.text);
  const auto& shared = share_.notices;
  size_t from = shared.size() > kSharedNoticesShown ? shared.size() - kSharedNoticesShown : 0;
  out.insert(out.end(), shared.begin() + static_cast<std::ptrdiff_t>(from), shared.end());
  return out;
}

// The controller acts before the host's frame, and the input is ended after it, so the frame sees
// the keys given to it.
void VoiceTerminal::Frame() {
  controller_->BeforeFrame();
  host_->RunFrame();
  input_.EndFrame();
}

// At 30 frames a second a frame that took 10 ms leaves about 23 ms. A frame that is already late
// returns at once, and the lost time is not caught up.
void VoiceTerminal::WaitForNextFrame(double frameStart) {
  double due = frameStart + 1.0 / host_->TargetFrameRate();
  for (;;) {
    double remaining = due - clock_.Now();
    if (remaining <= 0) return;
    if (http_->InFlightCount() > 0) {
      // The added millisecond rounds up; without it a rest below 1 ms would become a wait of 0 and
      // the loop would spin. Activity may end the wait early, so the rest is worked out again each
      // time round.
      http_->WaitForActivity(static_cast<int>(remaining * 1000) + 1);
      http_->Poll();  // keeps transfers moving; the frame still waits for its time
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
    }
  }
}

// The controller quits first, so that work it still hands to the workers is covered by the drain.
void VoiceTerminal::Quit() {
  controller_->Quit();
  // A memory insert still running commits or rolls back before the program ends.
  workers_->Drain();
}

int VoiceTerminal::RunInteractive() {
  {
    CursesScreen screen;
    // Input is read before the frame, so a key takes effect in the picture drawn right after it.
    while (!controller_->QuitRequested() && !screen.Interrupted()) {
      double start = clock_.Now();
      for (const ScreenInput& in : screen.ReadInput()) {
        if (in.isText) {
          controller_->Type(in.text);
        } else {
          controller_->Press(in.key);
        }
      }
      Frame();
      screen.Draw(BuildScreenModel(*scene_, *controller_, Notices()));
      // How many pages there are is known only once the screen has laid out the text, so a scroll
      // that went too far is corrected for the next frame.
      controller_->ClampHistoryScroll(screen.HistoryPages());
      WaitForNextFrame(start);
    }
  }
  // The screen is gone: what was not kept is said where it stays readable.
  Quit();
  for (const host::Notice& n : board_.All()) {
    // Only losses are repeated on standard error; the other notices were for the screen.
    if (n.kind == host::eNoticeKind::NotKept)
      std::fprintf(stderr, "quarnel-voice: %s\n", n.text.c_str());
  }
  return board_.AnyNotKept() ? 1 : 0;
}

// The script's own failure code is kept. A loss turns only a 0 into 1, so a bad script line still
// gives 2.
int VoiceTerminal::RunHeadless(std::istream& script, std::ostream& out) {
  HeadlessScript runner(*this, out);
  int code = runner.Run(script);
  Quit();
  // Quitting can bring up new notices, so they are reported once more after it.
  runner.Report();
  return code == 0 && board_.AnyNotKept() ? 1 : code;
}

// Returns an empty text when a file could be created and written, else the system's reason. The
// process id in the name keeps two running copies apart, and O_EXCL refuses to touch a file that
// is already there.
std::string VoiceTerminal::ProbeFolder(const std::filesystem::path& folder) {
  std::filesystem::path probe = folder / (".quarnel-voice-probe-" + std::to_string(::getpid()));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  // On a full disk creating the file can succeed and only the write fails.
  bool written = ::write(fd, "x", 1) == 1;
  // Saved at once, because close and unlink may change errno.
  int error = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return written ? "" : std::strerror(error);
}

}  // namespace voiceterm
