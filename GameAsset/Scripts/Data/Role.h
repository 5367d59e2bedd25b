// A character's persona: the prompt that opens every system message. Authoring data of
// each character; DefaultRole() stands in until a character hands its own over.
#pragma once

#include <string>

namespace voice {

struct Role {
  std::string prompt;
};

const Role& DefaultRole();

}  // namespace voice
