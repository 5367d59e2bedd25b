/*
 * Runs scripts of table operations on a real storage while the files under it crash, fail or are
 * read by other threads, and checks what comes back against the commits recorded in a
 * StorageModel. The power-loss and I/O fault campaigns first run a script undisturbed to count its
 * mutating calls, then run it afresh with the crash or error at each call in turn. The model moves
 * only after an operation has returned, so the operation that stopped a script tells OutcomeOf
 * whether a commit was under way. MatchCommit then accepts the last acknowledged commit or the one
 * under way, nothing older.
 */
#include "support/engine/StorageCampaigns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "Storage/PosixFile.h"
#include "Storage/RemoteInstance/RISR.h"
#include "Storage/RollbackFormat.h"
#include "quarnel/QuarnelException.h"
#include "support/common/TempDir.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/RemoteTransport.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"

namespace quarnel::test {
namespace {

// One opened table with what it was opened with.
struct Opened {
  QuarnelConfiguration config;
  TrieSettings settings;
  std::shared_ptr<InProcessTransport> transport;
  std::unique_ptr<TableStorage> storage;  // last: goes first
};

// The result points at the storage but shares ownership of the whole Opened, so the config,
// settings and transport live as long as a caller holds the table. The raw pointer has to be read
// before `opened` is moved from.
std::shared_ptr<TableStorage> Share(std::shared_ptr<Opened> opened) {
  TableStorage* storage = opened->storage.get();
  return std::shared_ptr<TableStorage>(std::move(opened), storage);
}

bool IsCommit(const ScriptOp& op) {
  return op.kind == ScriptOp::Commit || op.kind == ScriptOp::TwoPhaseCommit;
}

}  // namespace

FSRThresholds SmallThresholds(int64_t seqBufCapacity, int64_t maxRandomBufferSize,
                              int64_t maxRandomElementsCount, int64_t maxRollbackFileSize) {
  FSRThresholds th;
  th.seqBufCapacity = seqBufCapacity;
  th.maxRandomBufferSize = maxRandomBufferSize;
  th.maxRandomElementsCount = maxRandomElementsCount;
  th.MaxRollbackFileSize = maxRollbackFileSize;
  return th;
}

DurableKind FileKind(FSRThresholds thresholds) {
  // The data file name here and the path opened below must agree: HasACommitToReplay builds the
  // helper file's path from the name.
  return {"FSR", "1", thresholds,
          [thresholds](std::shared_ptr<IFileSystem> fs, const std::string& folder) {
            auto o = std::make_shared<Opened>();
            o->storage = std::make_unique<FSR>(folder + "/1", o->settings, o->config, std::move(fs),
                                               thresholds);
            return Share(std::move(o));
          }};
}

DurableKind RemoteKind(FSRThresholds thresholds) {
  return {"RISR", "db/1", thresholds,
          [thresholds](std::shared_ptr<IFileSystem> fs, const std::string& folder) {
            auto o = std::make_shared<Opened>();
            o->transport = std::make_shared<InProcessTransport>(folder, std::move(fs));
            // The communicator must be in the config before the RISR is built from it.
            o->config.RICommunicator = o->transport;
            o->storage = std::make_unique<RISR>("db/1", o->settings, o->config, thresholds);
            return Share(std::move(o));
          }};
}

std::vector<ScriptOp> MakeScript(const FSRThresholds& thresholds, uint64_t seed, int ops) {
  std::mt19937_64 rng(seed);
  StorageModel model(thresholds);
  std::vector<ScriptOp> script;
  for (int i = 0; i < ops; ++i) {
    script.push_back(model.Generate(rng));
    // Generate picks offsets and expected errors from the model's state, so each operation is
    // applied before the next one is drawn.
    model.Apply(script.back());
  }
  return script;
}

Outcome OutcomeOf(const StorageModel& model, const std::vector<ScriptOp>& script,
                  size_t stoppedAt) {
  Outcome out;
  // Commits()[0] is the starting state, so the size less one is both the number of acknowledged
  // commits and the index of the last one. After two commits the list holds 3 images and acked is
  // 2; a third under way becomes candidate 3.
  out.acked = model.Commits().size() - 1;
  out.candidates = model.Commits();
  if (stoppedAt < script.size() && IsCommit(script[stoppedAt])) {
    out.inCommit = true;
    // The interrupted commit is applied to a copy, because the caller's model must stay at the
    // last finished operation.
    StorageModel next = model;
    next.Apply(script[stoppedAt]);
    out.candidates.push_back(next.Commits().back());
  }
  return out;
}

void CheckKeepsWorking(IStorage& storage) {
  Bytes now = storage.Table_Read(true, 0, static_cast<int32_t>(storage.Length()));
  storage.Table_WriteByOffset(0, Bytes(8, 0x5A));
  storage.Table_WriteToTheEnd(Bytes(30, 0x6B));
  storage.Commit();
  // The expected bytes are the earlier committed ones with both writes made by hand, so the table
  // must hold at least 8 bytes. A 64-byte table has to come back with 94.
  std::copy_n(Bytes(8, 0x5A).begin(), 8, now.begin());
  now.insert(now.end(), 30, 0x6B);
  EXPECT_EQ(storage.Table_Read(true, 0, static_cast<int32_t>(now.size())), now);
}

// --- Power loss

namespace {

const char* kDiskFolder = "/db";

// What a script run until the disk crashed leaves: the outcome and the model behind it.
struct CrashedRun {
  Outcome out;
  StorageModel model;
  // Index of the operation that did not finish, or the script's size if it ran through. It is also
  // 0 when the opening crashed; out.inCommit is false then.
  size_t stoppedAt = 0;
};

// The table on a disk after a power loss, or a gtest failure that names why it did not open.
std::shared_ptr<TableStorage> Reopen(const DurableKind& kind, SimulatedDisk& disk) {
  try {
    return kind.open(disk.shared_from_this(), kDiskFolder);
  } catch (const std::exception& e) {
    std::string why = e.what();
    // Follows the chain of inner exceptions, so that the message ends with the root cause. The
    // loop stops at the first exception that is no QuarnelException or has no inner one.
    for (auto* q = dynamic_cast<const QuarnelException*>(&e); q && q->innerException();) {
      try {
        std::rethrow_exception(q->innerException());
      } catch (const std::exception& inner) {
        why += std::string(": ") + inner.what();
        q = dynamic_cast<const QuarnelException*>(&inner);
      }
    }
    ADD_FAILURE() << "the table does not open after the power loss: " << why;
    return nullptr;
  }
}

// Opens the table (its recovery included) and runs the script from `model`'s state until
// the disk crashes.
CrashedRun RunUntilCrash(const DurableKind& kind, SimulatedDisk& disk,
                         const std::vector<ScriptOp>& script, uint64_t crashAt,
                         StorageModel model) {
  // This also restarts the count, so after a run with crashAt 0 MutatingCalls() covers the
  // opening, the script and the closing of the storage.
  disk.CrashAt(crashAt);
  std::shared_ptr<TableStorage> storage;
  size_t i = 0;
  uint64_t phase2Start = 0;
  try {
    storage = kind.open(disk.shared_from_this(), kDiskFolder);
    for (; i < script.size(); ++i) {
      // Cleared for each operation, or the value of an earlier two-phase commit would be taken for
      // this one's.
      phase2Start = 0;
      RunOp(*storage, model, script[i], [&] { phase2Start = disk.MutatingCalls(); });
    }
  } catch (const std::exception&) {
    EXPECT_TRUE(disk.Crashed()) << "unexpected failure at op " << i;
  }
  // Crashed while opening: no operation of the script had begun.
  Outcome out = OutcomeOf(model, script, storage ? i : script.size());
  // Crashed in phase one, or at the first call of phase two (the helper's 0 never written).
  if (out.inCommit && script[i].kind == ScriptOp::TwoPhaseCommit &&
      (phase2Start == 0 || crashAt == phase2Start + 1)) {
    // phase2Start is the number of calls made before phase two, and the crashing call has no
    // effect. With 17 calls before it, a crash at 18 leaves phase two unwritten, so only the old
    // commit may come back; a crash at 19 allows either.
    out.mustBeOld = true;
  }
  storage.reset();  // disposing a crashed storage must not throw
  return {std::move(out), std::move(model), i};
}

void CheckRecovered(const DurableKind& kind, SimulatedDisk& disk, const Outcome& out,
                    std::mt19937_64& rng) {
  // Crash during recovery too, then recover for good: recovery must be repeatable.
  for (int again = 0; again < 2 && rng() % 2; ++again) {
    // The opening may need fewer calls than this. It then succeeds, the table is closed at once,
    // and the power loss hits a finished recovery.
    disk.CrashAt(1 + rng() % 6);
    try {
      kind.open(disk.shared_from_this(), kDiskFolder);
    } catch (const std::exception&) {
    }
    disk.PowerLoss(rng);
  }
  disk.CrashAt(0);
  auto reopened = Reopen(kind, disk);
  ASSERT_TRUE(reopened);
  // The search starts at the last acknowledged commit, so a table that fell back to an older one
  // fails.
  ASSERT_NE(MatchCommit(*reopened, out.candidates, out.acked, out.Last()), -1)
      << "acked " << out.acked << " inCommit " << out.inCommit << " mustBeOld " << out.mustBeOld;
  CheckKeepsWorking(*reopened);
}

// The disk image holds a commit in progress: opening it replays records.
bool HasACommitToReplay(const DurableKind& kind, const SimulatedDisk& disk) {
  // A helper file that is absent or shorter than its fixed size counts as nothing to replay; the
  // size test must come before DecodeCount reads the bytes.
  auto helper =
      disk.Contents(std::string(kDiskFolder) + "/" + kind.dataFile + RollbackFormat::kHelperSuffix);
  return helper && helper->size() >= static_cast<size_t>(RollbackFormat::kHelperSize) &&
         RollbackFormat::DecodeCount(helper->data()) > 0;
}

// From `image` (a disk just after a power loss, left by `first`), the recovery and `ops`
// more operations ending in a commit, crashed at every mutating call, each crash followed
// by a power loss: the table that comes back is always a committed state.
void CheckNextCycles(const DurableKind& kind, const SimulatedDisk& image,
                     const std::vector<ScriptOp>& firstScript, const CrashedRun& first, int ops,
                     std::mt19937_64& rng) {
  StorageModel model = first.model;
  {
    // Recovery changes the disk, so what it yields is found out on a copy; the runs below each
    // start from the unrecovered image.
    auto disk = image.Clone();
    auto recovered = Reopen(kind, *disk);
    ASSERT_TRUE(recovered);
    int k = MatchCommit(*recovered, first.out.candidates, first.out.acked, first.out.Last());
    ASSERT_NE(k, -1);
    // The commit under way came back, but the model never applied it because RunOp did not return.
    // Applying it here gives the model the commit at index k that AdoptReopened needs.
    if (static_cast<size_t>(k) > first.out.acked) model.Apply(firstScript[first.stoppedAt]);
    model.AdoptReopened(static_cast<size_t>(k), recovered->Length());
  }
  std::vector<ScriptOp> script;
  {
    StorageModel planned = model;
    for (int i = 0; i < ops; ++i) {
      script.push_back(planned.Generate(rng));
      planned.Apply(script.back());
    }
    ScriptOp commit{};
    commit.kind = ScriptOp::Commit;
    script.push_back(commit);
  }
  uint64_t total;
  {
    auto disk = image.Clone();
    RunUntilCrash(kind, *disk, script, 0, model);
    total = disk->MutatingCalls();
  }
  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("then, after the recovery, crash at call " + std::to_string(n) + " of " +
                 std::to_string(total));
    auto disk = image.Clone();
    // Each run opens the unrecovered image itself, so the first values of n crash inside the
    // recovery and the later ones inside the script.
    CrashedRun run = RunUntilCrash(kind, *disk, script, n, model);
    disk->PowerLoss(rng);
    auto reopened = Reopen(kind, *disk);
    ASSERT_TRUE(reopened);
    ASSERT_NE(MatchCommit(*reopened, run.out.candidates, run.out.acked, run.out.Last()), -1)
        << "acked " << run.out.acked << " inCommit " << run.out.inCommit;
  }
}

}  // namespace

