// The front-end's own parts: its command line, the share sheet's handling of links, and
// what the screen shows of backend text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <thread>

#include "GameAsset/Scripts/UI/MainScene.h"
#include "platform/audio/AudioPlayer.h"
#include "support/app/AudioPeers.h"
#include "support/app/HostHarness.h"
#include "tools/voice_terminal/Controller.h"
#include "tools/voice_terminal/Options.h"
#include "tools/voice_terminal/ScreenModel.h"
#include "tools/voice_terminal/TerminalShareSheet.h"

namespace voiceterm {
namespace {

const std::filesystem::path kAssets = std::filesystem::path(QV_SOURCE_DIR) / "GameAsset" / "Data";

TEST(FrontEndOptions, ParsesAddressesFoldersAndDevices) {
  auto r = ParseOptions({"--backend", "https://api.example/", "--data", "/tmp/d", "--mic",
                         "wav:/tmp/in.wav", "--audio", "none", "--open-links-with", "xdg-open"},
                        "/assets");
  ASSERT_TRUE(r.options) << r.error;
  // The trailing slash is dropped, so a path such as /chat can be appended without doubling it.
  EXPECT_EQ(r.options->settings.backendBaseUrl, "https://api.example");
  EXPECT_FALSE(r.options->UsesLocalBackend());
  EXPECT_EQ(r.options->settings.dataFolder, "/tmp/d");
  EXPECT_EQ(r.options->assetFolder, "/assets");
  // The part before the colon selects the kind and the rest is its value.
  EXPECT_EQ(r.options->microphone.kind, eDeviceKind::WavFile);
  EXPECT_EQ(r.options->microphone.value, "/tmp/in.wav");
  EXPECT_EQ(r.options->audio.kind, eDeviceKind::None);
  EXPECT_EQ(r.options->openLinksWith, "xdg-open");

  auto d = ParseOptions({"--mic", "device:hw:1", "--audio", "wav:/tmp/out"}, "/a");
  ASSERT_TRUE(d.options);
  EXPECT_EQ(d.options->microphone.kind, eDeviceKind::Device);
  // Only the first colon separates: "device:hw:1" gives Device and "hw:1", so device names may
  // contain colons.
  EXPECT_EQ(d.options->microphone.value, "hw:1");
  EXPECT_EQ(d.options->audio.kind, eDeviceKind::WavFile);

  // Each entry pairs arguments with a part of the expected message. An unknown option is reported
  // as unknown whether or not a value follows it, and --headless and --script are refused without
  // each other.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--mic", "speaker"}, "--mic takes"},
      {{"--backend"}, "missing value for --backend"},
      {{"--frobnicate", "1"}, "unknown option --frobnicate"},
      {{"stray"}, "unknown option stray"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--headless"}, "--headless needs --script"},
      {{"--script", "x"}, "--script needs --headless"},
  };
  for (const auto& [args, error] : bad) {
    auto b = ParseOptions(args, "/a");
    EXPECT_FALSE(b.options) << args[0];
    EXPECT_NE(b.error.find(error), std::string::npos) << b.error;
  }
}

TEST(FrontEndShareSheet, LinksAreShownAndOpenedOnlyByAConfiguredProgramAsOneArgument) {
  // With an empty program name a link only becomes a notice, which is the one trace of it a user
  // sees.
  TerminalShareSheet none("");
  none.OpenUrl("https://example.com/app");
  ASSERT_EQ(none.notices.size(), 1u);
  EXPECT_NE(none.notices[0].find("https://example.com/app"), std::string::npos);
  none.Share("Chat", "come and use it https://example.com/app");
  EXPECT_EQ(none.notices.back(), "Share (Chat): come and use it https://example.com/app");

  qvtest::TempFolder tmp;
  auto out = tmp / "opened.txt";
  auto opener = tmp / "opener";
  // Stands in for a browser: it writes its argument count and first argument, so a link passed as
  // one untouched argument shows up as "1|" and the link.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << out.string() << "'\n";
  ::chmod(opener.c_str(), 0700);
  {
    TerminalShareSheet sheet(opener.string());
    // Neither the javascript scheme nor an address containing a blank may reach the opener.
    sheet.OpenUrl("javascript:alert(1)");
    sheet.OpenUrl("https://example.com/a b");
    EXPECT_FALSE(std::filesystem::exists(out)) << "refused links reach no program";
    // Full of characters a shell would act on: `;`, `$(...)`, `&` and quotes. If the link went
    // through a shell, the text in the file or the count before it would differ.
    const std::string link = "https://example.com/p?id=1;touch$(x)&y='z'";
    sheet.OpenUrl(link);
    // The opener runs on its own, so its file is polled for up to 600 x 50 ms, 30 s. The size is
    // checked too because the shell creates the file before printf fills it.
    for (int i = 0;
         i < 600 && !(std::filesystem::exists(out) && std::filesystem::file_size(out) > 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto bytes = qvtest::ReadAll(out);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "1|" + link);
  }
}

TEST(FrontEndScreen, BackendTextIsShownWithoutControlCharactersAndAsRevealed) {
  // A program starts in the "C" locale, so a UTF-8 one is chosen before any text is prepared for
  // the screen.
  std::setlocale(LC_ALL, "C.UTF-8");
  host::AppSettings settings;
  settings.backendBaseUrl = "http://127.0.0.1:9";
  qvtest::HostHarness h(qvtest::eHttpKind::Fake, settings);
  h.localization().LoadFile(kAssets / voice::MainScene::kTermsFileName);
  host::NullAudioPlayer speech(h.clock()), greeting(h.clock());
  voice::MainSceneOptions o;
  o.assetFolder = kAssets;
  o.speechPlayer = &speech;
  o.greetingPlayer = &greeting;
  o.memoryOpener = voice::OpenNoMemoryStore;  // no embedding requests among the answered ones
  voice::MainScene scene(h.host(), o);
  Controller keys(h.host(), scene);
  ASSERT_TRUE(h.RunUntil([&] { return keys.Mode() == eMode::Chat; }));
  keys.Say("hi");
  // The request goes out within Say itself, with no frame in between.
  ASSERT_EQ(h.fakeHttp().Sent().size(), 1u);
  EXPECT_EQ(BuildScreenModel(scene, keys, {}).state, "thinking");
  ASSERT_TRUE(h.fakeHttp().Answer(
      {host::eHttpResult::Success, 200,
       R"({"reply": "\u001b[2J\u001b]0;pwned\u0007Hello\u202e!\nsecond line"})"}));
  h.Frame();
  // Notices pass through the same stripping as replies: the ESC goes and the harmless-looking
  // rest, "[1m", stays as text.
  ScreenModel first = BuildScreenModel(scene, keys, {"note\x1b[1m"});
  EXPECT_EQ(first.notices, (std::vector<std::string>{"note[1m"}));
  // Time for the reveal effect to finish, so that the next model holds the whole reply.
  h.RunFor(5);
  ScreenModel m = BuildScreenModel(scene, keys, {});
  // Only the control characters are removed. What followed them stays visible as ordinary text,
  // and the line feed splits the reply into two lines.
  EXPECT_EQ(m.reply, (std::vector<std::string>{"[2J]0;pwnedHello!", "second line"}));
  // The latest reply is shown in `reply`, so the history holds just the user's line.
  EXPECT_EQ(m.history, (std::vector<std::string>{"You: hi"}));
  EXPECT_EQ(m.speaker, scene.CurrentCharacter().name);
  EXPECT_EQ(m.state, "ready");
  EXPECT_NE(m.settings.find("Sound: Off"), std::string::npos);
  EXPECT_TRUE(m.inputEnabled);
  // While the reveal effect runs, only its visible part is shown.
  scene.reveal->Play(0);
  h.Frame();
  ScreenModel partial = BuildScreenModel(scene, keys, {});
  ASSERT_FALSE(partial.reply.empty());
  EXPECT_LT(partial.reply[0].size(), m.reply[0].size());
}

TEST(FrontEndKeys, OrbitKeysDragTheCameraAndPushToTalkToggles) {
  qvtest::HostHarness h;
  host::NullAudioPlayer speech(h.clock()), greeting(h.clock());
  voice::MainSceneOptions o;
  o.assetFolder = kAssets;
  o.speechPlayer = &speech;
  o.greetingPlayer = &greeting;
  o.memoryOpener = voice::OpenNoMemoryStore;  // no embedding requests among the answered ones
  voice::MainScene scene(h.host(), o);
  Controller keys(h.host(), scene);
  // One step of the app: the controller's part comes before the host's frame. Calling h.Frame()
  // alone would leave out BeforeFrame.
  auto frame = [&] {
    keys.BeforeFrame();
    h.Frame();
  };
  // Ends after 100 frames at the latest; the assertion below then tells a timeout from success.
  for (int i = 0; i < 100 && keys.Mode() != eMode::Chat; ++i) frame();
  ASSERT_EQ(keys.Mode(), eMode::Chat);
  float x = scene.camera->m_XAxis.Value;
  keys.Press(eKey::Right);
  // The camera is read after four steps rather than straight after the key, since the drag is
  // carried out over frames.
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_GT(scene.camera->m_XAxis.Value, x);
  float y = scene.camera->m_YAxis.Value;
  keys.Press(eKey::Up);
  for (int i = 0; i < 4; ++i) frame();
  // Up lowers the vertical value, whereas Right raises the horizontal one.
  EXPECT_LT(scene.camera->m_YAxis.Value, y);

  // Without a microphone push-to-talk only asks, and typing still works.
  keys.Press(eKey::PushToTalk);
  EXPECT_FALSE(scene.record->isRecording);
  keys.Type("ab");
  keys.Press(eKey::Backspace);
  EXPECT_EQ(scene.input->text(), "a");
}

}  // namespace
}  // namespace voiceterm
