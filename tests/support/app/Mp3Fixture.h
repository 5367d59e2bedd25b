// MPEG audio for tests that need a speech reply: a sine tone made by sox and encoded by
// lame (real peer programs). Empty when either program is missing.
#pragma once

#include <string>

namespace qvtest {

// `seconds` of a 440 Hz tone, mono 22050 Hz, as MP3 bytes.
std::string ToneMp3(double seconds);

}  // namespace qvtest
