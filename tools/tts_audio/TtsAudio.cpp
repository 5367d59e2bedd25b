/*
 * Turns a text into MP3 bytes in two stages, samples first and then one encoder for both sources.
 * MakeSpeechMpeg asks Speak for samples; Speak writes the text to a temporary file, runs espeak-ng
 * through Run and reads back the WAV. When Speak returns nullopt, MakeToneMpeg supplies the
 * samples instead. Both paths end in EncodeMp3 at kSampleRate, and an encoder error is thrown to
 * the caller, not replaced by the tone.
 */
#include "tools/tts_audio/TtsAudio.h"

#include <fcntl.h>
#include <lame/lame.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>

#include "unicode/Utf.h"
#include "platform/audio/WavFile.h"

extern char** environ;

namespace voice::tts {

namespace {

// Counts for one Run; Speak may try two voices and so can block for about twice as long.
constexpr double kSpeechDeadlineSeconds = 30;
constexpr double kShortestSpeech = 0.05;  // seconds; less is a failed synthesis

// Tries the PATH entries in order and takes the first that holds an executable of this name. An
// empty entry gives the bare name, which is relative to the current directory.
std::optional<std::filesystem::path> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (!candidate.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Runs the program with its output sent nowhere; false on a failure or past the deadline.
bool Run(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // argv holds raw pointers into name and copies, so both must stay alive and unresized until
  // posix_spawn has returned.
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading from /dev/null gives end of file at once, so the child cannot wait for input from our
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kSpeechDeadlineSeconds);
  int status = 0;
  for (;;) {
    // waitpid has no timeout, so the child is polled without blocking, with a 5 ms sleep between
    // looks, and the deadline is checked in between.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      // A killed child must still be collected, or it would stay behind as a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Death by a signal is a failure too, as is an exit code other than 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Owns a fresh folder and deletes it with its contents on every way out of the scope. path stays
// empty when mkdtemp fails, and then nothing is removed.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-tts-XXXXXX").string();
    // mkdtemp writes the real name over the X's in tmpl, so path is taken from it afterwards.
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// The espeak-ng voice of a voice id: its language code, letters only.
std::string LanguageOf(std::string_view speaker) {
  std::string code(speaker.substr(0, speaker.find('-')));
  // "de-Anna" gives "de"; "Anna" alone has four characters and falls back to "en".
  if (code.empty() || code.size() > 3) return "en";
  for (char c : code)
    if (c < 'a' || c > 'z') return "en";
  return code;
}

// espeak-ng's speech for the text as mono samples; nullopt when none was made.
std::optional<std::vector<float>> Speak(std::string_view text, const std::string& language) {
  auto espeak = FindProgram("espeak-ng");
  if (!espeak) return std::nullopt;
  TempFolder tmp;
  if (tmp.path.empty()) return std::nullopt;
  auto in = tmp.path / "text.txt";
  auto out = tmp.path / "speech.wav";
  {
    // The block closes the stream, which writes out what is still buffered before espeak-ng opens
    // the file.
    std::ofstream f(in, std::ios::binary);
    f << utf::SanitizeUtf8(text);
    if (!f) return std::nullopt;
  }
  // English is tried only when the run with the language's own voice fails. After a successful run
  // the result is final: an unusable WAV gives nullopt without a second try.
  for (const std::string& voice : {language, std::string("en")}) {
    if (!Run(*espeak, {"-v", voice, "-w", out.string(), "-f", in.string()})) continue;
    auto read = host::Wav::ReadFile(out);
    if (!read.clip || read.clip->channels() != 1 || read.clip->frequency() != kSampleRate ||
        read.clip->length() < kShortestSpeech)
      return std::nullopt;
    auto data = read.clip->data();
    return std::vector<float>(data.begin(), data.end());
  }
  return std::nullopt;
}

struct LameDeleter {
  void operator()(lame_global_flags* gf) const { lame_close(gf); }
};

}  // namespace

// Two units come out at 0.3 s, ten at 0.6 s, and from 334 units on the length stays at 20 s.
double ToneSeconds(std::string_view text) {
  double seconds = 0.06 * static_cast<double>(utf::Utf16Length(text));
  return std::clamp(seconds, 0.3, 20.0);
}

std::vector<uint8_t> EncodeMp3(std::span<const float> mono, int rate) {
  std::unique_ptr<lame_global_flags, LameDeleter> gf(lame_init());
  if (!gf) throw std::runtime_error("lame: cannot start the encoder");
  lame_set_num_channels(gf.get(), 1);
  lame_set_mode(gf.get(), MONO);
  lame_set_in_samplerate(gf.get(), rate);
  lame_set_out_samplerate(gf.get(), rate);
  lame_set_brate(gf.get(), 64);
  lame_set_quality(gf.get(), 5);
  lame_set_bWriteVbrTag(gf.get(), 1);
  if (lame_init_params(gf.get()) < 0) throw std::runtime_error("lame: bad parameters");

  std::vector<uint8_t> out;
  constexpr size_t kBlock = 8192;
  // The size follows lame's worst case of 1.25 bytes per sample plus 7200, here 17440 bytes for a
  // full block.
  std::vector<unsigned char> buf(kBlock + kBlock / 4 + 7200);
  for (size_t pos = 0; pos < mono.size(); pos += kBlock) {
    int n = static_cast<int>(std::min(kBlock, mono.size() - pos));
    int written = lame_encode_buffer_ieee_float(gf.get(), mono.data() + pos, mono.data() + pos, n,
                                                buf.data(), static_cast<int>(buf.size()));
    if (written < 0) throw std::runtime_error("lame: encoding failed");
    out.insert(out.end(), buf.begin(), buf.begin() + written);
  }
  // The encoder holds back samples until it has whole frames; without the flush the end of the
  // sound would be lost.
  int flushed = lame_encode_flush(gf.get(), buf.data(), static_cast<int>(buf.size()));
  if (flushed < 0) throw std::runtime_error("lame: flush failed");
  out.insert(out.end(), buf.begin(), buf.begin() + flushed);
  // The first frame was left for the info tag (delay and padding); fill it in.
  size_t tag = lame_get_lametag_frame(gf.get(), buf.data(), buf.size());
  // Only after the flush does lame know the totals for the tag. It replaces the reserved first
  // frame in place, so no audio moves; a size of 0 means there is no tag.
  if (tag > 0 && tag <= out.size()) std::copy_n(buf.begin(), tag, out.begin());
  return out;
}

SpeechAudio MakeToneMpeg(std::string_view text) {
  size_t count = static_cast<size_t>(std::lround(ToneSeconds(text) * kSampleRate));
  std::vector<float> tone(count);
  // 220.5 samples, or 10 ms. The ramps bring the first and last sample to zero, which avoids
  // clicks, and cannot overlap because the shortest tone has 6615 samples.
  const double fade = 0.01 * kSampleRate;
  for (size_t i = 0; i < count; ++i) {
    double envelope =
        std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(count - 1 - i) / fade});
    tone[i] = static_cast<float>(0.3 * envelope *
                                 std::sin(2 * std::numbers::pi * 440.0 * i / kSampleRate));
  }
  SpeechAudio audio;
  audio.mpeg = EncodeMp3(tone, kSampleRate);
  audio.samples = static_cast<long long>(count);
  return audio;
}

SpeechAudio MakeSpeechMpeg(std::string_view text, std::string_view speaker) {
  auto speech = Speak(text, LanguageOf(speaker));
  if (!speech) return MakeToneMpeg(text);
  SpeechAudio audio;
  audio.mpeg = EncodeMp3(*speech, kSampleRate);
  audio.samples = static_cast<long long>(speech->size());
  audio.spoken = true;
  return audio;
}

}  // namespace voice::tts
