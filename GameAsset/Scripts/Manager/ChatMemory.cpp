/*
 * Defines the shared Instance pointer, null until a manager is published there.
 */
#include "GameAsset/Scripts/Manager/ChatMemory.h"

namespace voice {

IChatMemory* IChatMemory::Instance = nullptr;

}  // namespace voice
