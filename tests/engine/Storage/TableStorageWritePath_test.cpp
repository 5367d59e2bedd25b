// What the file storage writes for overwrites: bytes past the committed end get no
// rollback record (nothing committed reaches them), committed bytes always do.
#include <gtest/gtest.h>

#include "Storage/RollbackFormat.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/StorageCampaigns.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

struct OnDisk {
  OnDisk() : disk(std::make_shared<SimulatedDisk>()) {
    s = FileKind(SmallThresholds(50, 1'000'000, 500)).open(disk, "db");
  }
  Bytes Rollback() const { return disk->Contents("db/1.rol").value_or(Bytes{}); }
  std::shared_ptr<SimulatedDisk> disk;
  std::shared_ptr<TableStorage> s;
};

TEST(TableStorageWritePath, OverwritesPastTheCommittedEndSaveNothing) {
  OnDisk t;
  t.s->Table_WriteToTheEnd(Bytes(200, 1));  // past the 50-byte buffer: straight into the file
  t.s->Table_WriteByOffset(100, Bytes(20, 2));
  t.s->FlushRandomBuffer();
  EXPECT_EQ(t.Rollback(), Bytes{});
  t.s->Commit();
  Bytes want(200, 1);
  std::fill(want.begin() + 36, want.begin() + 56, 2);
  EXPECT_EQ(t.s->Table_Read(true, 64, 200), want);
  EXPECT_EQ(t.Rollback(), Bytes{});
}

TEST(TableStorageWritePath, AnOverwriteAcrossTheCommittedEndSavesItsCommittedPart) {
  OnDisk t;
  t.s->Table_WriteToTheEnd(Bytes(100, 1));
  t.s->Commit();  // committed end 164
  t.s->Table_WriteToTheEnd(Bytes(100, 3));
  t.s->Table_WriteByOffset(150, Bytes(40, 2));  // 14 committed bytes, 26 new ones
  t.s->FlushRandomBuffer();
  Bytes record = t.Rollback();
  const size_t header = RollbackFormat::HeaderSize(5);
  ASSERT_EQ(record.size(), header + 14);
  EXPECT_EQ(record, [&] {
    Bytes r = RollbackFormat::EncodeHeader(150, 14, 5);
    r.resize(header + 14, 1);
    return r;
  }());
  t.s->Rollback();
  EXPECT_EQ(t.s->Table_Read(true, 64, 100), Bytes(100, 1));
  EXPECT_EQ(t.s->Table_Read(false, 150, 14), Bytes(14, 1));
}

}  // namespace
}  // namespace quarnel
