/*
 * Runs the app from a text script, one command per line, and prints what changes as plain lines.
 * Run acts through the Controller or lets time pass in RunFrames; apart from one frame at the
 * start and one at the end, frames run only there, so the effects of "say" or "key" usually show
 * during a later wait. Report follows each frame and uses counters and remembered values to print
 * only what is new. The result is 0 at the end, 1 for a timeout and 2 for a script error.
 */
#include "tools/voice_terminal/HeadlessScript.h"

#include <cstdlib>
#include <istream>
#include <map>
#include <ostream>
#include <set>

#include "tools/voice_terminal/ScreenModel.h"
#include "tools/voice_terminal/TerminalText.h"
#include "tools/voice_terminal/VoiceTerminal.h"

namespace voiceterm {

namespace {

const std::map<std::string, eKey>& KeyNames() {
  static const std::map<std::string, eKey> names = {
      {"enter", eKey::Enter},
      {"escape", eKey::Escape},
      {"backspace", eKey::Backspace},
      {"handsfree", eKey::HandsFree},
      {"sound", eKey::Sound},
      {"settings", eKey::Settings},
      {"characters", eKey::Characters},
      {"ptt", eKey::PushToTalk},
      {"share", eKey::Share},
      {"store", eKey::StorePage},
      {"left", eKey::Left},
      {"right", eKey::Right},
      {"up", eKey::Up},
      {"down", eKey::Down},
      {"pageup", eKey::PageUp},
      {"pagedown", eKey::PageDown},
      {"quit", eKey::Quit},
  };
  return names;
}

bool ParseSeconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Written as !(v >= 0) so that NaN is refused along with negative numbers; "inf" fails the upper
  // limit. out is left alone on failure.
  if (end == nullptr || *end != '\0' || !(v >= 0) || v > 3600) return false;
  out = v;
  return true;
}

}  // namespace

// True only when reply, speech fetch, greeting, playback and recording are all idle at the same
// moment; a finished reply alone is not enough.
bool HeadlessScript::Quiet() {
  const voice::MainScene& s = app_.scene();
  return !s.chat->IsTurnRunning() && !s.chat->isSpeaking && !s.chat->IsSpeechFetchRunning() &&
         !s.character->IsGreetingRunning() &&
         (s.chat->SpeechPlayer == nullptr || !s.chat->SpeechPlayer->isPlaying()) &&
         !s.record->isRecording && (s.recordWaiting == nullptr || !s.recordWaiting->activeSelf());
}

void HeadlessScript::Report() {
  const voice::MainScene& s = app_.scene();
  std::vector<std::string> notices = app_.Notices();
  for (const std::string& n : notices) {
    // insert reports true only the first time, so a notice that goes away and comes back is not
    // printed again.
    if (reportedNotices_.insert(n).second) out_ << "* " << StripControl(n) << "\n";
  }
  const auto& dialogue = s.chat->dialogueList;
  // When the dialogue gets shorter the counter is pulled back to its size, so entries added later
  // are still printed.
  if (reportedEntries_ > dialogue.size()) reportedEntries_ = dialogue.size();
  for (; reportedEntries_ < dialogue.size(); ++reportedEntries_) {
    const auto& e = dialogue[reportedEntries_];
    bool user = e.role == "user";
    // This count is what "wait-for reply" watches, so that wait depends on Report running after
    // each frame.
    if (!user) ++replies_;
    out_ << (user ? std::string("You") : StripControl(s.CurrentCharacter().name)) << ": "
         << StripControl(e.content) << "\n";
  }
  std::string state = CharacterState(s);
  if (state != reportedState_) {
    reportedState_ = state;
    out_ << "[" << state << "]\n";
  }
  out_.flush();
}

// The condition is tested before the clock and before the first frame, so one that already holds
// returns true at once. At the deadline a plain wait (null done) returns true and an unmet
// condition returns false.
bool HeadlessScript::RunFrames(double seconds, const std::function<bool()>& done) {
  host::Host& h = app_.host();
  double end = h.RealtimeSinceStartup() + seconds;
  for (;;) {
    if (done && done()) return true;
    if (h.RealtimeSinceStartup() >= end) return !done;
    double start = h.RealtimeSinceStartup();
    app_.Frame();
    Report();
    app_.WaitForNextFrame(start);
  }
}

int HeadlessScript::Run(std::istream& script) {
  // The app is loaded history and all before the first command: count what is there.
  app_.Frame();
  // Starting from 0 prints the loaded history and counts its replies now, so they cannot satisfy a
  // later "wait-for reply".
  reportedEntries_ = 0;
  Report();
  std::string line;
  int number = 0;
  while (std::getline(script, line)) {
    ++number;
    // Accepts scripts with CRLF line ends, since getline removes only the newline.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Only the first space separates: "say hello there" gives the command "say" and the argument
    // "hello there".
    size_t space = line.find(' ');
    std::string command = line.substr(0, space);
    std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    auto fail = [&](const std::string& why) {
      out_ << "script line " << number << ": " << why << "\n";
      out_.flush();
      return 2;
    };
    Controller& c = app_.controller();
    if (command == "say") {
      c.Say(arg);
    } else if (command == "type") {
      c.Type(arg);
    } else if (command == "key") {
      auto it = KeyNames().find(arg);
      if (it == KeyNames().end()) return fail("unknown key " + arg);
      c.Press(it->second);
      // Leaves the loop but still runs the closing frame and report, and returns 0.
      if (c.QuitRequested()) break;
    } else if (command == "wait") {
      double seconds = 0;
      if (!ParseSeconds(arg, seconds)) return fail("wait takes seconds");
      RunFrames(seconds, nullptr);
    } else if (command == "wait-for") {
      // "reply 20" gives what "reply" and a limit of 20 s; without a second word the default limit
      // holds.
      std::string what = arg.substr(0, arg.find(' '));
      double limit = kDefaultLimitSeconds;
      if (arg.find(' ') != std::string::npos &&
          !ParseSeconds(arg.substr(arg.find(' ') + 1), limit)) {
        return fail("wait-for takes a limit in seconds");
      }
      std::function<bool()> done;
      // Taken when the wait begins, so only replies reported from here on count. With "say"
      // directly before it no frame runs in between, and the answer cannot be missed.
      size_t repliesBefore = replies_;
      if (what == "chat") {
        done = [&] { return c.Mode() == eMode::Chat; };
      } else if (what == "speaker") {
        done = [&] { return c.Mode() == eMode::Speaker; };
      } else if (what == "select") {
        done = [&] { return c.Mode() == eMode::Select; };
      } else if (what == "reply") {
        // Also waits for the turn to end, since an entry may be listed while the turn is still
        // running.
        done = [&, repliesBefore] {
          return replies_ > repliesBefore && !app_.scene().chat->IsTurnRunning();
        };
      } else if (what == "quiet") {
        done = [&] { return Quiet(); };
      } else {
        return fail("unknown wait-for " + what);
      }
      if (!RunFrames(limit, done)) {
        out_ << "script line " << number << ": timed out waiting for " << what << "\n";
        out_.flush();
        return 1;
      }
    } else if (command == "quit") {
      break;
    } else {
      return fail("unknown command " + command);
    }
  }
  // Shows the effect of last commands that had no wait after them.
  app_.Frame();
  Report();
  return 0;
}

}  // namespace voiceterm
