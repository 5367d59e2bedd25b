// The backend program as a person runs it: a child process on an ephemeral port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/audio/MpegDecoder.h"
#include "tools/local_backend/LocalBackend.h"

namespace {

// Starts the program with its output on a pipe, learns the address from the first line printed,
// sends one recognition and one speech request, then ends it with SIGTERM.
TEST(LocalBackendProgram, ServesRecognitionAndSpeechOnThePortItPrintsAndStopsOnTerm) {
  // Test programs sit at the top of the build tree, the backend under tools/.
  std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" /
                         "local_backend" / "local_backend")
                            .string();
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's standard output becomes the pipe; the two original descriptors are then surplus.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // Port 0 lets the system pick a free port, so the printed line is how the test finds it.
    execl(program.c_str(), program.c_str(), "--port", "0", "--recog-text", "bonjour",
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  // Without this the parent would hold a write end itself, and fgets would never see end of file
  // if the child died silently.
  close(out[1]);
  FILE* in = fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  std::string text = line;
  const std::string prefix = "Local backend listening on ";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  std::string base = text.substr(prefix.size());
  base.erase(base.find_last_not_of("\r\n") + 1);

  host::ScriptedClock clock;
  host::HttpClient client(clock);
  auto r = client.Send(host::HttpRequest::Post(base + "/recog", "RIFF....", "audio/wav"));
  // The count bounds the polling, so a request that never finishes can't loop forever.
  for (int i = 0; i < 2000 && !r->IsDone(); ++i) {
    client.Poll();
    client.WaitForActivity(50);
  }
  ASSERT_EQ(r->Result(), host::eHttpResult::Success) << r->Detail();
  EXPECT_EQ(nlohmann::json::parse(r->Body())["text"], "bonjour");

  // Speech: MPEG audio that decodes, when the program is built with the speech encoder.
  auto tts = client.Send(host::HttpRequest::Get(
      base + "/tts?text=Good%20morning%2C%20friend&speaker=en-GB-RyanNeural"));
  for (int i = 0; i < 2000 && !tts->IsDone(); ++i) {
    client.Poll();
    client.WaitForActivity(50);
  }
  // The handler linked into this test tells whether speech is available; without it the route must
  // answer 404.
  if (localbackend::LocalBackend::DefaultTtsHandler()) {
    ASSERT_EQ(tts->Result(), host::eHttpResult::Success) << tts->Detail();
    const std::string& body = tts->Body();
    auto decoded = host::DecodeMpeg(
        std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()), "0");
    ASSERT_NE(decoded.clip, nullptr) << decoded.error;
    EXPECT_GT(decoded.clip->length(), 0.3);
  } else {
    EXPECT_EQ(tts->StatusCode(), 404);
  }

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by the signal itself would make WIFEXITED false, so this passes only when the program
  // handles SIGTERM and exits with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Closed after the child has ended, so anything it prints while stopping still has a reader.
  std::fclose(in);
}

// Leaves an idle client connected while the backend stops, and checks both that Stop returns and
// that the client sees its connection close.
TEST(LocalBackend, StopEndsAKeptAliveConnectionInsteadOfWaitingForIt) {
  localbackend::LocalBackend backend;
  int port = backend.Start(0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // HTTP/1.1 connections persist unless a side asks to close; this request doesn't, and the zero
  // length marks its body as complete.
  std::string request = "POST /recog HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char reply[1024];
  ASSERT_GT(::recv(fd, reply, sizeof reply, 0), 0);  // answered; the connection stays open
  // Stop runs on another thread so that its duration can be bounded here.
  auto stopped = std::async(std::launch::async, [&] { backend.Stop(); });
  // Generous, and far below the minute the server would keep the connection.
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  stopped.wait();
  ssize_t n = 0;
  while ((n = ::recv(fd, reply, sizeof reply, 0)) > 0) {
    // the rest of the answer
  }
  // recv gives 0 for an orderly close and -1 for an error such as a reset, so only the former
  // passes.
  EXPECT_EQ(n, 0);  // the server's end is gone
  ::close(fd);
}

}  // namespace
