// Recovery of a table's files at open: when the rollback helper holds a count
// > 0, a commit was interrupted and the saved spans of the rollback file are
// written back over the data file in file order; then the data file is synced
// and the helper is set to 0 and synced, and only then is an oversized rollback
// file emptied. Every step repeats safely when a crash interrupts recovery.
//
// In the finishing mode (a commit over several tables that reached its journal
// record, whose first phase synced this table's data) nothing is written back:
// the helper is set to 0 and synced, which finishes that commit.
//
// A rollback file shorter than the count, a cut record or an unknown protocol
// number raises std::runtime_error and leaves the count in place, so nothing
// is silently lost. Blocks on file I/O; one caller at a time per table.
#pragma once

#include <cstdint>
#include <functional>

#include "Storage/RollbackCycle.h"

namespace quarnel::RollbackRecovery {

inline constexpr int64_t kReplayChunk = 102'400;

// Told every write recovery makes, after it is made, as backup element type, position, bytes:
// each span written back (data file), the helper's count 0 (written or found), the emptying
// of the rollback file.
using Mirror = std::function<void(uint8_t type, int64_t pos, ByteSpan data)>;

enum class Interrupted { Undo, Finish };

// Returns whether spans were written back.
bool Run(const RollbackCycle::Files& files, uint16_t pointerLength, int64_t maxRollbackFileSize,
         bool durable = true, const Mirror& mirror = nullptr,
         Interrupted interrupted = Interrupted::Undo);

}  // namespace quarnel::RollbackRecovery
