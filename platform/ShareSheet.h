// Sharing and opening links: the phone's share sheet and its browser. The terminal
// front-end shows the shared text and the link on screen; a link is handed to a program
// only when the installation names one. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace host {

class IShareSheet {
 public:
  virtual ~IShareSheet() = default;
  virtual void Share(const std::string& subject, const std::string& text) = 0;
  virtual void OpenUrl(const std::string& url) = 0;
};

// Keeps what it was asked, for tests and for the front-end to show.
class RecordingShareSheet : public IShareSheet {
 public:
  struct Shared {
    std::string subject;
    std::string text;
  };
  void Share(const std::string& subject, const std::string& text) override {
    shared.push_back({subject, text});
  }
  void OpenUrl(const std::string& url) override { opened.push_back(url); }

  std::vector<Shared> shared;
  std::vector<std::string> opened;
};

}  // namespace host
