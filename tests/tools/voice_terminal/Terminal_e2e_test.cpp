// The real program as a person runs it: in a terminal (tmux, driven by send-keys and read
// back by capture-pane) and headless from a script, each without a backend address, so
// the program starts the local stand-in itself. Screens are polled with a generous limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/app/AudioPeers.h"
#include "support/app/RawHttpPeer.h"

namespace {

// Found relative to the test's own executable, so the working directory does not matter. It relies
// on the build placing the program under tools/voice_terminal beside the test.
std::string Program() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" /
          "voice_terminal" / "quarnel-voice")
      .string();
}

// Runs one command in a detached tmux session and acts as its user: keys go in, screen text comes
// out. Each call starts a tmux client that finds the session by socket name. Callers check
// started() before anything else, and wait for a text before sending keys that depend on it.
class Tmux {
 public:
  // The process id in the socket name gives the test a tmux server of its own, away from a user's
  // sessions, and /dev/null as configuration keeps personal settings out. The size is fixed so
  // that the layout is repeatable. The command's words are appended as separate arguments.
  explicit Tmux(const std::vector<std::string>& command, int columns = 120, int rows = 40)
      : socket_("qv-test-" + std::to_string(getpid())) {
    std::vector<std::string> argv{"tmux",
                                  "-L",
                                  socket_,
                                  "-f",
                                  "/dev/null",
                                  "new-session",
                                  "-d",
                                  "-x",
                                  std::to_string(columns),
                                  "-y",
                                  std::to_string(rows),
                                  "-s",
                                  "qv"};
    argv.insert(argv.end(), command.begin(), command.end());
    started_ = qvtest::RunProgram(argv).exitCode == 0;
  }
  // Also ends a program that is still running because an assertion left the test early, and frees
  // the socket name for the next Tmux in this process.
  ~Tmux() { qvtest::RunProgram({"tmux", "-L", socket_, "kill-server"}); }
  bool started() const { return started_; }
  // The visible rows only, as plain text with a line feed between rows; what has scrolled away is
  // not included.
  std::string Screen() {
    return qvtest::RunProgram({"tmux", "-L", socket_, "capture-pane", "-p", "-t", "qv"}).output;
  }
  // Takes key names such as "F10" or "Enter". A leading "-l" makes tmux type the rest literally,
  // so text and named keys need separate calls.
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"tmux", "-L", socket_, "send-keys", "-t", "qv"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    qvtest::RunProgram(argv);
  }
  // The command is the session's only one, so the session disappears when the command ends.
  bool Alive() {
    return qvtest::RunProgram({"tmux", "-L", socket_, "has-session", "-t", "qv"}).exitCode == 0;
  }
  // Waits (generously) until the program has ended; false when it is still running.
  bool WaitForExit(int seconds = 60) {
    // Ten polls a second: the default of 60 allows 600 polls, plus the time the tmux calls take.
    for (int i = 0; i < seconds * 10 && Alive(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Asks once more, so an exit during the last pause still counts.
    return !Alive();
  }
  // Polls the screen until it shows `text`; the limit is generous, not a timing check.
  bool WaitFor(const std::string& text, int seconds = 120) {
    // A deadline rather than a number of polls, because each poll starts a tmux process of varying
    // duration. The steady clock is unaffected by changes to the system time.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < end;) {
      // The search runs over rows joined by line feeds, so a text that wraps at the edge of the
      // screen is not found. Expected texts should be short.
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
  // The key help shows that the chat view is up, so the keys sent next are not lost to the
  // start-up.
  ASSERT_TRUE(tmux.WaitFor("Enter send")) << tmux.Screen();
  tmux.Keys({"F3"});  // speech on: the reply is fetched over a kept-alive connection
  ASSERT_TRUE(tmux.WaitFor("Sound: On")) << tmux.Screen();
  tmux.Keys({"-l", "hello from tmux"});
  // Sent in its own call: after "-l" the word Enter would be typed as five letters.
  tmux.Keys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("You said: hello from tmux")) << tmux.Screen();
  // The turn has to be over before quitting, so that the exit is measured with an idle connection
  // rather than a running request.
  ASSERT_TRUE(tmux.WaitFor("is ready")) << tmux.Screen();
  // At once after a turn: the stand-in keeps the connection alive far longer than this.
  tmux.Keys({"F10"});
  // Shorter than the default limit on purpose: a quit that waited for the idle connection to close
  // would run past it.
  EXPECT_TRUE(tmux.WaitForExit(20)) << "the program did not quit";
  EXPECT_TRUE(std::filesystem::exists(data.path() / "ChatHistory" / "dialogue_history.json"));
}

TEST(HeadlessFrontEnd, ScriptedConversationIsWrittenAndKeptForTheNextRun) {
  ASSERT_TRUE(std::filesystem::exists(Program())) << Program();
  qvtest::TempFolder data;
  auto script = data / "script.txt";
  // One command a line, with # for comments. Each wait-for holds the script until the app is ready
  // for the next command. The temporary stream closes at the end of the statement, so the file is
  // complete before the program starts.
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
  EXPECT_NE(
      run.output.find("* Local backend (a stand-in, not a language model) on http://127.0.0.1:"),
      std::string::npos)
      << run.output;
  // One string checks both content and order: the prompt, the state while waiting, then the reply
  // under the character's name.
  EXPECT_NE(run.output.find("You: hello script\n[thinking]\nJuno: You said: hello script\n"),
            std::string::npos)
      << run.output;
  // One step to the right of Juno is Pip, so the second reply has to appear under the new name.
  EXPECT_NE(run.output.find("Pip: You said: and again"), std::string::npos) << run.output;

  // Same data folder, but a script that says nothing: the old prompt can appear in this run's
  // output only if it was loaded from the saved history.
  std::ofstream(script, std::ios::trunc) << "wait-for chat\nquit\n";
  auto again = qvtest::RunProgram({Program(), "--headless", "--script", script.string(), "--data",
                                   data.path().string(), "--mic", "none", "--audio", "none"});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("You: hello script"), std::string::npos) << again.output;

  std::ofstream(script, std::ios::trunc) << "wait-for nothing\n";
  auto bad = qvtest::RunProgram({Program(), "--headless", "--script", script.string(), "--data",
                                 data.path().string(), "--mic", "none", "--audio", "none"});
  // Exit code 2 stands for wrong input, here the script; a dialogue that could not be saved ends
  // with 1 in a test below.
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.output.find("script line 1: unknown wait-for nothing"), std::string::npos);
}

