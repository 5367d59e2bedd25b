// What the table storage core does the same for every kind.
#include "Storage/TableStorage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/MSR.h"
#include "support/common/TempDir.h"
#include "support/engine/StorageCampaigns.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

// An abandoned second phase takes its bytes past the committed end out of the committed view.
TEST(TableStorage, AbandonedTwoPhaseCommitHidesItsNewBytesAgain) {
  qvtest::TempDir dir;
  QuarnelConfiguration config;
  TrieSettings settings;
  std::vector<std::pair<const char*, std::shared_ptr<TableStorage>>> kinds = {
      {"FSR", FileKind({}).open(nullptr, dir.Path().string())},
      {"RISR", RemoteKind({}).open(nullptr, dir.Path().string())},
      {"MSR", std::make_shared<MSR>("mem_1", settings, config)},
  };
  for (auto& [name, s] : kinds) {
    SCOPED_TRACE(name);
    s->Table_WriteToTheEnd(Bytes(10, 1));
    s->TransactionalCommit();
    EXPECT_EQ(s->Table_Read(true, 65, 9), Bytes(9, 1));  // between the phases
    s->TransactionalRollback();
    EXPECT_EQ(s->Length(), 64);
    EXPECT_THROW(s->Table_Read(true, 65, 5), std::runtime_error);
    EXPECT_EQ(s->Table_Read(true, 64, 10), Bytes{});
  }
}

// Records of a rollback file written elsewhere may overlap: the replay writes them back in
// file order, so the later one wins on the overlap.
TEST(TableStorage, ReplayAppliesOverlappingRecordsInFileOrder) {
  auto write = [](const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  // 8 bytes of 0xAA at 64, then 8 bytes of 0xBB at 68: 36 valid bytes.
  Bytes rollback = {1, 0, 0, 0, 0, 64, 0, 0, 0, 8};
  rollback.insert(rollback.end(), 8, 0xAA);
  rollback.insert(rollback.end(), {1, 0, 0, 0, 0, 68, 0, 0, 0, 8});
  rollback.insert(rollback.end(), 8, 0xBB);
  Bytes expected(4, 0xAA);
  expected.insert(expected.end(), 8, 0xBB);
  expected.insert(expected.end(), 8, 0x11);
  for (const DurableKind& kind : {FileKind({}), RemoteKind({})}) {
    SCOPED_TRACE(kind.name);
    qvtest::TempDir dir;
    {
      auto s = kind.open(nullptr, dir.Path().string());
      s->Table_WriteToTheEnd(Bytes(20, 0x11));
      s->Commit();
    }
    const std::string path = dir.Path().string() + "/" + kind.dataFile;
    write(path + ".rol", rollback);
    write(path + ".rhp", {0x80, 0, 0, 0, 0, 0, 0, 36});
    auto s = kind.open(nullptr, dir.Path().string());
    EXPECT_EQ(s->Table_Read(true, 64, 20), expected);
  }
}

}  // namespace
}  // namespace quarnel
