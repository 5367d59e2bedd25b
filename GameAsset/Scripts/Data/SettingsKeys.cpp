#include "GameAsset/Scripts/Data/SettingsKeys.h"

namespace voice {

std::string SettingsKeys::Language = SettingsKeys::DEFAULT_LANGUAGE;
std::string SettingsKeys::LanguageSpeaker = SettingsKeys::DEFAULT_LANGUAGE_SPEAKER;

}  // namespace voice
