/*
 * Starts child processes, reads their reports line by line and collects their exit codes. One
 * Worker constructor runs this executable again through SpawnSelf, the other only forks; in both
 * the parent keeps just the pipe's read end. Kill merely sends the signal, and Wait or the
 * destructor reaps the process. In a restarted worker RunIfWorker takes over and ReportLine writes
 * to the descriptor from ReportPipe.
 */
#include "support/common/CrashWorker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

extern char** environ;

namespace qvtest {

int RunIfWorker(const char* argsVariable, int (*main)(const std::string& args), const char* role) {
  // A variable that is set but empty still makes this process a worker.
  const char* args = std::getenv(argsVariable);
  if (!args) return 0;
  int rc = 1;
  try {
    rc = main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", role, e.what());
    rc = 4;
  }
  // _exit skips static destructors and exit handlers, so nothing of the test program runs after
  // the worker's main.
  _exit(rc);
}

int ReportPipe(const char* variable) { return std::atoi(std::getenv(variable)); }

void ReportLine(int fd, char tag, uint64_t n) {
  char line[32];
  const auto value = static_cast<unsigned long long>(n);
  const int len = tag != 0 ? std::snprintf(line, sizeof line, "%c%llu\n", tag, value)
                           : std::snprintf(line, sizeof line, "%llu\n", value);
  // The longest line, a tag, 20 digits and '\n', fits the buffer. Going out in a single write, it
  // reaches the pipe whole or not at all.
  if (write(fd, line, static_cast<size_t>(len)) != len) _exit(3);
}

pid_t SpawnSelf(const WorkerEnvironment& env, int fd) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // dup2 does not copy the close-on-exec flag, so this copy survives execve.
    dup2(fd, kWorkerFd);  // the one descriptor the worker keeps: the others are close-on-exec
    for (const auto& [name, value] : env) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    execve(self, argv, environ);
    // Reached only when execve failed; the parent sees exit code 127.
    _exit(127);
  }
  return pid;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Worker::Worker(const WorkerEnvironment& env, const char* pipeVariable) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  WorkerEnvironment all = env;
  all.emplace_back(pipeVariable, std::to_string(kWorkerFd));
  try {
    pid_ = SpawnSelf(all, fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // Were this copy left open, NextLine would never meet end of file.
  close(fds[1]);
  fd_ = fds[0];
}

Worker::Worker(const std::function<void(int reportFd)>& child) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("fork");
  }
  if (pid_ == 0) {
    close(fds[0]);
    child(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  fd_ = fds[0];
}

Worker::~Worker() {
  // Wait has already drained and closed the pipe and reaped the process.
  if (waited_) return;
  Kill();
  if (fd_ >= 0) close(fd_);
  WaitForExit(pid_);
}

bool Worker::NextLine(std::string& line) {
  for (;;) {
    const size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    if (fd_ < 0) return false;
    char chunk[256];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Text after the last '\n', such as a line cut short by a kill, is not returned.
    if (n <= 0) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void Worker::Kill() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (killed_ || waited_) return;
  kill(pid_, SIGKILL);
  killed_ = true;
}

int Worker::Wait() {
  if (waited_) return exitCode_;
  std::string line;
  // Draining first keeps a worker from blocking on a full pipe while this process waits for its
  // exit.
  while (NextLine(line)) {
  }
  exitCode_ = WaitForExit(pid_);
  waited_ = true;
  return exitCode_;
}

uint64_t CommitReports::Take(const std::string& line) {
  // Expects a tag before the digits: "E12" sets ended to 12. A line without a number makes stoull
  // throw.
  const uint64_t n = std::stoull(line.substr(1));
  if (line[0] == 'B') begun = n;
  if (line[0] == 'E') ended = n;
  ++lines;
  return n;
}

int RunWorker(const WorkerEnvironment& env, const char* pipeVariable,
              const std::function<bool(const std::string& line)>& onLine) {
  Worker worker(env, pipeVariable);
  std::string line;
  while (worker.NextLine(line)) {
    // Lines already in the pipe are still handed to onLine after the kill, so it may be called
    // again after answering true.
    if (onLine(line)) worker.Kill();
  }
  return worker.Wait();
}

}  // namespace qvtest
