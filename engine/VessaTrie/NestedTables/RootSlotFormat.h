// Root slots: where a nested table keeps its root record inside a parent value.
//
// Slot i of a value is the byte range [i * 64, i * 64 + 64) of that value and holds
// the 64-byte root record of nested table i (layout in TableFileFormat.h). Slots are
// neither marked nor counted: a value that is at least (i + 1) * 64 bytes long has
// slot i. The root start of nested table i is the absolute file position of its root
// record: the parent value's first byte plus i * 64. Its nodes and records live in the
// master table's data file like the master's own.
//
// A slot is taken as a root only when it is 64 zero bytes (an empty table, as the
// opening writes it) or starts with the two lead bytes 01 01 and its link to the zero
// node is 0 or lies inside the master file's length. Anything else is a caller's
// bytes and is refused with an error before anything is written. Limit: a link that
// points into the master's own node lines passes this check; telling it apart from a
// nested table's node would take a walk of the whole file.
#pragma once

#include <cstdint>
#include <limits>

#include "VessaTrie/TableFileFormat.h"
#include "quarnel/Bytes.h"

namespace quarnel::RootSlotFormat {

inline constexpr uint32_t SLOT_SIZE = TableFileFormat::DEFAULT_ROOT_SIZE;

// Offset of slot `index` inside the parent value.
constexpr uint64_t SlotOffset(uint32_t index) { return uint64_t{index} * SLOT_SIZE; }
// The value length that slot `index` needs.
constexpr uint64_t SlotEnd(uint32_t index) { return SlotOffset(index) + SLOT_SIZE; }
// True when a slot of this index can lie inside a value at all.
constexpr bool SlotFits(uint32_t index) {
  return SlotEnd(index) <= TableFileFormat::MAX_VALUE_LENGTH;
}
// The absolute position of the root record of slot `index` of a value starting at
// `valueStart`.
constexpr int64_t RootStart(int64_t valueStart, uint32_t index) {
  return valueStart + static_cast<int64_t>(SlotOffset(index));
}

enum class SlotKind {
  Empty,    // 64 zero bytes: an empty table
  Root,     // a root record whose link may lead into the master file
  NotARoot  // anything else: refused
};

// `slot` holds exactly the 64 slot bytes; `masterLength` is the master data file's
// length in the view the slot was read in; `p` the pointer width.
inline SlotKind CheckSlot(ByteSpan slot, uint16_t p, uint64_t masterLength) {
  namespace tf = TableFileFormat;
  if (slot.size() != SLOT_SIZE) return SlotKind::NotARoot;
  bool zero = true;
  for (uint8_t b : slot) zero = zero && b == 0;
  if (zero) return SlotKind::Empty;
  if (slot[0] != tf::ROOT_LEAD_BYTE || slot[1] != tf::ROOT_LEAD_BYTE) return SlotKind::NotARoot;
  const uint64_t link = tf::ReadBigEndian(slot.data() + tf::ROOT_LINK_OFFSET, p);
  if (link != 0 && link >= masterLength) return SlotKind::NotARoot;
  return SlotKind::Root;
}

}  // namespace quarnel::RootSlotFormat
