/*
 * Exercises the in-memory table storage through appends, overwrites, commits, rollbacks and reads,
 * where a first read argument of true selects the committed state and false includes pending
 * writes. A new table already holds a 64-byte zero root, so the first append lands at 64 and the
 * expected offsets and lengths count from there. The two rollback tests run with the default
 * thresholds and again with a zero limit on buffered overwrites, which covers overwrites still in
 * the buffer as well as flushed ones.
 */
#include "Storage/MSR.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Engine/QuarnelConfiguration.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {
namespace {

Bytes Fill(size_t n, uint8_t v) { return Bytes(n, v); }
// Builds the five-byte big-endian pointer that appends return at the default width: 74 becomes {0,
// 0, 0, 0, 74} and 256 becomes {0, 0, 0, 1, 0}.
Bytes Ptr(int64_t v) {
  return {static_cast<uint8_t>(v >> 32), static_cast<uint8_t>(v >> 24),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Flushes the random buffer at every overwrite.
FSRThresholds FlushEveryWrite() {
  FSRThresholds th;
  th.maxRandomElementsCount = 0;
  return th;
}

class MSRTest : public ::testing::Test {
 protected:
  // The table refers to settings and config instead of copying them, as the first test shows by
  // comparing addresses. Both are therefore fixture members, which outlive the tables local to a
  // test. A test that needs other settings changes them before this call.
  std::unique_ptr<MSR> Open(FSRThresholds th = {}) {
    return std::make_unique<MSR>("/nowhere/mem_chat", settings, config, th);
  }
  TrieSettings settings;
  QuarnelConfiguration config;
};

TEST_F(MSRTest, NewTableHoldsAZeroRootAndAppendsAfterIt) {
  auto s = Open();
  EXPECT_EQ(s->Length(), 64);
  EXPECT_EQ(s->Table_Read(true, 0, 100), Fill(64, 0));
  EXPECT_EQ(s->Table_WriteToTheEnd(Fill(10, 7)), Ptr(64));
  EXPECT_EQ(s->Table_WriteToTheEnd({}), Ptr(74));  // empty: the current end, nothing written
  EXPECT_EQ(s->Table_Read(false, 64, 20), Fill(10, 7));
  EXPECT_EQ(s->Length(), 64);  // not committed yet
  EXPECT_EQ(s->Table_FileName(), "/nowhere/mem_chat");
  EXPECT_EQ(&s->GetTrieSettings(), &settings);
  EXPECT_EQ(&s->GetQuarnelConfiguration(), &config);
}

TEST_F(MSRTest, WritesByOffsetMustLieInsideTheWrittenBytes) {
  // Each case starts from 64 root bytes plus 100 appended ones, so the end is 164. 159 + 10 = 169
  // crosses it and is refused, while 154 + 10 = 164 just fits. An offset at or past the end gives
  // a different message from one that starts inside and runs over.
  struct Case {
    int64_t offset;
    size_t length;
    const char* error;  // none: accepted
  } cases[] = {
      {164, 1, "FSR.WriteByOffset: offset + data.Length > _fsData.EOF"},  // at the end
      {200, 4, "FSR.WriteByOffset: offset + data.Length > _fsData.EOF"},
      {159, 10, "FSR.WriteByOffset: offset < _fsData.EOF && offset + data.Length > _fsData.EOF"},
      {154, 10, nullptr},  // ends exactly at the end
      {0, 164, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto s = Open();
    s->Table_WriteToTheEnd(Fill(100, 1));
    if (c.error) {
      try {
        s->Table_WriteByOffset(c.offset, Fill(c.length, 9));
        ADD_FAILURE() << "accepted";
      } catch (const QuarnelException&) {
        ADD_FAILURE() << "wrong error type";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      EXPECT_EQ(s->Table_Read(false, 0, 200).size(), 164u);  // nothing buffered
      // A commit would bring out anything the refused call had left pending, so the appended bytes
      // are read again after it.
      s->Commit();
      EXPECT_EQ(s->Table_Read(true, 64, 100), Fill(100, 1));
    } else {
      s->Table_WriteByOffset(c.offset, Fill(c.length, 9));
      EXPECT_EQ(s->Table_Read(false, c.offset, static_cast<int32_t>(c.length)), Fill(c.length, 9));
    }
  }
  auto s = Open();
  s->Table_WriteByOffset(10, {});  // empty: nothing happens, no error
  EXPECT_EQ(s->Table_Read(false, 0, 64), Fill(64, 0));
}

TEST_F(MSRTest, RollbackBringsBackTheLastCommitWhicheverWayTheOverwritesWent) {
  // Append 100, commit, overwrite 10 at 64, commit, overwrite again, roll back.
  for (auto th : {FSRThresholds{}, FlushEveryWrite()}) {
    SCOPED_TRACE(th.maxRandomElementsCount);
    auto s = Open(th);
    s->Table_WriteToTheEnd(Fill(100, 1));
    s->Commit();
    s->Table_WriteByOffset(64, Fill(10, 2));
    EXPECT_EQ(s->Table_Read(true, 64, 10), Fill(10, 1));
    s->Commit();
    EXPECT_EQ(s->Table_Read(true, 64, 10), Fill(10, 2));
    s->Table_WriteByOffset(64, Fill(10, 3));
    // Covers 60 to 67, the last four root bytes and the first four of the ten just overwritten, so
    // 68 to 73 still hold 3. Rollback must go back to the committed 0s and 2s, not to the 3s in
    // between.
    s->Table_WriteByOffset(60, Fill(8, 4));  // overlaps the root and the saved span
    EXPECT_EQ(s->Table_Read(false, 60, 14), (Bytes{4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(s->Table_Read(true, 60, 14), (Bytes{0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
    s->Rollback();
    EXPECT_EQ(s->Table_Read(false, 60, 14), (Bytes{0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(s->Table_Read(true, 60, 14), (Bytes{0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(s->Length(), 164);
  }
}

TEST_F(MSRTest, RollbackKeepsAppendedBytesAsAppended) {
  for (auto th : {FSRThresholds{}, FlushEveryWrite()}) {
    auto s = Open(th);
    s->Table_WriteToTheEnd(Fill(20, 5));
    s->Table_WriteByOffset(70, Fill(4, 6));  // never committed
    s->Rollback();
    // Appended bytes stay as unreachable space; the next append goes after them. An
    // overwrite of them that reached the buffer saved nothing (it lies past the committed
    // end), so it stays; one still buffered is dropped.
    Bytes kept = s->Table_Read(false, 64, 20);
    Bytes expected = Fill(20, 5);
    // Offset 70 is index 6 of a read that starts at 64, so this byte tells whether the overwrite
    // had reached the buffer; either outcome is accepted.
    if (kept[6] == 6) std::fill(expected.begin() + 6, expected.begin() + 10, 6);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(s->Length(), 64);
    EXPECT_EQ(s->Table_WriteToTheEnd(Fill(1, 1)), Ptr(84));
    // The commit takes in the abandoned bytes as well: 64 + 20 + 1 = 85.
    s->Commit();
    EXPECT_EQ(s->Length(), 85);
  }
}

TEST_F(MSRTest, TwoPhaseCommitShowsTheOldStateUntilItsSecondPhase) {
  for (bool finish : {true, false}) {
    SCOPED_TRACE(finish);
    auto s = Open(FlushEveryWrite());
    s->Table_WriteToTheEnd(Fill(36, 1));
    s->Commit();
    s->Table_WriteByOffset(0, Fill(64, 2));
    // The committed end is 64 + 36 = 100, and this append moves the uncommitted end to 150.
    s->Table_WriteToTheEnd(Fill(50, 3));
    EXPECT_THROW(s->Table_Read(true, 110, 10), std::runtime_error);  // past the committed end
    s->TransactionalCommit();
    EXPECT_EQ(s->Length(), 100);
    EXPECT_EQ(s->Table_Read(true, 0, 64), Fill(64, 0));
    EXPECT_EQ(s->Table_Read(true, 90, 20), Fill(10, 1));    // cut at the committed end
    // The start of the read decides. From 90 it is cut at 100, but from 110 it runs on to 150 and
    // gives 40 bytes, although a read from there threw before the first phase.
    EXPECT_EQ(s->Table_Read(true, 110, 100), Fill(40, 3));  // between phases: the new bytes
    if (finish) {
      s->TransactionalCommitIsFinished();
      EXPECT_EQ(s->Length(), 150);
      EXPECT_EQ(s->Table_Read(true, 0, 64), Fill(64, 2));
    } else {
      s->TransactionalRollback();
      EXPECT_EQ(s->Length(), 100);
      EXPECT_EQ(s->Table_Read(false, 0, 64), Fill(64, 0));
      EXPECT_THROW(s->Table_Read(true, 110, 10), std::runtime_error);
    }
  }
}

TEST_F(MSRTest, RecreateFilesEmptiesTheTableAndRenewsItsFixTime) {
  auto s = Open();
  s->Table_WriteToTheEnd(Fill(100, 1));
  s->Commit();
  s->Table_WriteByOffset(0, Fill(8, 2));
  s->Table_WriteToTheEnd(Fill(10, 3));
  DateTime before = s->StorageFixTime();
  uint64_t generation = s->StorageFixGeneration();
  s->RecreateFiles();
  EXPECT_EQ(s->Length(), 64);
  EXPECT_EQ(s->Table_Read(false, 0, 200), Fill(64, 0));
  EXPECT_EQ(s->Table_Read(true, 0, 200), Fill(64, 0));
  // Two clock readings may be equal, so the time only must not go back, while the generation has
  // to grow strictly.
  EXPECT_GE(s->StorageFixTime(), before);
  EXPECT_GT(s->StorageFixGeneration(), generation);
  // The append lands at 64, not at 64 + 100 + 10 = 174, so the uncommitted tail is gone too.
  EXPECT_EQ(s->Table_WriteToTheEnd(Fill(1, 1)), Ptr(64));
  s->Rollback();  // nothing saved from before the recreate comes back
  EXPECT_EQ(s->Table_Read(false, 0, 64), Fill(64, 0));
}

TEST_F(MSRTest, RestoreFromAnotherTableLeavesTheTableUnchanged) {
  auto s = Open();
  s->Table_WriteToTheEnd(Fill(10, 1));
  s->Commit();
  s->RestoreTableFromTheOtherTable("/nowhere/other");
  EXPECT_EQ(s->Length(), 74);
  EXPECT_EQ(s->Table_Read(true, 64, 10), Fill(10, 1));
}

TEST_F(MSRTest, PointerAndOffsetAddressTheSameByte) {
  auto s = Open();
  s->Table_WriteToTheEnd(Fill(300, 1));
  s->Table_WriteByOffset(Bytes{0, 0, 0, 1, 0}, Fill(2, 7));
  EXPECT_EQ(s->Table_Read(false, 256, 2), Fill(2, 7));
  EXPECT_EQ(s->Table_Read(false, Bytes{0, 0, 0, 1, 0}, 2), Fill(2, 7));
  s->Commit();
  EXPECT_EQ(s->Table_Read(true, Bytes{0, 0, 0, 1, 0}, 3), (Bytes{7, 7, 1}));
  EXPECT_THROW(s->Table_Read(true, Bytes{}, 3), std::invalid_argument);
}

TEST_F(MSRTest, AFailedOpenAndADisposedTableAreNotOperable) {
  // A zero pointer width makes the constructor fail; the width is set back to 5 below, before the
  // fixture opens a table with the same settings.
  settings.POINTER_LENGTH = 0;
  try {
    MSR s("/nowhere/mem_x", settings, config);
    ADD_FAILURE() << "opened";
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(), eQuarnelExceptions::DB_IS_NOT_OPERABLE);
    EXPECT_NE(std::string(e.what()).find("MSR INIT FAILED: /nowhere/mem_x"), std::string::npos)
        << e.what();
  }
  settings.POINTER_LENGTH = 5;
  auto s = Open();
  s->Table_Dispose();
  // Disposing twice must be harmless; only the later reads, writes and commits throw.
  s->Table_Dispose();
  EXPECT_THROW(s->Table_Read(true, 0, 1), QuarnelException);
  EXPECT_THROW(s->Table_WriteToTheEnd(Fill(1, 1)), QuarnelException);
  EXPECT_THROW(s->Commit(), QuarnelException);
}

TEST_F(MSRTest, AppendsBeyondThePointerWidthAreRefused) {
  settings.POINTER_LENGTH = 1;  // addresses 0..256
  auto s = Open();
  // 64 + 192 = 256 fills the table exactly and is still accepted; one more byte is refused and
  // leaves the size at 256.
  EXPECT_EQ(s->Table_WriteToTheEnd(Fill(192, 1)), Bytes{64});
  EXPECT_THROW(s->Table_WriteToTheEnd(Fill(1, 1)), std::length_error);
  EXPECT_EQ(s->Table_Read(false, 0, 1000).size(), 256u);
}

}  // namespace
}  // namespace quarnel
