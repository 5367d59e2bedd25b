// Crash campaigns in process, over every storage kind whose files survive: power
// loss on the simulated disk at every mutating call of random scripts (unsynced
// writes kept, dropped or torn; unsynced folder changes lost; for the remote
// kind a new server boots on what survived), crashes during recovery, and I/O
// errors at every call on real files; the cycles after a recovery crashed
// again. Then the files' replacement (recreate, restore) and the commit after it
// crashed at every call, with every surviving prefix of the folder changes.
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

Replacement Recreate() {
  return {"recreate",
          [](const std::shared_ptr<SimulatedDisk>&, const std::string&) { return Bytes(64, 0); },
          [](TableStorage& table, const std::string&) { table.RecreateFiles(); }};
}

// Brings in table "2" of the folder, whose last commit is interrupted in its files.
Replacement Restore() {
  return {"restore",
          [](const std::shared_ptr<SimulatedDisk>& disk, const std::string& folder) {
            QuarnelConfiguration config;
            TrieSettings settings;
            FSR other(folder + "/2", settings, config, disk, Small());
            other.Table_WriteToTheEnd(Bytes(20, 2));
            other.Commit();
            other.Table_WriteByOffset(64, Bytes(5, 3));
            other.FlushRandomBuffer();
            Bytes table(64, 0);
            table.resize(84, 2);
            return table;
          },
          [](TableStorage& table, const std::string& folder) {
            dynamic_cast<FSR&>(table).RestoreTableFromTheOtherTable(folder + "/2");
          }};
}

// Recreate and restore replace the files by rename, the remote recreate deletes them on the
// peer: a crash leaves the old committed table or the new one, and once the replacement
// has returned the old one never comes back.
TEST(FSRPowerLoss, ReplacingTheFilesLeavesTheOldOrTheNewTable) {
  ReplacementCampaign(FileKind(Small()), Recreate(), 2);
  ReplacementCampaign(FileKind(Small()), Restore(), 2);
}

TEST(RISRPowerLoss, RecreatingTheFilesLeavesTheOldOrTheNewTable) {
  ReplacementCampaign(RemoteKind(Small()), Recreate(), 2);
}

}  // namespace
}  // namespace quarnel
