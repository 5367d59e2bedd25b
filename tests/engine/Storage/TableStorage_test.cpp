// What the table storage core does the same for every kind.
#include "Storage/TableStorage.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quarnel
