// A text element. It keeps the text exactly as given (backend text included); a
// front-end that draws it strips what its screen cannot show. Main thread only.
#pragma once

#include <string>

#include "platform/Component.h"

namespace host {

class UIText final : public Component {
 public:
  const std::string& text() const { return text_; }
  void SetText(std::string value) { text_ = std::move(value); }

 private:
  std::string text_;
};

}  // namespace host
