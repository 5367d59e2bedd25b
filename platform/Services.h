// The services the host hands to the app: one object of each kind, real or fake.
// The host does not own them; whoever assembles the host keeps them alive longer
// than the host (see Platform.h for the real set, tests build their own).
#pragma once

#include <filesystem>
#include <string>

namespace host {

class IClock;
class ILog;
class IHttpClient;
class IPreferences;
class ILocalization;
class IWorkerPool;
class IMicrophone;
class Input;
class IClipboard;
class IShareSheet;
class NoticeBoard;

// Settings of the installation, not of the user: where data lives and which backend
// the app talks to. No host is built in; an empty address makes requests fail.
struct AppSettings {
  std::filesystem::path dataFolder;  // the per-user data folder
  std::string backendBaseUrl;        // /chat, /tts, /recog, /chat/embedding/ are appended
  std::string pushToTalkBaseUrl;     // /api/recog is appended
  std::string storeLink;             // the app's store page
  // The memory database's folder; empty: "DBVector" in the data folder.
  std::filesystem::path memoryFolder;
  // Plain HTTP to a host that is not loopback carries conversations and recordings
  // in the clear; it is refused unless this is set.
  bool allowPlainHttp = false;

  // $XDG_DATA_HOME/QuarnelVoice, else ~/.local/share/QuarnelVoice.
  static std::filesystem::path DefaultDataFolder();
  // Defaults overridden by QV_DATA_DIR, QV_BACKEND_URL, QV_PTT_URL, QV_STORE_LINK, QV_MEMORY_DIR
  // and QV_ALLOW_PLAIN_HTTP=1.
  static AppSettings FromEnvironment();
};

struct Services {
  IClock* clock = nullptr;
  ILog* log = nullptr;
  IHttpClient* http = nullptr;  // may be null: nothing polled
  IPreferences* preferences = nullptr;
  ILocalization* localization = nullptr;
  IWorkerPool* workers = nullptr;
  IMicrophone* microphone = nullptr;  // may be null: no capture device; polled per frame
  Input* input = nullptr;             // may be null: no pointer
  IClipboard* clipboard = nullptr;    // may be null: copying does nothing
  IShareSheet* share = nullptr;       // may be null: sharing does nothing
  NoticeBoard* notices = nullptr;     // may be null: notices go to the log only
  AppSettings settings;
};

}  // namespace host
