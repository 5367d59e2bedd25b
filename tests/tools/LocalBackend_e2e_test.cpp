// The backend program as a person runs it: a child process on an ephemeral port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Clock.h"
#include "platform/Http.h"

namespace {

TEST(LocalBackendProgram, ServesRecognitionOnThePortItPrintsAndStopsOnTerm) {
  // Test programs sit at the top of the build tree, the backend under tools/.
  std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" /
       "local_backend" / "local_backend")
          .string();
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), program.c_str(), "--port", "0", "--recog-text", "bonjour",
          static_cast<char*>(nullptr));
    _exit(127);
  }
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
  for (int i = 0; i < 2000 && !r->IsDone(); ++i) {
    client.Poll();
    client.WaitForActivity(50);
  }
  ASSERT_EQ(r->Result(), host::eHttpResult::Success) << r->Detail();
  EXPECT_EQ(nlohmann::json::parse(r->Body())["text"], "bonjour");

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::fclose(in);
}

}  // namespace