std::vector<std::string> Args(const qvtest::TempFolder& data, std::vector<std::string> more = {}) {
  std::vector<std::string> a{Program(), "--data", data.path().string(), "--mic", "none",
                             "--audio", "none"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Builds a line for `sh -c` with each argument in single quotes, so arguments must not contain
// one. The blank after the last argument matters as well: without it the 2 of a following `2>`
// would become part of that argument.
std::string Quote(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += "'" + a + "' ";
  return line;
}

// The whole file as text. A missing file gives an empty string, the same as an empty one.
std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TerminalFrontEnd, AnUnwritableDataFolderIsSaidOnScreenAndTheRunEndsNonZero) {
  if (!qvtest::HaveProgram("tmux")) GTEST_SKIP() << "tmux";
  qvtest::TempFolder out;
  // Not even root creates files in /proc.
  std::vector<std::string> argv{Program(), "--data",  "/proc/self", "--mic",
                                "none",    "--audio", "none"};
  // tmux does not hand on the program's exit code or its stderr, so a shell stores both in files
  // while stdout stays on the screen. The session lasts until the final echo is done, so after
  // WaitForExit both files are complete.
  Tmux tmux({"sh", "-c",
             Quote(argv) + "2>" + (out / "err").string() + "; echo $? >" + (out / "rc").string()});
  ASSERT_TRUE(tmux.started());
  // An unusable folder is announced but does not stop the program: the conversation below still
  // has to work.
  ASSERT_TRUE(tmux.WaitFor("does not take files")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("will not be kept"), std::string::npos) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("Enter send")) << tmux.Screen();
  tmux.Keys({"-l", "keep me"});
  tmux.Keys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("You said: keep me")) << tmux.Screen();
  tmux.Keys({"F10"});
  ASSERT_TRUE(tmux.WaitForExit());
  // The line feed comes from echo.
  EXPECT_EQ(ReadText(out / "rc"), "1\n");
  EXPECT_NE(ReadText(out / "err").find("quarnel-voice: The dialogue was not saved"),
            std::string::npos)
      << ReadText(out / "err");
}

