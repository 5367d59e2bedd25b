/*
 * Fills AppSettings from environment variables, treating an unset variable and an empty one alike.
 * Only the data folder gets a computed default; the other texts stay empty.
 */
#include "platform/Services.h"

#include <cstdlib>

namespace host {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}
}  // namespace

std::filesystem::path AppSettings::DefaultDataFolder() {
  std::string xdg = Env("XDG_DATA_HOME");
  // A relative value is skipped: with XDG_DATA_HOME=data and HOME=/home/u the result lies under
  // /home/u/.local/share.
  if (!xdg.empty() && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / "QuarnelVoice";
  }
  std::string home = Env("HOME");
  if (home.empty()) return std::filesystem::current_path() / "QuarnelVoice";
  return std::filesystem::path(home) / ".local" / "share" / "QuarnelVoice";
}

AppSettings AppSettings::FromEnvironment() {
  AppSettings s;
  std::string dir = Env("QV_DATA_DIR");
  s.dataFolder = dir.empty() ? DefaultDataFolder() : std::filesystem::path(dir);
  s.backendBaseUrl = Env("QV_BACKEND_URL");
  s.pushToTalkBaseUrl = Env("QV_PTT_URL");
  s.storeLink = Env("QV_STORE_LINK");
  if (std::string memory = Env("QV_MEMORY_DIR"); !memory.empty()) s.memoryFolder = memory;
  // Exactly "1" turns this on; "true" or "yes" leaves it off.
  s.allowPlainHttp = Env("QV_ALLOW_PLAIN_HTTP") == "1";
  return s;
}

}  // namespace host
