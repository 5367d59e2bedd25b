// The key-value preferences store of the user's settings (ints, floats, texts).
// A read of a missing key, or of a key holding another type, returns the default.
// JsonFilePreferences keeps the values in a JSON file in the data folder and rewrites
// it atomically on every change. A damaged file is set aside under a name of its own
// (DamagedFile.h) and the store starts empty; a file that can be neither read nor set
// aside is left alone and never overwritten: the store then runs without saving. What
// was not kept is posted to the notice board, when one is given. Main thread only;
// writes block on disk.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace host {

class ILog;
class NoticeBoard;

class IPreferences {
 public:
  virtual ~IPreferences() = default;
  virtual bool HasKey(const std::string& key) const = 0;
  virtual int GetInt(const std::string& key, int defaultValue = 0) const = 0;
  virtual float GetFloat(const std::string& key, float defaultValue = 0) const = 0;
  virtual std::string GetString(const std::string& key,
                                const std::string& defaultValue = "") const = 0;
  virtual void SetInt(const std::string& key, int value) = 0;
  virtual void SetFloat(const std::string& key, float value) = 0;
  virtual void SetString(const std::string& key, const std::string& value) = 0;
  virtual void DeleteKey(const std::string& key) = 0;
};

// The values and their typed reads, shared by the real store and the fake.
class MemoryPreferences : public IPreferences {
 public:
  bool HasKey(const std::string& key) const override;
  int GetInt(const std::string& key, int defaultValue = 0) const override;
  float GetFloat(const std::string& key, float defaultValue = 0) const override;
  std::string GetString(const std::string& key,
                        const std::string& defaultValue = "") const override;
  void SetInt(const std::string& key, int value) override;
  void SetFloat(const std::string& key, float value) override;
  void SetString(const std::string& key, const std::string& value) override;
  void DeleteKey(const std::string& key) override;

 protected:
  virtual void Changed() {}
  nlohmann::ordered_json values_ = nlohmann::ordered_json::object();
};

class JsonFilePreferences final : public MemoryPreferences {
 public:
  // The file name used in the data folder.
  static constexpr const char* kFileName = "preferences.json";

  JsonFilePreferences(std::filesystem::path path, ILog& log, NoticeBoard* notices = nullptr);

  // False when the file on disk must not be replaced (see above).
  bool Saving() const { return saving_; }

 private:
  void Changed() override;
  void Tell(bool notKept, const std::string& text);

  std::filesystem::path path_;
  ILog& log_;
  NoticeBoard* notices_;
  bool saving_ = true;
};

}  // namespace host