TEST(TerminalFrontEnd, TwoDamagedHistoryFilesInARowLeaveTwoCopies) {
  if (!qvtest::HaveProgram("tmux")) GTEST_SKIP() << "tmux";
  qvtest::TempFolder data;
  auto folder = data / "ChatHistory";
  std::filesystem::create_directories(folder);
  // Two kinds of damage: JSON that breaks off in the middle, and text that was never JSON.
  for (const char* damage : {"{\"dialogue\":[", "not json at all"}) {
    // Opening for output replaces whatever the previous round left under this name.
    std::ofstream(folder / "dialogue_history.json") << damage;
    // Both rounds use the same socket name, so the first Tmux must be destroyed, at the end of its
    // round, before the second starts.
    Tmux tmux(Args(data));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.WaitFor("Your history file was damaged")) << tmux.Screen();
    EXPECT_TRUE(tmux.WaitFor("a copy is kept at")) << tmux.Screen();
    tmux.Keys({"F10"});
    ASSERT_TRUE(tmux.WaitForExit());
  }
  // A multiset because directory order is unspecified, and because equal contents would still
  // count twice. Comparing with the written bytes shows that the second copy did not replace the
  // first and that neither was altered.
  std::multiset<std::string> copies;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    // Matches the start of the name only; the rest differs from copy to copy.
    if (e.path().filename().string().rfind("dialogue_history.json.corrupt-", 0) == 0) {
      copies.insert(ReadText(e.path()));
    }
  }
  EXPECT_EQ(copies, (std::multiset<std::string>{"{\"dialogue\":[", "not json at all"}));
}

TEST(TerminalFrontEnd, TheDialogueFillsTheScreenAndPageUpReachesAnEarlyEntry) {
  if (!qvtest::HaveProgram("tmux")) GTEST_SKIP() << "tmux";
  qvtest::TempFolder data;
  std::filesystem::create_directories(data / "ChatHistory");
  std::string entries;
  for (int i = 1; i <= 40; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "line %02d", i);
    // Entries are joined by commas with none before the first. Odd numbers are the user's, even
    // ones the assistant's.
    entries += std::string(entries.empty() ? "" : ",") + "{\"role\":\"" +
               (i % 2 ? "user" : "assistant") + "\",\"content\":\"" + text + "\",\"time\":\"\"}";
  }
  std::ofstream(data / "ChatHistory" / "dialogue_history.json")
      << "{\"dialogue\":[" << entries << "],\"timestamp\":\"1/1/2024 10:00\"}";
  Tmux tmux(Args(data));
  ASSERT_TRUE(tmux.started());
  // The view opens at the end of the dialogue, so the last entry is the one to wait for.
  ASSERT_TRUE(tmux.WaitFor("line 40")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("line 20"), std::string::npos) << "more than 8 entries on 40 rows\n"
                                                       << screen;
  EXPECT_EQ(screen.find("line 01"), std::string::npos) << screen;
  // Pages up until the first entry shows, ten times at most, since the number of entries per page
  // depends on the layout.
  for (int i = 0; i < 10 && tmux.Screen().find("line 01") == std::string::npos; ++i) {
    tmux.Keys({"PPage"});
    tmux.WaitFor("older entries", 5);
  }
  EXPECT_NE(tmux.Screen().find("line 01"), std::string::npos) << tmux.Screen();
  // A new entry brings the view back to the end.
  tmux.Keys({"-l", "newest"});
  tmux.Keys({"Enter"});
  EXPECT_TRUE(tmux.WaitFor("You said: newest")) << tmux.Screen();
  tmux.Keys({"F10"});
  EXPECT_TRUE(tmux.WaitForExit());
}

