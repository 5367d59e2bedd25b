/*
 * Turns the character list from a file or a JSON text into CharacterEntry values and stops at the
 * first fault. Load gathers the bytes and hands them to Parse, which checks the form and reads
 * each member through Text. Faults found here leave through Bad, so their messages share one
 * prefix.
 */
#include "GameAsset/Scripts/Data/CharacterCatalogue.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace voice {

namespace {

std::runtime_error Bad(const std::string& why) {
  return std::runtime_error("characters: " + why);
}

std::string Text(const nlohmann::json& entry, const char* member, size_t index) {
  auto it = entry.find(member);
  std::string where = "character " + std::to_string(index) + ": ";
  if (it == entry.end() || !it->is_string()) throw Bad(where + "\"" + member + "\" is not a text");
  const auto& s = it->get_ref<const std::string&>();
  if (s.size() > CharacterCatalogue::kMaxTextBytes) throw Bad(where + "\"" + member + "\" is too long");
  return s;
}

}  // namespace

std::vector<CharacterEntry> CharacterCatalogue::Parse(std::string_view json) {
  if (json.size() > kMaxFileBytes) throw Bad("the file is too large");
  // With exceptions off, malformed text comes back as a discarded value, so this fault also leaves
  // through Bad and not as an exception of the JSON library.
  nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) throw Bad("not a JSON object");
  auto list = root.find("characters");
  if (list == root.end() || !list->is_array()) throw Bad("\"characters\" is not an array");
  if (list->empty()) throw Bad("no characters");
  if (list->size() > kMaxCharacters) throw Bad("too many characters");
  std::vector<CharacterEntry> out;
  for (size_t i = 0; i < list->size(); ++i) {
    const auto& e = (*list)[i];
    if (!e.is_object()) throw Bad("character " + std::to_string(i) + " is not an object");
    CharacterEntry c;
    c.name = Text(e, "name", i);
    c.role.prompt = Text(e, "prompt", i);
    c.background = Text(e, "background", i);
    c.greetingTerm = Text(e, "greetingTerm", i);
    c.outputBus = Text(e, "outputBus", i);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<CharacterEntry> CharacterCatalogue::Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Bad("cannot read " + path.string());
  std::string text;
  char buffer[8192];
  // The last read usually falls short and fails the stream, yet gcount still tells what it
  // delivered. Without the second test a file of 10000 bytes would lose its last 1808.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked after each chunk, so an oversized file is dropped early and not read whole into
    // memory.
    if (text.size() > kMaxFileBytes) throw Bad("the file is too large");
  }
  return Parse(text);
}

}  // namespace voice
