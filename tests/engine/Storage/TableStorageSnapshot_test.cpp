// Snapshots of the table storage over every kind: a held snapshot keeps its commit's
// bytes across later commits, and the bytes kept for it go when it goes.
#include <gtest/gtest.h>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/MSR.h"
#include "Storage/TableStorage.h"
#include "quarnel/QuarnelException.h"
#include "support/common/TempDir.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/StorageCampaigns.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

struct Kinds {
  Kinds() {
    all = {
        {"FSR", FileKind({}).open(nullptr, dir.Path().string())},
        {"FSR on the simulated disk", FileKind({}).open(std::make_shared<SimulatedDisk>(), "db")},
        {"RISR", RemoteKind({}).open(nullptr, (dir.Path() / "remote").string())},
        {"MSR", std::make_shared<MSR>("mem_1", settings, config)},
    };
  }
  qvtest::TempDir dir;
  QuarnelConfiguration config;
  TrieSettings settings;
  std::vector<std::pair<const char*, std::shared_ptr<TableStorage>>> all;
};

Bytes Fill(size_t n, uint8_t v) { return Bytes(n, v); }

TEST(TableStorageSnapshot, KeepsItsCommitAcrossLaterCommits) {
  Kinds kinds;
  for (auto& [name, s] : kinds.all) {
    SCOPED_TRACE(name);
    s->Table_WriteToTheEnd(Fill(100, 1));
    s->Commit();
    StorageSnapshot first = s->TakeSnapshot();
    s->Table_WriteByOffset(64, Fill(10, 2));
    s->Table_WriteToTheEnd(Fill(20, 3));
    s->Commit();
    StorageSnapshot second = s->TakeSnapshot();
    s->Table_WriteByOffset(70, Fill(10, 4));  // meets the span the first commit kept
    s->FlushRandomBuffer();
    // Mid-cycle: both read their own commits, the writer sees its own bytes.
    Bytes want1 = Fill(164, 0);
    std::fill(want1.begin() + 64, want1.end(), 1);
    Bytes want2 = want1;
    std::fill(want2.begin() + 64, want2.begin() + 74, 2);
    want2.resize(184, 3);
    EXPECT_EQ(first.Read(0, 1000), want1);
    EXPECT_EQ(second.Read(0, 1000), want2);
    s->Commit();
    EXPECT_GT(first.Generation(), 0u);
    EXPECT_LT(first.Generation(), second.Generation());
    EXPECT_EQ(first.Length(), 164);
    EXPECT_EQ(first.Read(0, 1000), want1);
    EXPECT_EQ(second.Read(0, 1000), want2);
    Bytes scratch;
    ByteSpan view = first.View(60, 20, scratch);
    EXPECT_EQ(Bytes(view.begin(), view.end()), Bytes(want1.begin() + 60, want1.begin() + 80));
    view = second.View(100, 50, scratch);  // untouched since: from the file or its mapping
    EXPECT_EQ(Bytes(view.begin(), view.end()), Bytes(want2.begin() + 100, want2.begin() + 150));
    EXPECT_GT(s->KeptBytes(), 0);
    first = {};
    second = {};
    EXPECT_EQ(s->KeptBytes(), 0);
    EXPECT_THROW(s->TakeSnapshot().Read(185, 1), std::runtime_error);
  }
}

TEST(TableStorageSnapshot, KeepsNothingWithoutAnOlderReader) {
  Kinds kinds;
  for (auto& [name, s] : kinds.all) {
    SCOPED_TRACE(name);
    s->Table_WriteToTheEnd(Fill(100, 1));
    s->Commit();
    {
      StorageSnapshot now = s->TakeSnapshot();
      EXPECT_EQ(now.Read(64, 100), Fill(100, 1));
    }
    s->Table_WriteByOffset(64, Fill(10, 2));
    s->Commit();
    EXPECT_EQ(s->KeptBytes(), 0);
    StorageSnapshot now = s->TakeSnapshot();
    s->Table_WriteByOffset(64, Fill(10, 3));
    s->Rollback();  // no commit: nothing to keep
    EXPECT_EQ(s->KeptBytes(), 0);
    EXPECT_EQ(now.Read(64, 10), Fill(10, 2));
  }
}

// A snapshot of mapped files outlives a recreation and still reads its commit.
TEST(TableStorageSnapshot, OfMappedFilesReadsItsCommitAfterARecreation) {
  Kinds kinds;
  auto& s = kinds.all[0].second;
  s->Table_WriteToTheEnd(Fill(100, 1));
  s->Commit();
  StorageSnapshot old = s->TakeSnapshot();
  s->RecreateFiles();
  EXPECT_EQ(s->Length(), 64);
  EXPECT_EQ(old.Read(64, 100), Fill(100, 1));
  EXPECT_EQ(s->Table_Read(true, 0, 100), Fill(64, 0));
}

// Mapped files are mapped at the first read: a snapshot never read before later
// commits and a recreation still has its commit's bytes.
TEST(TableStorageSnapshot, NeverReadBeforeLaterCommitsAndARecreationReadsItsCommit) {
  Kinds kinds;
  for (int kind : {0, 1}) {
    auto& [name, s] = kinds.all[kind];
    SCOPED_TRACE(name);
    s->Table_WriteToTheEnd(Fill(100, 1));
    s->Commit();
    StorageSnapshot old = s->TakeSnapshot();
    s->Table_WriteByOffset(64, Fill(10, 2));
    s->Table_WriteToTheEnd(Fill(30, 3));
    s->Commit();
    StorageSnapshot next = s->TakeSnapshot();
    s->Table_WriteToTheEnd(Fill(30, 4));
    s->Commit();
    s->RecreateFiles();
    EXPECT_EQ(old.Read(64, 1000), Fill(100, 1));
    Bytes want = Fill(10, 2);
    want.resize(100, 1);
    want.resize(130, 3);
    EXPECT_EQ(next.Read(64, 1000), want);
  }
}

// A snapshot's mapping outlives the closed files; the table's files are free to open again
// (the closed storage's snapshot raises, like every read of it).
TEST(TableStorageSnapshot, HeldPastTheCloseLeavesTheFilesFreeToOpen) {
  qvtest::TempDir dir;
  std::shared_ptr<TableStorage> s = FileKind({}).open(nullptr, dir.Path().string());
  s->Table_WriteToTheEnd(Fill(100, 1));
  s->Commit();
  StorageSnapshot held = s->TakeSnapshot();
  EXPECT_EQ(held.Read(64, 100), Fill(100, 1));  // mapped now
  s->Table_Dispose();
  std::shared_ptr<TableStorage> again = FileKind({}).open(nullptr, dir.Path().string());
  EXPECT_EQ(again->Table_Read(true, 64, 100), Fill(100, 1));
  EXPECT_THROW(held.Read(64, 100), QuarnelException);
}

TEST(TableStorageSnapshot, OfUnmappedFilesRaisesAfterARecreation) {
  Kinds kinds;
  auto& s = kinds.all[3].second;
  s->Table_WriteToTheEnd(Fill(100, 1));
  s->Commit();
  StorageSnapshot old = s->TakeSnapshot();
  s->RecreateFiles();
  EXPECT_THROW(old.Read(64, 100), std::runtime_error);
}

}  // namespace
}  // namespace quarnel
