// The app's characters as its data file "characters.json" describes them, in carousel
// order: a JSON object whose "characters" member is an array of objects with the text
// members "name", "prompt" (the persona prompt), "background", "greetingTerm" (a term of
// the localisation file) and "outputBus" (the greeting player's mixer group). A file that
// does not read as such (or is oversized) is refused with std::runtime_error naming the
// fault. Pure; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "GameAsset/Scripts/Data/Role.h"

namespace voice {

struct CharacterEntry {
  std::string name;
  Role role;
  std::string background;
  std::string greetingTerm;
  std::string outputBus;
};

class CharacterCatalogue {
 public:
  static constexpr const char* kFileName = "characters.json";
  static constexpr size_t kMaxFileBytes = 1u << 20;
  static constexpr size_t kMaxCharacters = 64;
  static constexpr size_t kMaxTextBytes = 16u << 10;

  static std::vector<CharacterEntry> Parse(std::string_view json);
  static std::vector<CharacterEntry> Load(const std::filesystem::path& path);
};

}  // namespace voice
