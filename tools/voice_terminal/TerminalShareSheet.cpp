/*
 * Turns sharing and link opening into notice lines, and starts the configured program for a link
 * that passes the check. OpenUrl first collects finished children, then remembers the new one; the
 * destructor collects once more. Neither waits for a running program.
 */
#include "tools/voice_terminal/TerminalShareSheet.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace voiceterm {

TerminalShareSheet::~TerminalShareSheet() { Reap(); }

void TerminalShareSheet::Share(const std::string& subject, const std::string& text) {
  notices.push_back("Share (" + subject + "): " + text);
}

bool TerminalShareSheet::IsOpenableLink(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
  // Where char is signed, bytes from 0x80 up would be negative and count as control characters
  // without the cast.
  return std::none_of(url.begin(), url.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

void TerminalShareSheet::OpenUrl(const std::string& url) {
  Reap();
  if (openWith_.empty()) {
    notices.push_back("Link: " + url + "  (start with --open-links-with PROGRAM to open links)");
    return;
  }
  if (!IsOpenableLink(url)) {
    notices.push_back("Not opened (not a plain http(s) link): " + url);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With the standard streams on /dev/null the program can neither draw over the screen nor take
  // its keys.
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::string program = openWith_;
  std::string link = url;
  char* argv[] = {program.data(), link.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    notices.push_back("Could not start " + program + ": " + std::strerror(rc) + "  (link: " + url + ")");
    return;
  }
  children_.push_back(pid);
  notices.push_back("Opened " + url + " with " + program);
}

void TerminalShareSheet::Reap() {
  std::erase_if(children_, [](pid_t pid) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A result of 0 means still running and keeps the entry. ECHILD means there is nothing left to
    // collect.
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

}  // namespace voiceterm
