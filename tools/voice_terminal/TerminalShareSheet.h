// Sharing and links in a terminal: the shared text and every link are shown on screen.
// A link is handed to a program only when one is configured, and then only an http(s)
// link without control characters, as the program's one argument (never through a
// shell); the program's output goes nowhere. Main thread only.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/ShareSheet.h"

namespace voiceterm {

class TerminalShareSheet final : public host::IShareSheet {
 public:
  explicit TerminalShareSheet(std::string openWith) : openWith_(std::move(openWith)) {}
  ~TerminalShareSheet() override;

  void Share(const std::string& subject, const std::string& text) override;
  void OpenUrl(const std::string& url) override;

  // Lines for the screen, newest last; the caller may take and clear them.
  std::vector<std::string> notices;

  // Whether a link may be handed to a program.
  static bool IsOpenableLink(const std::string& url);

 private:
  void Reap();
  std::string openWith_;
  std::vector<pid_t> children_;
};

}  // namespace voiceterm
