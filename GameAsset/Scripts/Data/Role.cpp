/*
 * Holds one fixed persona prompt, built on the first call and shared by reference afterwards.
 */
#include "GameAsset/Scripts/Data/Role.h"

namespace voice {

const Role& DefaultRole() {
  static const Role role{
      "You are a warm and curious companion. You listen closely, answer kindly and keep "
      "the conversation going with a question now and then.\r\n"};
  return role;
}

}  // namespace voice
