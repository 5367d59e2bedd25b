// The system clipboard. The terminal front-end keeps the text itself (a terminal gives a
// program no clipboard it may read back) and shows what was copied. Main thread only.
#pragma once

#include <string>

namespace host {

class IClipboard {
 public:
  virtual ~IClipboard() = default;
  virtual void SetText(std::string text) = 0;
  virtual std::string GetText() const = 0;
};

class MemoryClipboard final : public IClipboard {
 public:
  void SetText(std::string text) override { text_ = std::move(text); }
  std::string GetText() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace host
