/*
 * Turns the command line into an Options value or an error text, and separately judges the
 * configured base addresses. ParseOptions takes its defaults from the environment, lets the
 * arguments overwrite them from left to right, then tidies the addresses and checks that the
 * headless options come as a pair. The two small helpers above it read a device choice and trim an
 * address. ParseOptions does not call AddressProblem, so a command line it accepts can still hold
 * an address that check would refuse.
 */
#include "tools/voice_terminal/Options.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/Http.h"

namespace voiceterm {

namespace {

// Whole words are tried before prefixes. "device:" with nothing after it still gives the default
// device, because the empty rest means just that, while "wav:" alone is refused. "device:hw:1"
// gives the name "hw:1": only the first seven characters are cut, so later colons survive.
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

// The options that take the next argument as their value. ParseOptions looks here before it reads
// a value, so an unknown option is reported as unknown even when it stands last. A name added here
// needs its own branch there too, or it lands in the final else and is stored as the script.
constexpr std::string_view kValueOptions[] = {
    "--backend", "--ptt-backend", "--data", "--assets",          "--mic",
    "--audio",   "--store-link",  "--log",  "--open-links-with", "--script"};

std::string TrimSlashes(std::string url) {
  while (!url.empty() && url.back() == '/' && !url.ends_with("://")) url.pop_back();
  return url;
}

}  // namespace

// This text is kept by hand: a new option needs a line here as well as its branch in ParseOptions.
const char* Usage() {
  return "usage: quarnel-voice [options]\n"
         "  --backend URL        chat, speech and recognition endpoints (/chat, /tts, /recog);\n"
         "                       without one a local stand-in backend is started on loopback\n"
         "  --ptt-backend URL    push-to-talk recognition (/api/recog); default: the backend\n"
         "  --data DIR           your data folder (history, settings, recordings, log);\n"
         "                       default: $XDG_DATA_HOME/QuarnelVoice, else\n"
         "                       ~/.local/share/QuarnelVoice\n"
         "  --assets DIR         the app's data files (characters.json, localization.json)\n"
         "  --mic device[:NAME] | wav:FILE | none      microphone (default: device)\n"
         "  --audio device[:NAME] | wav:DIR | none     speech output (default: device)\n"
         "  --allow-plain-http   allow http:// to hosts that are not loopback\n"
         "  --store-link URL     the link that sharing and the store page use\n"
         "  --open-links-with PROGRAM   hand opened links to PROGRAM (no shell)\n"
         "  --log FILE           log file (default: quarnel-voice.log in the data folder)\n"
         "  --headless --script FILE   run without a screen, reading commands from FILE\n"
         "  --help, -h\n"
         "\n"
         "Addresses are http:// or https:// with a host; plain http:// only to loopback\n"
         "hosts unless allowed. They are checked before the program starts.\n"
         "\n"
         "Environment (an option given on the command line wins):\n"
         "  QV_BACKEND_URL       as --backend\n"
         "  QV_PTT_URL           as --ptt-backend\n"
         "  QV_DATA_DIR          as --data\n"
         "  QV_STORE_LINK        as --store-link\n"
         "  QV_ALLOW_PLAIN_HTTP  1: as --allow-plain-http\n"
         "  XDG_DATA_HOME, HOME  where the default data folder is\n"
         "\n"
         "Headless script, one command a line (blank lines and # comments skipped):\n"
         "  say TEXT             type TEXT and press Enter\n"
         "  type TEXT            type TEXT without sending\n"
         "  key NAME             enter escape backspace handsfree sound settings characters\n"
         "                       ptt share store left right up down pageup pagedown quit\n"
         "  wait SECONDS         let the app run that long\n"
         "  wait-for WHAT [SECONDS]   chat, speaker, select, reply or quiet (limit 60 s)\n"
         "  quit\n"
         "The conversation is written as lines \"You: ...\", \"<character>: ...\", notices as\n"
         "\"* ...\", the character's state as \"[...]\". Exit code 0; 1 when a wait-for runs\n"
         "out or something of yours was not saved; 2 for a bad script line.\n";
}

// Reports one problem at a time: the push-to-talk address is looked at only when the backend
// address passed.
std::string AddressProblem(const host::AppSettings& settings) {
  auto check = [&](const char* what, const std::string& url) -> std::string {
    if (url.empty()) return "";
    std::string why;
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
      why = "it must start with http:// or https://";
    } else if (url.find_first_of("?#") != std::string::npos) {
      // Endpoint paths such as /chat belong under this base; anything added after a "?" or "#"
      // would fall into the query or fragment and not into the path.
      why = "a base address takes no query or fragment";
    } else {
      std::string refusal = host::AddressRefusal(url, settings.allowPlainHttp);
      // This refusal gets its own words because the user can lift it with an option; the other
      // refusals share one text.
      if (refusal == host::kHttpErrorInsecure) {
        why =
            "plain http:// is allowed only to loopback hosts (use https://, or "
            "--allow-plain-http)";
      } else if (!refusal.empty()) {
        why = "it is not an address with a host";
      }
    }
    return why.empty()
               ? ""
               : std::string("the ") + what + " address \"" + url + "\" is not usable: " + why;
  };
  std::string problem = check("backend", settings.backendBaseUrl);
  if (problem.empty()) problem = check("push-to-talk", settings.pushToTalkBaseUrl);
  return problem;
}

// When an option is repeated, the last one wins. The first error ends the parse and no partly
// filled options are returned.
ParseResult ParseOptions(const std::vector<std::string>& args,
                         const std::filesystem::path& defaultAssets) {
  Options o;
  // Has to come before the loop, or the environment would overwrite the command line.
  // --allow-plain-http can only switch the permission on; no option takes back one given by the
  // environment.
  o.settings = host::AppSettings::FromEnvironment();
  o.assetFolder = defaultAssets;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps `i` past the value so that the loop does not read it again as an option. The next
    // argument is taken whatever it looks like: "--log --headless" names a log file "--headless".
    // `a` is already bound to the option's own element and keeps naming it after the step.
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
    } else if (std::find(std::begin(kValueOptions), std::end(kValueOptions), a) ==
               std::end(kValueOptions)) {
      return {std::nullopt, "unknown option " + a};
    } else if (!value(v)) {
      // Calling value() in the condition fills `v` for all the branches below, so they have to
      // stay after this one.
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
    } else {
      o.script = v;  // --script, the last of kValueOptions
    }
  }
  // Addresses from the environment never went through the branches above and are trimmed here; a
  // second trim changes nothing for the others.
  o.settings.backendBaseUrl = TrimSlashes(o.settings.backendBaseUrl);
  o.settings.pushToTalkBaseUrl = TrimSlashes(o.settings.pushToTalkBaseUrl);
  // An empty script path counts as not given, so --script "" fails this test too.
  if (o.headless && o.script.empty()) return {std::nullopt, "--headless needs --script FILE"};
  if (!o.headless && !o.script.empty()) return {std::nullopt, "--script needs --headless"};
  return {o, ""};
}

}  // namespace voiceterm
