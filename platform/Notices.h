// What the app says to the person at the screen directly, beside the log: a damaged file
// that was set aside, a save that failed. The front-end shows every notice; those that
// mean something of the user's was not kept are marked, so the program can also say so
// after the screen is gone and end with a failure code. Main thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

enum class eNoticeKind { Info, NotKept };

struct Notice {
  eNoticeKind kind = eNoticeKind::Info;
  std::string text;
};

class NoticeBoard {
 public:
  // Posts `text`; the same text posted again (a save failing on every change) is kept once.
  void Post(eNoticeKind kind, std::string text) {
    for (const Notice& n : notices_) {
      if (n.text == text) return;
    }
    notices_.push_back(Notice{kind, std::move(text)});
  }
  const std::vector<Notice>& All() const { return notices_; }
  bool AnyNotKept() const {
    for (const Notice& n : notices_) {
      if (n.kind == eNoticeKind::NotKept) return true;
    }
    return false;
  }

 private:
  std::vector<Notice> notices_;
};

}  // namespace host
