/*
 * Makes a tone by letting sox write a WAV file into a temporary folder and lame encode it, then
 * keeps the MP3 bytes for later calls.
 */
#include "support/app/Mp3Fixture.h"

#include <map>

#include "support/app/AudioPeers.h"

namespace qvtest {

std::string ToneMp3(double seconds) {
  // Keyed by the exact length. Failures are not stored, so a later call tries again. The map has
  // no lock: call from one thread at a time.
  static std::map<double, std::string> made;  // tests ask for the same few lengths
  if (auto it = made.find(seconds); it != made.end()) return it->second;
  if (!HaveProgram("sox") || !HaveProgram("lame")) return {};
  TempFolder tmp;
  auto wav = tmp / "tone.wav";
  auto mp3 = tmp / "tone.mp3";
  if (RunProgram({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", wav.string(), "synth",
                  std::to_string(seconds), "sine", "440", "vol", "0.5"})
          .exitCode != 0) {
    return {};
  }
  if (RunProgram({"lame", "--quiet", "-b", "64", wav.string(), mp3.string()}).exitCode != 0) return {};
  auto bytes = ReadAll(mp3);
  std::string out(bytes.begin(), bytes.end());
  made[seconds] = out;
  return out;
}

}  // namespace qvtest
