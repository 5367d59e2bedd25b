/*
 * Builds the concrete services and lends them out as raw pointers. The log comes first, because
 * the folder failure is written to it and the preferences keep a reference to it. Pointers from
 * services() last only as long as this object.
 */
#include "platform/Platform.h"

#include <system_error>

namespace host {

RealPlatform::RealPlatform(AppSettings settings, const std::filesystem::path& logPath)
    : settings_(std::move(settings)) {
  log_ = logPath.empty() ? std::make_unique<FileLog>() : std::make_unique<FileLog>(logPath);
  std::error_code ec;
  // The error_code overload reports failure without throwing, so start-up goes on with a log line.
  std::filesystem::create_directories(settings_.dataFolder, ec);
  if (ec) log_->Write("Data folder not created: " + settings_.dataFolder.string());
  http_ = std::make_unique<HttpClient>(clock_, settings_.allowPlainHttp);
  preferences_ = std::make_unique<JsonFilePreferences>(
      settings_.dataFolder / JsonFilePreferences::kFileName, *log_);
  localization_ = std::make_unique<Localization>();
  workers_ = std::make_unique<ThreadWorkerPool>(2);
}

Services RealPlatform::services() {
  Services s;
  s.clock = &clock_;
  s.log = log_.get();
  s.http = http_.get();
  s.preferences = preferences_.get();
  s.localization = localization_.get();
  s.workers = workers_.get();
  s.settings = settings_;
  return s;
}

}  // namespace host
