// What placing a key at one node did, for the key operation that walks on.
#pragma once

#include <cstdint>

#include "quarnel/Bytes.h"

namespace quarnel {

struct OTrieSetupKidResult {
  // The key operation must go one level deeper (a node kid, or a collision).
  bool IterateFurther = true;
  // On a collision: the key of the record that has to move one level down.
  NBytes KeyOldKid;
  // That record's offset.
  uint64_t ValPtrOldKid = 0;
  // Offset of the record written or found for the key.
  uint64_t ValueLink = 0;
};

}  // namespace quarnel