void PowerLossCampaign(const DurableKind& kind, size_t seeds, int ops, int images,
                       NextCycles next) {
  int crashes = 0, nextCycles = 0;
  for (uint64_t seed : Seeds(seeds)) {
    PrintSeed((kind.name + "PowerLoss").c_str(), seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    auto script = MakeScript(kind.thresholds, seed, ops);
    const StorageModel fresh(kind.thresholds);
    uint64_t total;
    {
      auto disk = std::make_shared<SimulatedDisk>();
      RunUntilCrash(kind, *disk, script, 0, fresh);
      total = disk->MutatingCalls();
    }
    // Seeded unlike MakeScript, so that the power losses do not repeat the script's random
    // numbers. One generator serves all crash points of a seed, so an image depends on the draws
    // made before it.
    std::mt19937_64 rng(seed ^ 0x9E3779B97F4A7C15ull);
    for (uint64_t n = 1; n <= total; ++n) {
      for (int image = 0; image < images; ++image) {
        SCOPED_TRACE("crash at call " + std::to_string(n) + " image " + std::to_string(image));
        auto disk = std::make_shared<SimulatedDisk>();
        CrashedRun run = RunUntilCrash(kind, *disk, script, n, fresh);
        disk->PowerLoss(rng);
        if (HasACommitToReplay(kind, *disk) && rng() % next.every == 0) {
          // Must come before CheckRecovered, which recovers this disk and writes to it.
          CheckNextCycles(kind, *disk->Clone(), script, run, next.ops, rng);
          ++nextCycles;
        }
        CheckRecovered(kind, *disk, run.out, rng);
        ++crashes;
        // A failed ASSERT only leaves the helper it stands in, so the campaign has to stop itself
        // here.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  std::cout << "power-loss crash points: " << crashes
            << ", continued into the next cycles: " << nextCycles << std::endl;
}

// --- Replacing the files

void ReplacementCampaign(const DurableKind& kind, const Replacement& replacement, size_t seeds) {
  // The old table: a root unlike the new tables' roots, and bytes past it.
  Bytes oldTable(64, 0);
  std::fill_n(oldTable.begin(), 10, 7);
  // Must equal what each round below commits: the 64-byte root starting with ten 7s, then 40
  // appended 1s, 104 bytes in all.
  oldTable.resize(104, 1);
  enum Stage { Replacing, Committing, Acknowledged };
  const char* stageNames[] = {"during the replacement", "during the commit after it",
                              "after the commit"};
  for (uint64_t seed : Seeds(seeds)) {
    PrintSeed((kind.name + "PowerLoss " + replacement.name).c_str(), seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    int images = 0;
    // No counting run is needed: n grows until a round gets through its commit without reaching
    // the crash point.
    for (uint64_t n = 1;; ++n) {
      auto disk = std::make_shared<SimulatedDisk>();
      Stage stage = Replacing;
      std::shared_ptr<TableStorage> s = kind.open(disk, kDiskFolder);
      s->Table_WriteToTheEnd(Bytes(40, 1));
      s->Table_WriteByOffset(0, Bytes(10, 7));
      s->Commit();
      const Bytes newTable = replacement.prepare(disk, kDiskFolder);
      s->Table_WriteByOffset(0, Bytes(10, 9));  // flushed, uncommitted: undone first
      s->FlushRandomBuffer();
      // Set only after the setup, so call 1 is the first one the replacement makes.
      disk->CrashAt(n);
      try {
        replacement.replace(*s, kDiskFolder);
        // Moves on only once the step has returned, so after a crash `stage` names the step that
        // was interrupted.
        stage = Committing;
        s->Table_WriteByOffset(0, Bytes(4, 0x44));
        s->Table_WriteToTheEnd(Bytes(16, 0x3C));
        s->Commit();
        stage = Acknowledged;
      } catch (const std::exception& e) {
        ASSERT_TRUE(disk->Crashed()) << e.what();
      }
      Bytes newCommitted = newTable;
      std::fill_n(newCommitted.begin(), 4, 0x44);
      newCommitted.insert(newCommitted.end(), 16, 0x3C);
      // The three tables differ in their first bytes: at most one is what came back.
      const Bytes* tables[] = {&oldTable, &newTable, &newCommitted};
      const char* tableNames[] = {"the old table", "the new table", "the new table's commit",
                                  "none of them"};
      // One row per stage, one column per entry of `tables`. In the Committing row, for example,
      // the old table is forbidden while the new one is accepted with or without its commit.
      const bool allowed[][3] = {{true, true, false}, {false, true, true}, {false, false, true}};

      size_t changes = disk->PendingFolderChanges();
      // Both ends count: with 3 pending changes, four images are checked, keeping 0, 1, 2 and 3 of
      // them.
      for (size_t kept = 0; kept <= changes; ++kept) {
        auto image = disk->Clone();
        image->PowerLoss(rng, kept);
        auto reopened = Reopen(kind, *image);
        ASSERT_TRUE(reopened);
        // Asks for more than these tables hold. Only the start is compared below, so bytes past a
        // table's committed end do not fail the check.
        Bytes got = reopened->Table_Read(true, 0, 1000);
        size_t shown = 0;
        while (shown < 3 &&
               !(got.size() >= tables[shown]->size() &&
                 std::equal(tables[shown]->begin(), tables[shown]->end(), got.begin())))
          ++shown;
        ASSERT_TRUE(shown < 3 && allowed[stage][shown])
            << replacement.name << ": crash at call " << n << " " << stageNames[stage] << ", "
            << kept << " of " << changes << " pending folder changes kept: " << tableNames[shown]
            << " came back (" << got.size() << " bytes)";
        ++images;
      }
      if (stage == Acknowledged) break;
    }
    std::cout << replacement.name << ": " << images << " disk images checked" << std::endl;
  }
}

// --- I/O faults

void IoFaultCampaign(const DurableKind& kind) {
  for (const char* fault : {"eio", "enospc"}) {
    uint64_t seed = Seeds(1)[0];
    PrintSeed(fault, seed);
    auto script = MakeScript(kind.thresholds, seed, 30);
    uint64_t total;
    {
      qvtest::TempDir dir;
      // Calls are tried from 1 upwards, so a fault at 0 stands for none; this run only counts.
      auto sys = std::make_shared<FaultySyscalls>("eio@0");
      StorageModel model(kind.thresholds);
      auto s = kind.open(std::make_shared<PosixFileSystem>(sys), dir.Path().string());
      for (const auto& op : script) RunOp(*s, model, op);
      // Read while the storage is still open, so calls made by closing it are not in the total.
      total = sys->MutatingCalls();
    }
    for (uint64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(fault) + "@" + std::to_string(n) +
                   " QV_SEED=" + std::to_string(seed));
      qvtest::TempDir dir;
      auto sys = std::make_shared<FaultySyscalls>(std::string(fault) + "@" + std::to_string(n));
      StorageModel model(kind.thresholds);
      size_t i = 0;
      {
        // Declared in this inner block so that the failed storage is closed before the folder is
        // opened again with the ordinary system calls.
        std::shared_ptr<TableStorage> s;
        try {
          s = kind.open(std::make_shared<PosixFileSystem>(sys), dir.Path().string());
          for (; i < script.size(); ++i) RunOp(*s, model, script[i]);
        } catch (const std::exception&) {
          // An exception is acceptable only as a result of the injected fault.
          ASSERT_TRUE(sys->Fired());
          if (s) {
            try {
              s->Rollback();
            } catch (const std::exception&) {
            }
          }
        }
      }
      Outcome out = OutcomeOf(model, script, i);
      auto reopened = kind.open(PosixFileSystem::Default(), dir.Path().string());
      ASSERT_NE(MatchCommit(*reopened, out.candidates, out.acked, out.Last()), -1);
    }
  }
}

// --- Readers

void ReaderCampaign(const StorageUnderTest& kind, uint64_t seed, int ops) {
  auto storage = kind.open();
  StorageModel model(kind.thresholds, 64, kind.appends);

  std::mutex commitsLock;
  std::vector<Image> commits = model.Commits();
  std::atomic<size_t> published{1};  // commits[0 .. published) are visible or past
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};

  auto reader = [&] {
    while (!done) {
      size_t before = published.load();
      Bytes got = storage->Table_Read(true, 0, 1 << 20);
      // With 3 published both before and after the read, indexes 2 and 3 are accepted: commit 3
      // may already be visible in the storage while its Commit() has not yet returned to the
      // writer.
      size_t after = published.load();
      // The writer's push_back may move the images, so they are compared under the lock.
      std::lock_guard g(commitsLock);
      bool ok = false;
      // The read began at commit >= before - 1 and ended before commit after + 1 was published.
      for (size_t k = before - 1; k <= after && k < commits.size() && !ok; ++k) {
        ok = SameImage(got, commits[k]);
      }
      if (!ok) ++bad;
      ++reads;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);

  std::mt19937_64 rng(seed);
  for (int i = 0; i < ops && bad == 0; ++i) {
    ScriptOp op = model.Generate(rng);
    if (IsCommit(op)) {
      StorageModel next = model;
      next.Apply(op);
      std::lock_guard g(commitsLock);
      // The image is listed before the storage commits, because a reader may see the new commit
      // before RunOp returns. The lock ends with this block, so it does not hold readers up during
      // the commit itself.
      commits.push_back(next.Commits().back());
    }
    RunOp(*storage, model, op);
    if (IsCommit(op)) published = model.Commits().size();
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace quarnel::test
