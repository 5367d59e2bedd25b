// The app's scene, as the host loads it: every object, component and binding of the
// memory manager (first, so the chat finds it), the intro, the chat view, the sound settings and
// speaker panel, hands-free capture, push-to-talk with its level meter, the character selection
// with the characters of the data file, and the orbit camera. Components are added so that start-up
// runs in the app's order: the main screen reads the sound switch, the chat loads its history and
// resolves the language and voice, then the character is shown and handed over.
// Build on the main thread before the first frame; the scene lives as long as the host.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Data/CharacterCatalogue.h"
#include "GameAsset/Scripts/Manager/MemoryStore.h"
#include "GameAsset/Scripts/Manager/RepeatStateMachine.h"
#include "GameAsset/Scripts/Manager/VectorDBManager.h"
#include "GameAsset/Scripts/Tool/RotateCamera.h"
#include "GameAsset/Scripts/Tool/SpectrumVis.h"
#include "GameAsset/Scripts/UI/UICharacter.h"
#include "GameAsset/Scripts/UI/UIChat.h"
#include "GameAsset/Scripts/UI/UILanguageSpeaker.h"
#include "GameAsset/Scripts/UI/UIMain.h"
#include "GameAsset/Scripts/UI/UIRecord.h"
#include "GameAsset/Scripts/UI/UIStart.h"
#include "platform/Host.h"
#include "platform/Localization.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/ui/Animator.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/FreeLookCamera.h"
#include "platform/ui/TextReveal.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIDropdown.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIInputField.h"
#include "platform/ui/UIText.h"

namespace voice {

struct MainSceneOptions {
  std::filesystem::path assetFolder;             // characters.json, localization.json
  host::IAudioPlayer* speechPlayer = nullptr;    // the chat's spoken replies
  host::IAudioPlayer* greetingPlayer = nullptr;  // the characters' greetings
  double introSeconds = 2.0;
  MemoryStoreOpener memoryOpener;  // empty: the app's own database
};

class MainScene {
 public:
  static constexpr const char* kTermsFileName = "localization.json";

  // Builds the scene. Throws std::runtime_error when the character file cannot be read.
  MainScene(host::Host& host, const MainSceneOptions& options);
  MainScene(const MainScene&) = delete;
  MainScene& operator=(const MainScene&) = delete;

  // Adds the app's interface and greeting texts to `localization`.
  static void LoadTerms(host::Localization& localization, const std::filesystem::path& assetFolder);

  // The character shown now.
  const CharacterEntry& CurrentCharacter() const;

  std::vector<CharacterEntry> characters;  // never resized after building: roles are bound

  VectorDBManager* memory = nullptr;
  UIStart* intro = nullptr;
  UIMain* main = nullptr;
  UIChat* chat = nullptr;
  UILanguageSpeaker* speaker = nullptr;
  RepeatStateMachine* repeat = nullptr;
  UIRecord* record = nullptr;
  SpectrumVis* spectrum = nullptr;
  UICharacter* character = nullptr;
  RotateCamera* orbit = nullptr;
  host::FreeLookCamera* camera = nullptr;

  host::CanvasGroup* groupMain = nullptr;
  host::CanvasGroup* groupSelect = nullptr;
  host::UIText* aiText = nullptr;
  host::TextReveal* reveal = nullptr;
  host::GameObject* waiting = nullptr;
  host::UIInputField* input = nullptr;
  host::UIButton* send = nullptr;
  host::GameObject* panelMenu = nullptr;
  host::GameObject* panelSpeaker = nullptr;
  host::UIDropdown* dropLanguage = nullptr;
  host::UIDropdown* dropSpeaker = nullptr;
  host::UIImage* imageAudio = nullptr;
  host::UIText* textAudio = nullptr;
  host::Animator* audioAni = nullptr;
  host::GameObject* autoRecord = nullptr;
  host::GameObject* iconCall = nullptr;
  host::GameObject* iconStopCall = nullptr;
  host::GameObject* talkingButton = nullptr;
  host::GameObject* talkingVis = nullptr;
  host::GameObject* recordWaiting = nullptr;
  host::GameObject* captureWaiting = nullptr;
  host::GameObject* meter = nullptr;

 private:
  void BuildIntro(host::Host& host, const MainSceneOptions& options);
  void BuildChat(host::Host& host, host::GameObject& canvas, const MainSceneOptions& options);
  void BuildSelection(host::Host& host, host::GameObject& canvas, const MainSceneOptions& options);
  void BuildCamera(host::Host& host);
};

}  // namespace voice
