/*
 * Keeps typed settings in one JSON object and, in the file store, mirrors it to disk. Setters and
 * DeleteKey alter values_ and then call the virtual Changed(), which does nothing in the memory
 * store and rewrites the whole file in the file store. The file store's constructor fills values_
 * directly, so loading triggers no save, and it settles through saving_ whether later changes may
 * touch the file.
 */
#include "platform/Preferences.h"

#include <cmath>
#include <limits>

#include "platform/AtomicFile.h"
#include "platform/DamagedFile.h"
#include "platform/Log.h"
#include "platform/Notices.h"

namespace host {

bool MemoryPreferences::HasKey(const std::string& key) const { return values_.contains(key); }

// The value must fit an int or the default is returned. A parsed 3000000000 is held as unsigned,
// exceeds 2147483647 and yields the default; a parsed -5 takes the signed branch and comes back as
// -5.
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

// Integers are not converted: after SetInt(key, 2), GetFloat(key, 1) returns 1. SetFloat stores a
// double, which is written as 2.0 and so still counts as a float after a reload.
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
  // Deleting an absent key erases nothing and causes no disk write.
  if (values_.erase(key) > 0) Changed();
}

JsonFilePreferences::JsonFilePreferences(std::filesystem::path path, ILog& log,
                                         NoticeBoard* notices)
    : path_(std::move(path)), log_(log), notices_(notices) {
  std::optional<std::string> text;
  try {
    text = ReadWholeFile(path_);
  } catch (const std::exception& e) {
    saving_ = false;
    Tell(true, "Your settings file " + path_.string() + " cannot be read (" + e.what() +
                   "): it is left as it is, and settings changed now are not saved.");
    return;
  }
  // No text and no exception leaves the store empty with saving on, so the first change writes the
  // file.
  if (!text) return;
  try {
    auto parsed = nlohmann::ordered_json::parse(*text);
    // Text such as [] is valid JSON but cannot hold keys; throwing here sends it down the same
    // path as malformed text.
    if (!parsed.is_object()) throw std::runtime_error("not an object");
    values_ = std::move(parsed);
  } catch (const std::exception& e) {
    SetAsideResult aside = SetAsideDamagedFile(path_);
    if (aside.moved) {
      Tell(false, "Your settings file was damaged (" + std::string(e.what()) +
                      "): a copy is kept at " + aside.copy.string() + "; settings start afresh.");
    } else {
      saving_ = false;
      Tell(true, "Your settings file " + path_.string() +
                     " is damaged and could not be moved aside (" + aside.error +
                     "): it is left as it is, and settings changed now are not saved.");
    }
  }
}

void JsonFilePreferences::Tell(bool notKept, const std::string& text) {
  log_.Write(text);
  if (notices_ != nullptr) notices_->Post(notKept ? eNoticeKind::NotKept : eNoticeKind::Info, text);
}

void JsonFilePreferences::Changed() {
  if (!saving_) return;
  try {
    std::filesystem::create_directories(path_.parent_path());
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so one bad text
    // does not block saving. If the write fails, values_ keeps the change and the next change
    // writes the full set again.
    WriteFileAtomically(path_,
                        values_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const std::exception& e) {
    Tell(true, std::string("Settings not saved: ") + e.what());
  }
}

}  // namespace host
