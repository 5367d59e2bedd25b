// One kid of a trie node as handed out to the key operations and the scans: a
// copy, so changing the node afterwards does not change it. Any thread that owns it.
#pragma once

#include <cstdint>

namespace quarnel {

struct OTrieKid {
  // Key byte 0 to 255; 256 for the value kid (the key that ends at the node).
  int32_t Val = 0;
  // Offset of the child node line or of the key/value record; 0 when absent.
  uint64_t Ptr = 0;
  bool Exists = false;
  // True for a node kid; false for a record kid. The value kid keeps true and is
  // told apart by ValueKid.
  bool LinkToNode = true;
  bool ValueKid = false;

  bool IsRecordKid() const { return ValueKid || !LinkToNode; }
};

}  // namespace quarnel
