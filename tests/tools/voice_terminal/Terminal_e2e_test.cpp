// The real program as a person runs it: in a terminal (tmux, driven by send-keys and read
// back by capture-pane) and headless from a script, each without a backend address, so
// the program starts the local stand-in itself. Screens are polled with a generous limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/app/AudioPeers.h"

namespace {

std::string Program() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" /
          "voice_terminal" / "quarnel-voice")
      .string();
}

class Tmux {
 public:
  explicit Tmux(const std::vector<std::string>& command)
      : socket_("qv-test-" + std::to_string(getpid())) {
    std::vector<std::string> argv{"tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d",
                                  "-x", "120", "-y", "40", "-s", "qv"};
    argv.insert(argv.end(), command.begin(), command.end());
    started_ = qvtest::RunProgram(argv).exitCode == 0;
  }
  ~Tmux() { qvtest::RunProgram({"tmux", "-L", socket_, "kill-server"}); }
  bool started() const { return started_; }
  std::string Screen() { return qvtest::RunProgram({"tmux", "-L", socket_, "capture-pane", "-p", "-t", "qv"}).output; }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"tmux", "-L", socket_, "send-keys", "-t", "qv"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    qvtest::RunProgram(argv);
  }
  bool Alive() {
    return qvtest::RunProgram({"tmux", "-L", socket_, "has-session", "-t", "qv"}).exitCode == 0;
  }
  // Polls the screen until it shows `text`; the limit is generous, not a timing check.
  bool WaitFor(const std::string& text, int seconds = 120) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < end;) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

 private:
  std::string socket_;
  bool started_ = false;
};

TEST(TerminalFrontEnd, ATypedPromptGetsTheLocalBackendsReplyOnScreen) {
  if (!qvtest::HaveProgram("tmux")) GTEST_SKIP() << "tmux";
  ASSERT_TRUE(std::filesystem::exists(Program())) << Program();
  qvtest::TempFolder data;
  Tmux tmux({Program(), "--data", data.path().string(), "--mic", "none", "--audio", "none"});
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitFor("not a language model")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("Enter send")) << tmux.Screen();
  tmux.Keys({"-l", "hello from tmux"});
  tmux.Keys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("You said: hello from tmux")) << tmux.Screen();
  tmux.Keys({"F10"});
  for (int i = 0; i < 600 && tmux.Alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(tmux.Alive()) << "the program did not quit";
  EXPECT_TRUE(std::filesystem::exists(data.path() / "ChatHistory" / "dialogue_history.json"));
}

TEST(HeadlessFrontEnd, ScriptedConversationIsWrittenAndKeptForTheNextRun) {
  ASSERT_TRUE(std::filesystem::exists(Program())) << Program();
  qvtest::TempFolder data;
  auto script = data / "script.txt";
  std::ofstream(script) << "# a first conversation\n"
                           "wait-for chat\n"
                           "say hello script\n"
                           "wait-for reply\n"
                           "key characters\n"
                           "wait-for select\n"
                           "key right\n"
                           "key escape\n"
                           "wait-for chat\n"
                           "say and again\n"
                           "wait-for reply\n"
                           "quit\n";
  auto run = qvtest::RunProgram({Program(), "--headless", "--script", script.string(), "--data",
                                 data.path().string(), "--mic", "none", "--audio", "none"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("* Local backend (a stand-in, not a language model) on http://127.0.0.1:"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("You: hello script\n[thinking]\nJuno: You said: hello script\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Pip: You said: and again"), std::string::npos) << run.output;

  std::ofstream(script, std::ios::trunc) << "wait-for chat\nquit\n";
  auto again = qvtest::RunProgram({Program(), "--headless", "--script", script.string(), "--data",
                                   data.path().string(), "--mic", "none", "--audio", "none"});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("You: hello script"), std::string::npos) << again.output;

  std::ofstream(script, std::ios::trunc) << "wait-for nothing\n";
  auto bad = qvtest::RunProgram({Program(), "--headless", "--script", script.string(), "--data",
                                 data.path().string(), "--mic", "none", "--audio", "none"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.output.find("script line 1: unknown wait-for nothing"), std::string::npos);
}

}  // namespace
