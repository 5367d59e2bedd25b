// Crash, power-loss, fault-injection and reader campaigns of the storage tests,
// written once over any table storage kind (StorageModel.h is their oracle).
//
// A DurableKind opens one table of its kind on the files of a given file system
// below `folder`, as a fresh process (and, for the remote kind, a freshly booted
// server) would; what it opens owns everything it needs. Campaigns raise gtest
// failures and print their seeds (QV_SEED replays one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Storage/IFile.h"
#include "Storage/TableStorage.h"
#include "support/engine/StorageModel.h"

namespace quarnel::test {

class SimulatedDisk;

struct DurableKind {
  std::string name;      // for the seed lines
  std::string dataFile;  // the table's data file, relative to `folder`
  FSRThresholds thresholds;
  std::function<std::shared_ptr<TableStorage>(std::shared_ptr<IFileSystem> fs,
                                              const std::string& folder)>
      open;
};

// Buffer limits low enough that short scripts cross them often.
FSRThresholds SmallThresholds(int64_t seqBufCapacity, int64_t maxRandomBufferSize,
                              int64_t maxRandomElementsCount,
                              int64_t maxRollbackFileSize = FSRThresholds{}.MaxRollbackFileSize);

// The file storage's table "1" in the folder.
DurableKind FileKind(FSRThresholds thresholds);
// The remote storage's table "db/1" on a server over the folder.
DurableKind RemoteKind(FSRThresholds thresholds);

// `ops` generated operations of a script that depends only on the seed.
std::vector<ScriptOp> MakeScript(const FSRThresholds& thresholds, uint64_t seed, int ops);

// What a storage may show after a script stopped at script[stoppedAt] (past the end: it ran
// through): the acknowledged commits, and the one in progress as a further candidate.
struct Outcome {
  std::vector<Image> candidates;
  size_t acked = 0;
  bool inCommit = false;
  bool mustBeOld = false;  // crashed before the second phase could write anything
  size_t Last() const { return inCommit && !mustBeOld ? acked + 1 : acked; }
};
Outcome OutcomeOf(const StorageModel& model, const std::vector<ScriptOp>& script, size_t stoppedAt);

// A recovered table goes on working: an overwrite, an append and a commit.
void CheckKeepsWorking(IStorage& storage);

// After a crash point whose disk image has a commit to replay, the cycles that follow the
// recovery: `ops` more operations ending in a commit, crashed at every mutating call (the
// recovery's own included), for one in `every` such crash points.
struct NextCycles {
  int ops = 12;
  int every = 4;
};

// Power loss on the simulated disk at every mutating call of `seeds` scripts of `ops`
// operations, `images` disk images per call, recovery crashed now and then, and the cycles
// after the recovery crashed as `next` says.
void PowerLossCampaign(const DurableKind& kind, size_t seeds, int ops, int images,
                       NextCycles next = {});

// A replacement of a table's files (recreate, restore from another table).
struct Replacement {
  std::string name;
  // Puts what the replacement needs beside the table; returns the committed bytes of the
  // table it leaves.
  std::function<Bytes(const std::shared_ptr<SimulatedDisk>& disk, const std::string& folder)>
      prepare;
  std::function<void(TableStorage& table, const std::string& folder)> replace;
};
// The replacement, then a commit on the new table, crashed at every mutating call and at
// last acknowledged; each crash followed by a power loss keeping each prefix of the pending
// folder changes in turn. Until the replacement returns the old or the new table may come
// back; after it, never the old one; after the commit, only the commit.
void ReplacementCampaign(const DurableKind& kind, const Replacement& replacement, size_t seeds);
// I/O errors (EIO, ENOSPC) at every mutating call of a short script on real files: the
// failing operation raises, the caller rolls back, a reopen shows a committed state.
void IoFaultCampaign(const DurableKind& kind);
// Committed-view readers on three threads while one writer runs a random script: every
// read is one whole commit, never a mix.
void ReaderCampaign(const StorageUnderTest& kind, uint64_t seed, int ops);

}  // namespace quarnel::test
