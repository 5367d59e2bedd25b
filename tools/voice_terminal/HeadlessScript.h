// The headless front-end: commands from a script, one a line, run against the app in real
// time; the conversation and the program's notices are written as plain lines
// ("You: ...", "<character>: ...", "* notice", "[state]"). Commands:
//   say TEXT          type TEXT on the input line and press Enter
//   type TEXT         type TEXT without sending
//   key NAME          enter escape backspace handsfree sound settings characters ptt
//                     share store left right up down pageup pagedown quit
//   wait SECONDS      let the app run that long
//   wait-for WHAT [SECONDS]   until WHAT holds (default limit 60 s): chat, speaker,
//                     select (the mode), reply (a new reply or error was shown), quiet
//                     (no turn, speech or greeting running)
//   quit
// Blank lines and lines starting with "#" are skipped. A bad line or a wait-for that
// runs out stops the run with exit code 2 or 1. Main thread only.
#pragma once

#include <functional>
#include <iosfwd>
#include <set>
#include <string>

namespace voiceterm {

class VoiceTerminal;

class HeadlessScript {
 public:
  static constexpr double kDefaultLimitSeconds = 60;

  HeadlessScript(VoiceTerminal& app, std::ostream& out) : app_(app), out_(out) {}
  int Run(std::istream& script);
  // Writes what changed since the last call.
  void Report();

 private:
  // Runs frames until `done` holds or `seconds` pass; false when it did not hold.
  bool RunFrames(double seconds, const std::function<bool()>& done);
  bool Quiet();

  VoiceTerminal& app_;
  std::ostream& out_;
  size_t reportedEntries_ = 0;
  std::set<std::string> reportedNotices_;
  std::string reportedState_;
  size_t replies_ = 0;  // replies or errors shown so far
};

}  // namespace voiceterm
