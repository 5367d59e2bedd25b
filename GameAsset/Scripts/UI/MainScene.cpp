/*
 * Builds the object tree of the app's scene and wires its components together through plain
 * pointers. The constructor loads the characters, then runs the build steps in an order that later
 * steps rely on: the camera exists before the chat view binds it, and the selection binds the main
 * screen, chat and capture components made by the chat step. Each component is added first and
 * gets its references afterwards, so none of them can use a bound field in its constructor.
 */
#include "GameAsset/Scripts/UI/MainScene.h"

#include "GameAsset/Scripts/UI/ChangeCharacter.h"
#include "platform/AnimationCurve.h"

namespace voice {

namespace {
// Equals the default length of SpectrumVis::Spects. The meter drives only as many bars as it has
// samples, so raising this alone adds bars that never move.
constexpr int kMeterBars = 10;

// Switches the object off before the caller adds components to it, so those components join an
// object that is already inactive.
host::GameObject& Hidden(host::Host& host, const char* name, host::GameObject* parent) {
  host::GameObject& o = host.CreateObject(name, parent);
  o.SetActive(false);
  return o;
}
}  // namespace

// Static and not called by the constructor: whoever sets up the host has to load the terms
// separately, and can do so without a scene.
void MainScene::LoadTerms(host::Localization& localization,
                          const std::filesystem::path& assetFolder) {
  localization.LoadFile(assetFolder / kTermsFileName);
}

MainScene::MainScene(host::Host& host, const MainSceneOptions& options) {
  // Loaded before any object is created, so an unreadable file throws while the host still has no
  // part of this scene. The list must also be complete here, because BuildSelection keeps pointers
  // into it.
  characters = CharacterCatalogue::Load(options.assetFolder / CharacterCatalogue::kFileName);
  memory =
      &host.CreateObject("VectorDBManager").AddComponent<VectorDBManager>(options.memoryOpener);
  BuildIntro(host, options);
  BuildCamera(host);
  host::GameObject& canvas = host.CreateObject("Canvas");
  BuildChat(host, canvas, options);
  BuildSelection(host, canvas, options);
}

// Maps the selection's index to the catalogue entry; this works because BuildSelection fills its
// lists in catalogue order. Before the selection exists, or when the index is out of range, entry
// 0 is returned, so the catalogue must hold at least one character.
const CharacterEntry& MainScene::CurrentCharacter() const {
  int i = character != nullptr ? character->index : 0;
  if (i < 0 || static_cast<size_t>(i) >= characters.size()) i = 0;
  return characters[static_cast<size_t>(i)];
}

void MainScene::BuildIntro(host::Host& host, const MainSceneOptions& options) {
  intro = &host.CreateObject("Intro").AddComponent<UIStart>();
  intro->animationSeconds = options.introSeconds;
}

void MainScene::BuildCamera(host::Host& host) {
  host::GameObject& rig = host.CreateObject("CameraRig");
  camera = &rig.AddComponent<host::FreeLookCamera>();
  orbit = &rig.AddComponent<RotateCamera>();
  orbit->freeLookCam = camera;
  // Slow at the start of a drag, full speed after a third of a second.
  orbit->Curve = host::AnimationCurve({{0, 0.6f}, {0.3f, 1.0f}});
}

void MainScene::BuildChat(host::Host& host, host::GameObject& canvas,
                          const MainSceneOptions& options) {
  host::GameObject& view = host.CreateObject("Main", &canvas);
  groupMain = &view.AddComponent<host::CanvasGroup>();
  groupMain->alpha = 0;  // the intro's end fades it in
  // Alpha alone only makes the group invisible; this also keeps it from catching pointer input
  // meanwhile.
  groupMain->blocksRaycasts = false;

  host::GameObject& chatObject = host.CreateObject("Chat", &view);
  // The main screen before the chat: its start-up reads the sound switch first.
  main = &chatObject.AddComponent<UIMain>();
  chat = &chatObject.AddComponent<UIChat>();

  host::GameObject& text = host.CreateObject("AIText", &chatObject);
  aiText = &text.AddComponent<host::UIText>();
  reveal = &text.AddComponent<host::TextReveal>();
  waiting = &Hidden(host, "Waiting", &chatObject);
  input = &host.CreateObject("Input", &chatObject).AddComponent<host::UIInputField>();
  send = &host.CreateObject("Send", &chatObject).AddComponent<host::UIButton>();

  panelMenu = &Hidden(host, "Menu", &chatObject);
  panelSpeaker = &Hidden(host, "Speaker", &chatObject);
  dropLanguage = &host.CreateObject("Language", panelSpeaker).AddComponent<host::UIDropdown>();
  dropSpeaker = &host.CreateObject("Voice", panelSpeaker).AddComponent<host::UIDropdown>();
  // Takes both dropdowns in its constructor, so they have to be created before it.
  speaker = &panelSpeaker->AddComponent<UILanguageSpeaker>(dropLanguage, dropSpeaker);

  host::GameObject& sound = host.CreateObject("Sound", &chatObject);
  imageAudio = &sound.AddComponent<host::UIImage>();
  textAudio = &sound.AddComponent<host::UIText>();
  audioAni = &sound.AddComponent<host::Animator>();
  // Ties each trigger to the tag of the state it leads to. The opening tag comes from UIMain's own
  // constant, so the two cannot drift apart; both hide triggers end in the same closed state.
  audioAni->SetTriggerStateTag("ShowVolumeSetting", UIMain::kSettingTag);
  audioAni->SetTriggerStateTag("HideVolumeSetting", "Closed");
  audioAni->SetTriggerStateTag("HideVolumeSetting2", "Closed");

  meter = &Hidden(host, "Spectrum", &chatObject);
  spectrum = &meter->AddComponent<SpectrumVis>();
  // The order of creation is the order of the samples: Bar0 follows Spects[0], Bar9 follows
  // Spects[9].
  for (int i = 0; i < kMeterBars; ++i) {
    spectrum->cubes.push_back(&host.CreateObject("Bar" + std::to_string(i), meter));
  }

  autoRecord = &host.CreateObject("AutoRecord", &chatObject);
  // No pointer to these two is kept here, so they can be reached only through the object tree, and
  // their names and parent matter.
  Hidden(host, "TalkingVis", autoRecord);
  Hidden(host, "Spinner", autoRecord);
  captureWaiting = &Hidden(host, "WaitingCircle", autoRecord);
  repeat = &autoRecord->AddComponent<RepeatStateMachine>();
  repeat->Spectrum = spectrum;
  repeat->WaitingCircle = captureWaiting;
  // The chat and the hands-free capture refer to each other. This half can be bound at once
  // because the chat already exists; the other half follows with the chat's bindings below.
  repeat->ChatControl = chat;
  iconCall = &host.CreateObject("IconCall", &chatObject);
  iconStopCall = &Hidden(host, "IconStopCall", &chatObject);

  host::GameObject& recordObject = host.CreateObject("Record", &chatObject);
  record = &recordObject.AddComponent<UIRecord>();
  talkingButton = &host.CreateObject("TalkButton", &recordObject);
  talkingVis = &Hidden(host, "TalkingVis", &recordObject);
  recordWaiting = &Hidden(host, "WaitingCircle", &recordObject);
  record->ChatControl = chat;
  record->Spectrum = spectrum;
  record->TalkingVis = talkingVis;
  record->TalkingButton = talkingButton;
  record->WaitingCircle = recordWaiting;
  // Push-to-talk shares the chat and the level meter with hands-free capture and also gets a
  // pointer to that component, which is why it is built after it.
  record->Repeat = repeat;

  chat->_AIText = aiText;
  chat->ReplyEffect = reveal;
  chat->Waiting = waiting;
  chat->InputField = input;
  chat->SendButton = send;
  chat->Repeat = repeat;
  chat->Speaker = speaker;
  chat->SpeechPlayer = options.speechPlayer;

  main->Panel_Menu = panelMenu;
  main->Panel_Speaker = panelSpeaker;
  main->AutoRecord = autoRecord;
  main->IconCall = iconCall;
  main->IconStopCall = iconStopCall;
  main->ImageAudio = imageAudio;
  main->TextAudio = textAudio;
  main->GroupMain = groupMain;
  main->freeLookCam = camera;
  main->AudioAni = audioAni;
  // The first sprite and the text "Off" belong together as the initial look of the sound switch;
  // change them as a pair.
  imageAudio->SetSprite(main->SpritesAudio[0]);
  textAudio->SetText("Off");
}

void MainScene::BuildSelection(host::Host& host, host::GameObject& canvas,
                               const MainSceneOptions& options) {
  host::GameObject& view = host.CreateObject("Select", &canvas);
  groupSelect = &view.AddComponent<host::CanvasGroup>();
  groupSelect->alpha = 0;
  groupSelect->blocksRaycasts = false;
  // Bound here and not with the other fields of the main screen, because the group does not exist
  // until now.
  main->GroupSelect = groupSelect;

  host::GameObject& world = host.CreateObject("Characters");
  character = &view.AddComponent<UICharacter>();
  // Fills five parallel lists: position i in each of them belongs to characters[i]. Every pass
  // must push exactly once to each list, or a character would appear with another one's
  // background, role, greeting or output bus.
  for (const CharacterEntry& e : characters) {
    host::GameObject& c = Hidden(host, e.name.c_str(), &world);
    c.AddComponent<ChangeCharacter>();
    host.CreateObject("Model", &c).AddComponent<host::Animator>();
    host::GameObject& bg = Hidden(host, (e.name + "BG").c_str(), &world);
    character->CharacterList.push_back(&c);
    character->CharacterBG.push_back(&bg);
    // Stores the address of the role inside the catalogue entry, so the loop variable has to stay
    // a reference; with a copy the pointer would dangle after the pass.
    character->CharacterData.push_back(&e.role);
    character->CharacterTerm.push_back(e.greetingTerm);
    character->CharacterAudioMixer.push_back(e.outputBus);
  }
  character->ChatControl = chat;
  character->RepeatControl = repeat;
  character->greetingPlayer = options.greetingPlayer;
}

}  // namespace voice
