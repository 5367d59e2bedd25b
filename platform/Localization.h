// Localisation: the current language code ("en", "fr", ...) and the text of a term in
// that language, falling back to English, then to the empty text. The terms come from
// a data file of the app: a JSON object of terms, each an object of language code to
// text, e.g. {"Greeting": {"en": "Hello", "fr": "Bonjour"}}. Main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace host {

class ILocalization {
 public:
  virtual ~ILocalization() = default;
  virtual const std::string& CurrentLanguageCode() const = 0;
  virtual void SetCurrentLanguageCode(std::string code) = 0;
  virtual std::string GetTranslation(std::string_view term) const = 0;
};

// The real service; tests fill it with SetTerm instead of a file.
class Localization final : public ILocalization {
 public:
  static constexpr const char* kFallbackLanguage = "en";

  const std::string& CurrentLanguageCode() const override { return current_; }
  void SetCurrentLanguageCode(std::string code) override { current_ = std::move(code); }
  std::string GetTranslation(std::string_view term) const override;

  void SetTerm(std::string term, std::string languageCode, std::string text);
  // Adds the terms of a data file's text; throws std::runtime_error when it is not
  // such an object (terms already added stay).
  void LoadJson(std::string_view text);
  // Same from a file; a missing file adds nothing.
  void LoadFile(const std::filesystem::path& path);

 private:
  std::string current_ = kFallbackLanguage;
  std::map<std::string, std::map<std::string, std::string>, std::less<>> terms_;
};

}  // namespace host
