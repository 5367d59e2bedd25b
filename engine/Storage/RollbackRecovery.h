// Recovery of a table's files at open: when the rollback helper holds a count
// > 0, a commit was interrupted and the saved spans of the rollback file are
// written back over the data file in file order; then the data file is synced
// and the helper is set to 0 and synced, and only then is an oversized rollback
// file emptied. Every step repeats safely when a crash interrupts recovery.
//
// A rollback file shorter than the count, a cut record or an unknown protocol
// number raises std::runtime_error and leaves the count in place, so nothing
// is silently lost. Blocks on file I/O; one caller at a time per table.
#pragma once

#include <cstdint>
#include <string_view>

#include "Storage/RollbackCycle.h"

namespace quarnel::RollbackRecovery {

inline constexpr int64_t kReplayChunk = 102'400;

// Returns whether spans were written back. `messagePrefix` names the storage in the
// replay's error texts ("" for the file storage).
bool Run(const RollbackCycle::Files& files, uint16_t pointerLength, int64_t maxRollbackFileSize,
         bool durable = true, std::string_view messagePrefix = {});

}  // namespace quarnel::RollbackRecovery
