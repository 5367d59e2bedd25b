#include "platform/Preferences.h"

#include <cmath>
#include <limits>

#include "platform/AtomicFile.h"
#include "platform/Log.h"

namespace host {

bool MemoryPreferences::HasKey(const std::string& key) const { return values_.contains(key); }

int MemoryPreferences::GetInt(const std::string& key, int defaultValue) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_number_integer()) return defaultValue;
  if (it->is_number_unsigned()) {
    // Read as signed, a value above the signed 64-bit range would wrap round.
    auto u = it->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? defaultValue
                                                                      : static_cast<int>(u);
  }
  auto v = it->get<int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    return defaultValue;
  }
  return static_cast<int>(v);
}

float MemoryPreferences::GetFloat(const std::string& key, float defaultValue) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_number_float()) return defaultValue;
  auto v = it->get<double>();
  // A stored value beyond the float range has no float to stand for it.
  if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) return defaultValue;
  return static_cast<float>(v);
}

std::string MemoryPreferences::GetString(const std::string& key,
                                         const std::string& defaultValue) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return defaultValue;
  return it->get<std::string>();
}

void MemoryPreferences::SetInt(const std::string& key, int value) {
  values_[key] = value;
  Changed();
}

void MemoryPreferences::SetFloat(const std::string& key, float value) {
  // JSON has no NaN or infinity; such a value is not kept.
  if (!std::isfinite(value)) return;
  values_[key] = static_cast<double>(value);
  Changed();
}

void MemoryPreferences::SetString(const std::string& key, const std::string& value) {
  values_[key] = value;
  Changed();
}

void MemoryPreferences::DeleteKey(const std::string& key) {
  if (values_.erase(key) > 0) Changed();
}

JsonFilePreferences::JsonFilePreferences(std::filesystem::path path, ILog& log)
    : path_(std::move(path)), log_(log) {
  std::optional<std::string> text;
  try {
    text = ReadWholeFile(path_);
  } catch (const std::exception& e) {
    log_.Write(std::string("Preferences not read: ") + e.what());
    return;
  }
  if (!text) return;
  try {
    auto parsed = nlohmann::ordered_json::parse(*text);
    if (!parsed.is_object()) throw std::runtime_error("not an object");
    values_ = std::move(parsed);
  } catch (const std::exception& e) {
    std::filesystem::path aside = path_;
    aside += ".corrupt";
    std::error_code ec;
    std::filesystem::rename(path_, aside, ec);
    log_.Write("Preferences file unreadable, moved to " + aside.string() + ": " + e.what());
  }
}

void JsonFilePreferences::Changed() {
  try {
    std::filesystem::create_directories(path_.parent_path());
    WriteFileAtomically(path_,
                        values_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const std::exception& e) {
    log_.Write(std::string("Preferences not saved: ") + e.what());
  }
}

}  // namespace host