TEST(TerminalFrontEnd, EscapeStopsWaitingForABackendThatNeverAnswers) {
  if (!qvtest::HaveProgram("tmux")) GTEST_SKIP() << "tmux";
  qvtest::TempFolder data;
  qvtest::RawHttpPeer peer;
  peer.PlanChat({qvtest::RawHttpPeer::eAnswer::Never});
  // Declared after the peer and so destroyed before it: the program is gone before its backend
  // ends.
  Tmux tmux(Args(data, {"--backend", peer.BaseUrl()}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitFor("Enter send")) << tmux.Screen();
  tmux.Keys({"-l", "are you there"});
  tmux.Keys({"Enter"});
  // Escape is sent only once the request is known to be pending; earlier it would have nothing to
  // stop.
  ASSERT_TRUE(tmux.WaitFor("(waiting for the reply)")) << tmux.Screen();
  tmux.Keys({"Escape"});
  ASSERT_TRUE(tmux.WaitFor("Stopped waiting for the reply.")) << tmux.Screen();
  std::string screen = tmux.Screen();
  // Giving up keeps the user's line in the dialogue and removes just the waiting mark, and the
  // character is ready for another prompt.
  EXPECT_NE(screen.find("You: are you there"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("(waiting for the reply)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("is ready"), std::string::npos) << screen;
  tmux.Keys({"F10"});
  EXPECT_TRUE(tmux.WaitForExit());
}

TEST(TerminalFrontEnd, SwitchesThatCannotActSaySoAndTheLayoutFits80By24) {
  if (!qvtest::HaveProgram("tmux")) GTEST_SKIP() << "tmux";
  qvtest::TempFolder data;
  Tmux tmux(Args(data), 80, 24);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitFor("Enter send")) << tmux.Screen();
  // Args passes --mic none and no store link is configured, so each of these keys has to explain
  // itself instead of doing nothing visible.
  const std::pair<const char*, const char*> cases[] = {
      {"F2", "Hands-free needs a microphone"},
      {"F6", "Push-to-talk needs a microphone"},
      {"F8", "No store link is set"},
  };
  for (const auto& [key, says] : cases) {
    tmux.Keys({key});
    // EXPECT rather than ASSERT, so one silent key does not hide the result of the others.
    EXPECT_TRUE(tmux.WaitFor(says, 20)) << key << "\n" << tmux.Screen();
  }
  tmux.Keys({"-l", "small screen"});
  tmux.Keys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("You said: small screen")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("You: small screen"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Language:"), std::string::npos) << screen;
  // The input prompt must still stand at the start of a row, which shows that the small layout has
  // not pushed it off the screen.
  EXPECT_NE(screen.find("\n>"), std::string::npos) << screen;
  tmux.Keys({"F10"});
  EXPECT_TRUE(tmux.WaitForExit());
}

TEST(HeadlessFrontEnd, BadAddressesStopTheProgramBeforeItStarts) {
  qvtest::TempFolder data;
  auto script = data / "script.txt";
  // A script that only quits: a run that got past the address check would end quickly with 0 and
  // fail the comparison with 2.
  std::ofstream(script) << "quit\n";
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--backend", "ftp://example.org"}, "must start with http:// or https://"},
      {{"--backend", "example.org"}, "must start with http:// or https://"},
      {{"--backend", "http://"}, "is not an address with a host"},
      {{"--backend", "http://example.org"}, "plain http:// is allowed only to loopback hosts"},
      {{"--backend", "https://example.org/?x=1"}, "takes no query or fragment"},
      {{"--ptt-backend", "localhost:8080"}, "the push-to-talk address \"localhost:8080\""},
      {{"env", "QV_BACKEND_URL=gopher://x"}, "the backend address \"gopher://x\""},
  };
  for (const auto& [more, says] : cases) {
    std::vector<std::string> argv;
    // An entry starting with "env" holds a variable instead of options. It is placed in front of
    // the whole command, so the address reaches the program through its environment; other entries
    // are appended as options.
    if (more[0] == "env") {
      argv = {"env", more[1]};
      for (auto& a : Args(data, {"--headless", "--script", script.string()})) argv.push_back(a);
    } else {
      argv = Args(data, {"--headless", "--script", script.string()});
      argv.insert(argv.end(), more.begin(), more.end());
    }
    auto run = qvtest::RunProgram(argv);
    EXPECT_EQ(run.exitCode, 2) << more[1] << "\n" << run.output;
    EXPECT_NE(run.output.find(says), std::string::npos) << more[1] << "\n" << run.output;
    EXPECT_EQ(run.output.find("Local backend"), std::string::npos) << run.output;
  }
  auto allowed =
      qvtest::RunProgram(Args(data, {"--headless", "--script", script.string(), "--backend",
                                     "http://example.org", "--allow-plain-http"}));
  // The same address that was refused in the table is accepted once the flag is given.
  EXPECT_EQ(allowed.exitCode, 0) << allowed.output;
  // No script and no tmux: RunProgram captures the output, so the program has no terminal to draw
  // on and points to the headless form instead.
  auto noTerminal = qvtest::RunProgram(Args(data));
  EXPECT_EQ(noTerminal.exitCode, 2) << noTerminal.output;
  EXPECT_NE(noTerminal.output.find("--headless --script FILE"), std::string::npos)
      << noTerminal.output;
  auto unknown = qvtest::RunProgram({Program(), "--frobnicate"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.output.find("unknown option --frobnicate"), std::string::npos)
      << unknown.output;
}

// A dropped connection is a failure the app sees: one attempt is one POST on the wire,
// whether the connection before it was kept alive or not.
TEST(HeadlessFrontEnd, EveryChatAttemptIsOnePostAndADropIsRetriedByTheApp) {
  using A = qvtest::RawHttpPeer::eAnswer;
  // One row of the table: `posts` is the total the peer must see, warm-up included, `shown` a
  // piece of the output, and `retries` the repeats the app logs.
  struct Case {
    const char* name;
    bool warmUp;  // a first turn answered on a kept-alive connection
    // The peer's answers to the chat posts in order. Once they are used up it replies normally,
    // which is how the second post of the first case gets "ok 2".
    std::vector<A> plan;
    size_t posts;
    const char* shown;
    size_t retries;
  };
  // For "kept-alive, one drop" the warm-up is post 1, "hello" is post 2 and is dropped, and the
  // retry is post 3, answered "ok 3". With two drops the retry fails too and the error is shown:
  // there is one retry, not more.
  const Case cases[] = {
      {"fresh, one drop", false, {A::HangUp}, 2, ": ok 2\n", 1},
      {"fresh, two drops",
       false,
       {A::HangUp, A::HangUp},
       2,
       ": Connection lost while receiving data\n",
       1},
      {"kept-alive, one drop", true, {A::Reply, A::HangUp}, 3, ": ok 3\n", 1},
      {"kept-alive, two drops",
       true,
       {A::Reply, A::HangUp, A::HangUp},
       3,
       ": Connection lost while receiving data\n",
       1},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so no history or log carries over.
    qvtest::TempFolder data;
    qvtest::RawHttpPeer peer;
    peer.PlanChat(c.plan);
    auto script = data / "script.txt";
    std::ofstream(script) << "wait-for chat\n"
                          << (c.warmUp ? "say warm up\nwait-for reply\n" : "")
                          << "say hello\nwait-for reply\nquit\n";
    auto log = data / "run.log";
    auto run = qvtest::RunProgram(Args(data, {"--headless", "--script", script.string(),
                                              "--backend", peer.BaseUrl(), "--log", log.string()}));
    ASSERT_EQ(run.exitCode, 0) << c.name << "\n" << run.output;
    // Together with the logged retries this shows who repeated the request: a resend inside the
    // HTTP client would raise the posts without adding a log line.
    EXPECT_EQ(peer.Count("/chat"), c.posts) << c.name;
    // The leading colon follows the speaker's name and the line feed ends the line, so the reply
    // has to match in full.
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << c.name << "\n" << run.output;
    std::string lines = ReadText(log);
    size_t retries = 0;
    // Counts the log lines ending in this marker, blanks included; each search starts one
    // character after the previous hit.
    for (size_t at = lines.find(" repeatRequest \n"); at != std::string::npos;
         at = lines.find(" repeatRequest \n", at + 1)) {
      ++retries;
    }
    EXPECT_EQ(retries, c.retries) << c.name << "\n" << lines;
  }
}

}  // namespace
