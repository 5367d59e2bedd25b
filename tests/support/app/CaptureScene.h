// The capture controls as a scene builds them, for tests: the hands-free machine on its
// object (noting every state written into it), the level meter with ten bars, the busy
// indicator, and a chat stand-in that keeps what the recognition tasks hand it. Players
// are the machine's own. Also a test signal whose samples tell where they came from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Manager/RepeatStateMachine.h"
#include "GameAsset/Scripts/Tool/SpectrumVis.h"
#include "platform/Host.h"

namespace qvtest {

class TracingMachine final : public voice::RepeatStateMachine {
 public:
  void SetCurrentState(voice::RepeatStates value) override {
    written.push_back(value);
    RepeatStateMachine::SetCurrentState(value);
  }
  std::vector<voice::RepeatStates> written;
};

struct ChatDelivery {
  std::string prompt;
  bool isError = false;
};

struct CaptureScene {
  explicit CaptureScene(host::Host& host);

  // What the components hand recognised text to.
  voice::ChatInput Input();

  host::GameObject* autoRecord;
  TracingMachine* machine;
  host::GameObject* meterObject;
  voice::SpectrumVis* meter;
  host::GameObject* waiting;
  host::GameObject* chatObject;
  std::vector<ChatDelivery> delivered;
  // Runs after each delivery; by default a failed or empty recognition sends the machine
  // back to Calibrating, as the chat pipeline does.
  std::function<void(const ChatDelivery&)> onDelivery;
};

// A signal at `rate` whose sample i is amplitude(i / rate) x Mark(i); Mark lies in
// [0.5, 1) and repeats only after 9973 samples, so a run of samples shows its origin.
float Mark(long long i);
std::function<float(double)> MarkedSignal(int rate, std::function<float(double)> amplitude);

// The 16-bit samples of a mono PCM WAV file written by the app (after its 44-byte header).
std::vector<int16_t> WavSamples(const std::vector<uint8_t>& file);

}  // namespace qvtest
