// The machine's real sound devices, through ALSA when the build found it. Both are
// optional: the factories return null when ALSA is not built in or the device cannot be
// opened (no sound card, a headless machine), and the caller falls back to the null
// player or goes without a microphone. Main thread only; Update is the per-frame poll
// that moves samples between the device and the clip and never blocks.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/AudioPlayer.h"
#include "platform/audio/Microphone.h"

namespace host {

// True when this build can reach sound devices at all.
bool DeviceAudioBuiltIn();

// A player on the ALSA playback device (for example "default"), or null.
std::unique_ptr<IAudioPlayer> OpenDevicePlayer(const std::string& device = "default");

// A microphone on the ALSA capture device, or null. The microphone's device list holds
// this one name; the desktop has no runtime permission, so permission is granted.
std::unique_ptr<IMicrophone> OpenDeviceMicrophone(const std::string& device = "default");

}  // namespace host
