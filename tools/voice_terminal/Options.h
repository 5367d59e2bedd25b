// The command line of quarnel-voice. Defaults come from the environment (QV_DATA_DIR,
// QV_BACKEND_URL, QV_PTT_URL, QV_STORE_LINK, QV_ALLOW_PLAIN_HTTP), the options override
// them. Parse errors are reported as text, never by exiting. Pure apart from reading the
// environment; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Services.h"

namespace voiceterm {

enum class eDeviceKind { Device, WavFile, None };

struct DeviceChoice {
  eDeviceKind kind = eDeviceKind::Device;
  std::string value;  // the device name ("" is the default) or the file / folder
};

struct Options {
  host::AppSettings settings;
  std::filesystem::path assetFolder;
  DeviceChoice microphone;        // device | wav:FILE | none
  DeviceChoice audio;             // device | wav:FOLDER | none
  std::string openLinksWith;      // a program given each opened link; empty: none
  std::filesystem::path logFile;  // empty: "quarnel-voice.log" in the data folder
  bool headless = false;
  std::filesystem::path script;  // the headless input
  bool help = false;

  // Whether no backend address was given anywhere: the local stand-in is started.
  bool UsesLocalBackend() const { return settings.backendBaseUrl.empty(); }
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // set when options is empty
};

// argv without the program name. `defaultAssets` is where the app's data files are when
// no --assets is given.
ParseResult ParseOptions(const std::vector<std::string>& args,
                         const std::filesystem::path& defaultAssets);

const char* Usage();

// Why a configured address cannot be used (scheme, host, plain HTTP only to loopback),
// or empty. Empty addresses are not checked: the local stand-in or the backend is used.
std::string AddressProblem(const host::AppSettings& settings);

}  // namespace voiceterm
