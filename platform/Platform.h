// The real services in one place: the steady clock, the log file, libcurl, the
// preferences file and localisation in the data folder, and a worker pool.
// Create it, then the Host from services(); destroy the Host first.
#pragma once

#include <memory>

#include "platform/Http.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/Services.h"
#include "platform/SteadyClock.h"
#include "platform/Workers.h"

namespace host {

class RealPlatform {
 public:
  // The log goes to `logPath` when given, else to stderr. Creates the data folder.
  explicit RealPlatform(AppSettings settings, const std::filesystem::path& logPath = {});
  Services services();
  Localization& localization() { return *localization_; }

 private:
  AppSettings settings_;
  SteadyClock clock_;
  std::unique_ptr<FileLog> log_;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<JsonFilePreferences> preferences_;
  std::unique_ptr<Localization> localization_;
  std::unique_ptr<ThreadWorkerPool> workers_;
};

}  // namespace host
