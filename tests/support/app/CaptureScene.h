// The capture controls as a scene builds them, for tests: the hands-free machine on its
// object (noting every state written into it), the level meter with ten bars, the busy
// indicator, and the chat pipeline that receives the recognised text and hands the
// machine back at the end of its turn. Players are the machine's own. Also a test signal
// whose samples tell where they came from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Manager/RepeatStateMachine.h"
#include "GameAsset/Scripts/Tool/SpectrumVis.h"
#include "GameAsset/Scripts/UI/UIChat.h"
#include "platform/Host.h"

namespace qvtest {

class TracingMachine final : public voice::RepeatStateMachine {
 public:
  void SetCurrentState(voice::RepeatStates value) override {
    written.push_back(value);
    RepeatStateMachine::SetCurrentState(value);
  }
  // Whether `value` was written after the first `from` writes.
  bool WrittenSince(size_t from, voice::RepeatStates value) const;
  std::vector<voice::RepeatStates> written;
};

struct CaptureScene {
  explicit CaptureScene(host::Host& host);

  // The user's utterances the chat has taken, oldest first.
  std::vector<std::string> Heard() const;

  host::GameObject* autoRecord;
  TracingMachine* machine;
  host::GameObject* meterObject;
  voice::SpectrumVis* meter;
  host::GameObject* waiting;
  host::GameObject* chatObject;
  voice::UIChat* chat;
};

// A signal at `rate` whose sample i is amplitude(i / rate) x Mark(i); Mark lies in
// [0.5, 1) and repeats only after 9973 samples, so a run of samples shows its origin.
float Mark(long long i);
std::function<float(double)> MarkedSignal(int rate, std::function<float(double)> amplitude);

// The 16-bit samples of a mono PCM WAV file written by the app (after its 44-byte header).
std::vector<int16_t> WavSamples(const std::vector<uint8_t>& file);

}  // namespace qvtest
