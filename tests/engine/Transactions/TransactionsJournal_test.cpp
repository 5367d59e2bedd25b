// The journal as the commit point of commits over several tables: a clean start leaves it
// empty, a failure after the record leaves every listed table new at the next start (also
// when the failure came between two second phases), a failure before it leaves them old, and
// listed tables kept in memory are skipped.
#include "Transactions/TransactionsJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

TEST(TransactionsJournal, ACleanStartLeavesItEmpty) {
  TestDb db;
  TransactionsJournal& journal = *EngineAccess::Journal(db.Engine());
  EXPECT_EQ(journal.RecordCount(), 0u);
  EXPECT_EQ(journal.GetTransactionNumber(), 1u);
  EXPECT_EQ(journal.GetTransactionNumber(), 2u);
  EXPECT_TRUE(std::filesystem::exists(db.Folder() + "/_QuarnelTranJrnl"));
}

struct FailCase {
  const char* point;
  int64_t expectedSeq;  // what the next start finds in both tables
};

// A commit that fails at `point` makes the engine not operable; the next start decides by the
// journal record alone.
TEST(TransactionsJournal, AFailedFinishingPhaseLeavesBothTablesInOneState) {
  const std::vector<FailCase> cases = {
      {"first phase A", 1},  {"first phase B", 1}, {"journal record", 2},
      {"second phase A", 2}, {"second phases", 2}, {"record removed", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    TestDb db([](QuarnelConfiguration& conf) {
      conf.AlternativeTablesLocations = {{"mem_*", ""}};
    });
    {
      Transaction t = db.Engine().GetTransaction();
      t.SynchronizeTables({"A", "B", "mem_m"});
      for (const char* table : {"A", "B", "mem_m"}) PutNumber(t, table, "seq", 1);
      t.Commit();
      TransactionsCoordinator::Hooks hooks;
      hooks.commitPoint = [&](std::string_view at) {
        if (at == c.point) throw std::runtime_error("injected");
      };
      db.Coordinator().SetHooks(hooks);
      for (const char* table : {"A", "B", "mem_m"}) PutNumber(t, table, "seq", 2);
      EXPECT_ANY_THROW(t.Commit());
    }
    // A failure in the first phases is rolled back; from the record on the engine is in doubt.
    const bool firstPhase = std::string_view(c.point).starts_with("first phase");
    EXPECT_EQ(db.Engine().DBisOperable(), firstPhase);
    if (!firstPhase) {
      EXPECT_EQ(db.Engine().DBisOperableReason(),
                "TransactionsCoordinator.Commit FinishTransaction");
    }
    db.Reopen();
    Transaction r = db.Engine().GetTransaction();
    EXPECT_EQ(GetNumber(r, "A", "seq"), c.expectedSeq);
    EXPECT_EQ(GetNumber(r, "B", "seq"), c.expectedSeq);
    EXPECT_EQ(GetNumber(r, "mem_m", "seq"), 0);  // memory tables do not outlive the engine
    EXPECT_EQ(EngineAccess::Journal(db.Engine())->RecordCount(), 0u);
  }
}

}  // namespace
}  // namespace quarnel
