// Worker processes for crash tests: the test program starts itself again as a worker
// (chosen by an environment variable) or forks one, reads the lines the worker reports on a pipe,
// and kills it with SIGKILL at the point it wants; then it checks what the worker left on disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// ---- in the worker

// The descriptor a worker keeps from its parent: the report pipe or a socket.
constexpr int kWorkerFd = 100;

// When `argsVariable` is set, this process is a worker: runs `main` with its value and
// _exits with what it returns (4 when it throws). Otherwise returns 0. Call it from the
// initializer of a namespace-scope constant, so that a worker never reaches the test runner.
int RunIfWorker(const char* argsVariable, int (*main)(const std::string& args),
                const char* role = "worker");

// The report pipe's descriptor, as the environment variable `variable` names it.
int ReportPipe(const char* variable);

// Reports "<tag><n>\n" (without the tag when it is 0); a worker that cannot report ends
// with the code 3.
void ReportLine(int fd, char tag, uint64_t n);

// ---- in the test

// Each name set to its value in the worker, or unset where the value is empty.
using WorkerEnvironment = std::vector<std::pair<std::string, std::string>>;

// Starts this program again with `env`, `fd` as its descriptor kWorkerFd; the pid.
pid_t SpawnSelf(const WorkerEnvironment& env, int fd);

// Waits for `pid`: its exit code, or -1 when a signal ended it.
int WaitForExit(pid_t pid);

// A worker with a report pipe; `pipeVariable` tells the worker the pipe's descriptor.
class Worker {
 public:
  Worker(const WorkerEnvironment& env, const char* pipeVariable);
  // A forked copy of this process, without a new program: runs `child` with the pipe's
  // write end, then _exits with 0.
  explicit Worker(const std::function<void(int reportFd)>& child);
  ~Worker();  // kills and waits for a worker not yet waited for
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The next report line without its '\n'; false once the worker closed the pipe.
  bool NextLine(std::string& line);
  void Kill();  // SIGKILL, once
  int Wait();   // reads the pipe to its end; the exit code, or -1 when killed by a signal

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool killed_ = false;
  bool waited_ = false;
  int exitCode_ = -1;
  std::string buffer_;
};

// A worker's run as its commit reports tell it: "B<n>" when commit n begins, "E<n>" once it
// ended; other lines ("<tag><n>") are counted too.
struct CommitReports {
  int exitCode = -1;  // -1: killed by a signal
  uint64_t begun = 0, ended = 0;
  size_t lines = 0;

  // Counts one report line; its number.
  uint64_t Take(const std::string& line);
};

// Runs a worker to its end, handing it each report line; SIGKILLs the worker the first
// time `onLine` answers true. The exit code, or -1 when a signal ended it.
int RunWorker(const WorkerEnvironment& env, const char* pipeVariable,
              const std::function<bool(const std::string& line)>& onLine);

}  // namespace qvtest
