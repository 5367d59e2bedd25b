// Crash campaigns in process, over every storage kind whose files survive: power
// loss on the simulated disk at every mutating call of random scripts (unsynced
// writes kept, dropped or torn; unsynced folder changes lost; for the remote
// kind a new server boots on what survived), crashes during recovery, and I/O
// errors at every call on real files. Then the files' replacement (recreate,
// restore) crashed at every call.
#include <gtest/gtest.h>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/StorageCampaigns.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

FSRThresholds Small() { return SmallThresholds(200, 150, 3, 1024); }

TEST(FSRPowerLoss, EveryCrashPointRecoversTheLastCommit) {
  PowerLossCampaign(FileKind(Small()), 4, 150, 3);
}

TEST(RISRPowerLoss, EveryCrashPointOfTheServerRecoversTheLastCommit) {
  PowerLossCampaign(RemoteKind(Small()), 3, 120, 2);
}

TEST(FSRIoFaults, EveryFailedCallLeavesACommittedState) { IoFaultCampaign(FileKind(Small())); }

// The failing request is answered 0xFF on the peer; the client raises like the file storage.
TEST(RISRIoFaults, EveryFailedCallOnThePeerLeavesACommittedState) {
  IoFaultCampaign(RemoteKind(Small()));
}

// Recreate and restore replace files by rename: a crash anywhere leaves the old
// committed table or the new one.
TEST(FSRPowerLoss, ReplacingTheFilesLeavesTheOldOrTheNewTable) {
  for (uint64_t seed : Seeds(2)) {
    PrintSeed("FSRPowerLoss replace", seed);
    std::mt19937_64 rng(seed);
    for (int restore = 0; restore < 2; ++restore) {
      for (uint64_t n = 1;; ++n) {
        auto disk = std::make_shared<SimulatedDisk>();
        QuarnelConfiguration config;
        TrieSettings settings, otherSettings;
        Bytes oldTable(64, 0), newTable(64, 0);
        {
          FSR s("/db/1", settings, config, disk, Small());
          s.Table_WriteToTheEnd(Bytes(40, 1));
          s.Commit();
          oldTable.resize(104, 1);
          FSR other("/db/2", otherSettings, config, disk, Small());
          other.Table_WriteToTheEnd(Bytes(20, 2));
          other.Commit();
          other.Table_WriteByOffset(64, Bytes(5, 3));  // interrupted in the source
          other.FlushRandomBuffer();
          if (restore) newTable.resize(84, 2);
          s.Table_WriteByOffset(0, Bytes(10, 9));  // flushed, uncommitted, in the target
          s.FlushRandomBuffer();
          other.Table_Dispose();
          disk->CrashAt(n);
          bool finished = true;
          try {
            if (restore)
              s.RestoreTableFromTheOtherTable("/db/2");
            else
              s.RecreateFiles();
          } catch (const std::exception&) {
            finished = false;
          }
          if (finished) break;
        }
        disk->PowerLoss(rng);
        FSR reopened("/db/1", settings, config, disk, Small());
        Bytes got = reopened.Table_Read(true, 0, 200);
        bool isOld =
            got.size() >= oldTable.size() && Bytes(got.begin(), got.begin() + 104) == oldTable;
        bool isNew =
            got.size() >= newTable.size() &&
            Bytes(got.begin(), got.begin() + static_cast<long>(newTable.size())) == newTable;
        ASSERT_TRUE(isOld || isNew) << (restore ? "restore" : "recreate") << " crash at " << n;
      }
    }
  }
}

// RecreateFiles deletes the remote files and opens new ones: a crash anywhere
// leaves the old committed table or the new empty one.
TEST(RISRPowerLoss, RecreatingTheFilesLeavesTheOldOrTheNewTable) {
  const DurableKind remote = RemoteKind(Small());
  for (uint64_t seed : Seeds(2)) {
    PrintSeed("RISRPowerLoss recreate", seed);
    std::mt19937_64 rng(seed);
    for (uint64_t n = 1;; ++n) {
      auto disk = std::make_shared<SimulatedDisk>();
      Bytes oldTable(64, 0);
      {
        auto s = remote.open(disk, "/srv");
        s->Table_WriteToTheEnd(Bytes(40, 1));
        s->Table_WriteByOffset(0, Bytes(10, 7));  // a root unlike the new table's
        s->Commit();
        std::fill_n(oldTable.begin(), 10, 7);
        oldTable.resize(104, 1);
        s->Table_WriteByOffset(0, Bytes(10, 9));  // flushed, uncommitted
        s->FlushRandomBuffer();
        disk->CrashAt(n);
        bool finished = true;
        try {
          s->RecreateFiles();
        } catch (const std::exception&) {
          finished = false;
        }
        if (finished) break;
      }
      disk->PowerLoss(rng);
      auto reopened = remote.open(disk, "/srv");
      Bytes got = reopened->Table_Read(true, 0, 200);
      bool isOld = got == oldTable;
      bool isNew = got == Bytes(64, 0);
      ASSERT_TRUE(isOld || isNew) << "crash at " << n << ", " << got.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace quarnel
