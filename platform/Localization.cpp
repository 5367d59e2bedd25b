/*
 * Looks up texts in a nested map, term to language code to text, filled by SetTerm directly or
 * from JSON. A later entry overwrites an earlier one for the same term and language.
 */
#include "platform/Localization.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/AtomicFile.h"

namespace host {

std::string Localization::GetTranslation(std::string_view term) const {
  auto t = terms_.find(term);
  if (t == terms_.end()) return {};
  // An entry that exists but is empty counts as found and does not fall back to English.
  if (auto it = t->second.find(current_); it != t->second.end()) return it->second;
  if (auto it = t->second.find(kFallbackLanguage); it != t->second.end()) return it->second;
  return {};
}

void Localization::SetTerm(std::string term, std::string languageCode, std::string text) {
  terms_[std::move(term)][std::move(languageCode)] = std::move(text);
}

void Localization::LoadJson(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("localisation data is not JSON: ") + e.what());
  }
  if (!doc.is_object()) throw std::runtime_error("localisation data is not an object");
  for (auto& [term, texts] : doc.items()) {
    // Entries of the wrong type are skipped one by one, and the rest still load.
    if (!texts.is_object()) continue;
    for (auto& [code, value] : texts.items()) {
      if (value.is_string()) SetTerm(term, code, value.get<std::string>());
    }
  }
}

void Localization::LoadFile(const std::filesystem::path& path) {
  if (auto text = ReadWholeFile(path)) LoadJson(*text);
}

}  // namespace host
