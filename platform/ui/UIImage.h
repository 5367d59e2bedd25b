// An image element; the sprite is named, the front-end decides how to draw it.
#pragma once

#include <string>

#include "platform/Component.h"

namespace host {

class UIImage final : public Component {
 public:
  const std::string& sprite() const { return sprite_; }
  void SetSprite(std::string name) { sprite_ = std::move(name); }

 private:
  std::string sprite_;
};

}  // namespace host
