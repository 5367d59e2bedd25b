/*
 * Builds the capture objects in the given host and wires them in both directions: the machine gets
 * the meter, the spinner and the chat, and the chat gets the machine as its Repeat. The free
 * functions make a marked signal and decode a recorded file, so that samples can be compared with
 * their source.
 */
#include "support/app/CaptureScene.h"

#include <algorithm>
#include <cmath>

namespace qvtest {

bool TracingMachine::WrittenSince(size_t from, voice::RepeatStates value) const {
  // Clamping `from` makes a count past the end search an empty range, which gives false.
  return std::find(written.begin() + static_cast<std::ptrdiff_t>(std::min(from, written.size())),
                   written.end(), value) != written.end();
}

CaptureScene::CaptureScene(host::Host& host) {
  autoRecord = &host.CreateObject("AutoRecord");
  meterObject = &host.CreateObject("Spectrum");
  meter = &meterObject->AddComponent<voice::SpectrumVis>();
  for (int i = 0; i < 10; ++i)
    meter->cubes.push_back(&host.CreateObject("Bar" + std::to_string(i), meterObject));
  waiting = &host.CreateObject("Spinner");
  waiting->SetActive(false);
  chatObject = &host.CreateObject("Chat");
  chat = &chatObject->AddComponent<voice::UIChat>();
  machine = &autoRecord->AddComponent<TracingMachine>();
  machine->Spectrum = meter;
  machine->WaitingCircle = waiting;
  machine->ChatControl = chat;
  chat->Repeat = machine;
}

std::vector<std::string> CaptureScene::Heard() const {
  std::vector<std::string> out;
  for (const auto& e : chat->dialogueList)
    if (e.role == "user") out.push_back(e.content);
  return out;
}

// 7919 and 9973 share no factor, so the remainder takes each value once per period: Mark(0) is
// 0.5, Mark(1) about 0.897.
float Mark(long long i) { return 0.5f + 0.5f * static_cast<float>((i * 7919) % 9973) / 9973.0f; }

std::function<float(double)> MarkedSignal(int rate, std::function<float(double)> amplitude) {
  return [rate, amplitude](double seconds) {
    // Rounds, because seconds * rate may fall just below the whole index and truncation would then
    // take the previous sample's mark.
    long long i = std::llround(seconds * rate);
    return amplitude(seconds) * Mark(i);
  };
}

std::vector<int16_t> WavSamples(const std::vector<uint8_t>& file) {
  std::vector<int16_t> out;
  // Low byte first; FF FF becomes 65535 and the cast makes it -1. An odd last byte is dropped.
  for (size_t at = 44; at + 1 < file.size(); at += 2)
    out.push_back(static_cast<int16_t>(file[at] | (file[at + 1] << 8)));
  return out;
}

}  // namespace qvtest
