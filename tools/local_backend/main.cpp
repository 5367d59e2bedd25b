// Runs the local backend until interrupted:
//   local_backend [--port N] [--recog-text TEXT]
// Prints "Local backend listening on http://127.0.0.1:PORT" once it listens.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/local_backend/LocalBackend.h"

// Parses the arguments, blocks SIGINT and SIGTERM, starts the backend and then sleeps in sigwait
// until one of the two arrives, when it stops the backend and returns 0. Bad arguments end with
// exit code 2, a failed start with 1.
int main(int argc, char** argv) {
  int port = 0;
  std::string recog;
  bool haveRecog = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      // For "80x" strtol leaves end on the x, so trailing characters are refused.
      if (end == nullptr || *end != '\0' || p < 0 || p > 65535) {
        std::fprintf(stderr, "bad port\n");
        return 2;
      }
      port = static_cast<int>(p);
    } else if (a == "--recog-text" && i + 1 < argc) {
      recog = argv[++i];
      haveRecog = true;
    } else {
      std::fprintf(stderr, "usage: local_backend [--port N] [--recog-text TEXT]\n");
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server's threads inherit the mask

  localbackend::LocalBackend backend;
  if (haveRecog) backend.SetRecognisedText(recog);
  try {
    backend.Start(port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("Local backend listening on %s\n", backend.BaseUrl().c_str());
  // Into a pipe stdout is fully buffered: without the flush a waiting parent would see nothing
  // while sigwait blocks.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  backend.Stop();
  return 0;
}
