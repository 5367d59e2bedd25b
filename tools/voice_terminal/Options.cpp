#include "tools/voice_terminal/Options.h"

namespace voiceterm {

namespace {

std::optional<DeviceChoice> ParseDevice(const std::string& v, const char* fileKind) {
  if (v == "none") return DeviceChoice{eDeviceKind::None, ""};
  if (v == "device") return DeviceChoice{eDeviceKind::Device, ""};
  if (v.rfind("device:", 0) == 0) return DeviceChoice{eDeviceKind::Device, v.substr(7)};
  std::string prefix = std::string(fileKind) + ":";
  if (v.rfind(prefix, 0) == 0 && v.size() > prefix.size()) {
    return DeviceChoice{eDeviceKind::WavFile, v.substr(prefix.size())};
  }
  return std::nullopt;
}

std::string TrimSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

const char* Usage() {
  return "usage: quarnel-voice [options]\n"
         "  --backend URL        chat, speech and recognition endpoints (/chat, /tts, /recog)\n"
         "                       without one a local stand-in backend is started on loopback\n"
         "  --ptt-backend URL    push-to-talk recognition (/api/recog); default: the backend\n"
         "  --data DIR           your data folder (history, settings, recordings)\n"
         "  --assets DIR         the app's data files (characters.json, localization.json)\n"
         "  --mic device[:NAME] | wav:FILE | none      microphone (default: device)\n"
         "  --audio device[:NAME] | wav:DIR | none     speech output (default: device)\n"
         "  --allow-plain-http   allow http:// to hosts that are not loopback\n"
         "  --store-link URL     the link that sharing and the store page use\n"
         "  --open-links-with PROGRAM   hand opened links to PROGRAM (no shell)\n"
         "  --log FILE           log file (default: quarnel-voice.log in the data folder)\n"
         "  --headless --script FILE   run without a screen, reading commands from FILE\n"
         "  --help\n";
}

ParseResult ParseOptions(const std::vector<std::string>& args,
                         const std::filesystem::path& defaultAssets) {
  Options o;
  o.settings = host::AppSettings::FromEnvironment();
  o.assetFolder = defaultAssets;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--allow-plain-http") {
      o.settings.allowPlainHttp = true;
    } else if (a.rfind("--", 0) != 0) {
      return {std::nullopt, "unknown argument " + a};
    } else if (!value(v)) {
      return {std::nullopt, "missing value for " + a};
    } else if (a == "--backend") {
      o.settings.backendBaseUrl = TrimSlashes(v);
    } else if (a == "--ptt-backend") {
      o.settings.pushToTalkBaseUrl = TrimSlashes(v);
    } else if (a == "--data") {
      o.settings.dataFolder = v;
    } else if (a == "--assets") {
      o.assetFolder = v;
    } else if (a == "--mic") {
      auto d = ParseDevice(v, "wav");
      if (!d) return {std::nullopt, "--mic takes device[:NAME], wav:FILE or none"};
      o.microphone = *d;
    } else if (a == "--audio") {
      auto d = ParseDevice(v, "wav");
      if (!d) return {std::nullopt, "--audio takes device[:NAME], wav:DIR or none"};
      o.audio = *d;
    } else if (a == "--store-link") {
      o.settings.storeLink = v;
    } else if (a == "--open-links-with") {
      o.openLinksWith = v;
    } else if (a == "--log") {
      o.logFile = v;
    } else if (a == "--script") {
      o.script = v;
    } else {
      return {std::nullopt, "unknown option " + a};
    }
  }
  o.settings.backendBaseUrl = TrimSlashes(o.settings.backendBaseUrl);
  o.settings.pushToTalkBaseUrl = TrimSlashes(o.settings.pushToTalkBaseUrl);
  if (o.headless && o.script.empty()) return {std::nullopt, "--headless needs --script FILE"};
  if (!o.headless && !o.script.empty()) return {std::nullopt, "--script needs --headless"};
  return {o, ""};
}

}  // namespace voiceterm
