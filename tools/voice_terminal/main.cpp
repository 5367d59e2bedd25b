// quarnel-voice: the voice chat companion in a terminal. See Options.h for the command
// line; without a backend it talks to the local stand-in.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/voice_terminal/Options.h"
#include "tools/voice_terminal/VoiceTerminal.h"

// Turns the command line into one run, headless or on screen, and its result into the exit code.
// Checks go from cheap to costly and return 2 before any app object exists; after that, the run's
// own code is passed through.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  voiceterm::ParseResult parsed = voiceterm::ParseOptions(args, QV_ASSET_DIR);
  if (!parsed.options) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), voiceterm::Usage());
    return 2;
  }
  // Tested before the address, so asking for help succeeds even with a bad one.
  if (parsed.options->help) {
    std::fputs(voiceterm::Usage(), stdout);
    return 0;
  }
  std::string problem = voiceterm::AddressProblem(parsed.options->settings);
  if (!problem.empty()) {
    std::fprintf(stderr, "quarnel-voice: %s\n", problem.c_str());
    return 2;
  }
  // One redirected stream is enough to refuse: piping only the output returns 2.
  if (!parsed.options->headless && (!isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO))) {
    std::fputs(
        "quarnel-voice: the screen needs a terminal (standard input and output are not "
        "one); to run without a screen use --headless --script FILE\n",
        stderr);
    return 2;
  }
  try {
    voiceterm::Options options = *parsed.options;
    if (options.headless) {
      // Opened before the app is built, so an unreadable script starts no services.
      std::ifstream script(options.script);
      if (!script) {
        std::fprintf(stderr, "cannot read the script %s\n", options.script.string().c_str());
        return 2;
      }
      voiceterm::VoiceTerminal app(options);
      return app.RunHeadless(script, std::cout);
    }
    voiceterm::VoiceTerminal app(options);
    return app.RunInteractive();
  } catch (const std::exception& e) {
    // Unwinding has already destroyed the app when this prints.
    std::fprintf(stderr, "quarnel-voice: %s\n", e.what());
    return 1;
  }
}
