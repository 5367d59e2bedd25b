/*
 * Pins down how FSR keeps a table in three files: the data, ".rol" with saved old bytes, and
 * ".rhp" with the count of valid bytes in ".rol". An overwrite of committed data first saves the
 * old bytes and the count, then changes the data; Commit sets the count to 0, while Rollback or a
 * later open writes the old bytes back. Tests drive this through the Table_ methods and compare
 * both views, committed (true) and writer's (false), with the raw files. A storage has to be
 * closed before its path is opened again.
 */
#include "Storage/FSR.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/PosixFile.h"
#include "quarnel/QuarnelException.h"
#include "support/common/TempDir.h"

namespace quarnel {
namespace {

using qvtest::TempDir;

// A missing file gives empty Bytes, just as an empty one does.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content. The tests call it while no storage has the file open, to plant the
// state that the next Open finds.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Parentheses matter here: braces would build a list of the two values n and v.
Bytes Fill(size_t n, uint8_t v) { return Bytes(n, v); }
// The expected form of a pointer: the file offset as 5 big-endian bytes, so 64 becomes 0, 0, 0, 0,
// 0x40.
Bytes Ptr(int64_t v) {
  return {static_cast<uint8_t>(v >> 32), static_cast<uint8_t>(v >> 24),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

class FSRTest : public ::testing::Test {
 protected:
  std::unique_ptr<FSR> Open(FSRThresholds th = {}, std::shared_ptr<IFileSystem> fs = nullptr) {
    return std::make_unique<FSR>(path, settings, config, fs, th);
  }
  // dir must stay declared before path, whose initializer uses it. The storage refers to settings
  // and doesn't copy it, and each Open passes the same object, so a test can change a setting
  // between two opens.
  qvtest::TempDir dir;
  std::string path = dir.File("10000001");
  TrieSettings settings;
  QuarnelConfiguration config;
};

// Flushes the random buffer at every overwrite.
FSRThresholds FlushEveryWrite() {
  // With a limit of 0 a single entry is already too many, so ".rol" and ".rhp" can be inspected
  // right after a write, without a commit.
  FSRThresholds th;
  th.maxRandomElementsCount = 0;
  return th;
}

TEST_F(FSRTest, NewTableHasZeroRootAndEmptyCompanions) {
  auto s = Open();
  // The 64 bytes are the root record, which is why the first append in these tests gets pointer
  // 64.
  EXPECT_EQ(s->Length(), 64);
  EXPECT_EQ(ReadFile(path), Fill(64, 0));
  EXPECT_TRUE(ReadFile(path + ".rol").empty());
  EXPECT_TRUE(ReadFile(path + ".rhp").empty());
  s->Commit();  // nothing written: the helper stays empty
  EXPECT_TRUE(ReadFile(path + ".rhp").empty());
  EXPECT_EQ(s->Table_FileName(), path);
  EXPECT_EQ(&s->GetTrieSettings(), &settings);
}

// The capacity is 1,048,576 bytes. Two appends of 600,000 don't fit together, so the second pushes
// the first to the file and stays buffered itself. An append over the capacity skips the buffer,
// but what is buffered goes out first: after 5 bytes at 64 the large one must land at 69, or the
// pointers already returned would be wrong.
TEST_F(FSRTest, AppendsAreBufferedUpToTheCapacity) {
  struct Case {
    std::vector<size_t> appends;
    std::vector<int64_t> pointers;
    int64_t fileSizeAfter;
  } cases[] = {
      {{10}, {64}, 64},
      {{1'048'576}, {64}, 64},                            // exactly the capacity: buffered
      {{1'048'577}, {64}, 64 + 1'048'577},                // one more: straight to the file
      {{600'000, 600'000}, {64, 600'064}, 64 + 600'000},  // the second flushes the first
      {{5, 1'048'577}, {64, 69}, 64 + 5 + 1'048'577},     // flush first, then straight
      {{0}, {64}, 64},
  };
  for (const auto& c : cases) {
    qvtest::TempDir d;
    QuarnelConfiguration cfg;
    TrieSettings ts;
    FSR s(d.File("7"), ts, cfg);
    for (size_t i = 0; i < c.appends.size(); ++i) {
      Bytes data = Fill(c.appends[i], static_cast<uint8_t>(i + 1));
      Bytes p = s.Table_WriteToTheEnd(data);
      EXPECT_EQ(p, Ptr(c.pointers[i])) << c.appends[i];
      // The writer's view must include bytes that are still in the buffer.
      EXPECT_EQ(s.Table_Read(false, c.pointers[i], static_cast<int32_t>(data.size())), data);
    }
    // The file is measured while the storage is open, which tells buffered bytes from written
    // ones. Length stays 64 because nothing was committed.
    EXPECT_EQ(static_cast<int64_t>(ReadFile(d.File("7")).size()), c.fileSizeAfter);
    EXPECT_EQ(s.Length(), 64);
  }
}

// The written data ends at 64 + 10 = 74. A write of 5 bytes at 70 would cross that end, and offset
// 75 lies beyond it.
TEST_F(FSRTest, WriteByOffsetRefusesBadArguments) {
  auto s = Open();
  s->Table_WriteToTheEnd(Fill(10, 1));
  s->Commit();
  struct Case {
    int64_t offset;
    size_t length;
    const char* message;
  } cases[] = {
      {70, 5,
       "FSR.WriteByOffset: offset < _fsData.Length && offset + data.Length > _fsData.Length"},
      {0, 0, "FSR.WriteByOffset: data == null || data.Length == 0"},
      {75, 1, "FSR.WriteByOffset: offset is past the end of the written data"},
  };
  for (const auto& c : cases) {
    try {
      s->Table_WriteByOffset(c.offset, Fill(c.length, 9));
      ADD_FAILURE() << c.message;
    } catch (const QuarnelException&) {
      ADD_FAILURE() << "plain error expected";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(s->Table_Read(false, 64, 10), Fill(10, 1));
  EXPECT_THROW(s->Table_Read(false, 75, 1), std::runtime_error);
  // Reading exactly at the end gives nothing, while one byte further is an error.
  EXPECT_EQ(s->Table_Read(false, 74, 5), Bytes{});
}

// The limit is 500 entries, and only the 501st flushes. Entries are counted by offset, so a
// thousand writes at 100 make one.
TEST_F(FSRTest, RandomBufferFlushesOnItsEntryThreshold) {
  auto s = Open();
  s->Table_WriteToTheEnd(Fill(2000, 1));
  s->Commit();
  for (int i = 0; i < 1000; ++i) s->Table_WriteByOffset(100, Fill(3, static_cast<uint8_t>(i)));
  EXPECT_TRUE(ReadFile(path + ".rol").empty());  // the same offset never flushes
  // Steps of 2 leave a gap between the one-byte spans, so no two of them touch.
  for (int i = 0; i < 499; ++i) s->Table_WriteByOffset(200 + 2 * i, Bytes{7});
  EXPECT_TRUE(ReadFile(path + ".rol").empty());  // 500 entries (the one at 100 included): not yet
  s->Table_WriteByOffset(1500, Bytes{7});
  // A record is a 10-byte header plus the old bytes: 500 × 11 + 13 = 5513.
  EXPECT_EQ(ReadFile(path + ".rol").size(), 501u * 11 + 2);  // 500 one-byte spans + a 3-byte one
}

TEST_F(FSRTest, RootOverwriteWritesOneRecordAndResetsTheHelper) {
  auto s = Open(FlushEveryWrite());
  s->Table_WriteByOffset(0, Fill(64, 0xAB));
  Bytes rol = ReadFile(path + ".rol");
  ASSERT_EQ(rol.size(), 74u);
  // Header of a record: protocol byte 1, the offset in 5 big-endian bytes, the length in 4, here
  // offset 0 and length 0x40 = 64.
  EXPECT_EQ(Bytes(rol.begin(), rol.begin() + 10), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}));
  EXPECT_EQ(Bytes(rol.begin() + 10, rol.end()), Fill(64, 0));
  // The count is 0x4A = 74, one header and 64 saved bytes, with the sign bit flipped as in the
  // backup's positions.
  EXPECT_EQ(ReadFile(path + ".rhp"), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0x4A}));
  // The data file may already hold the new bytes; this view has to take the old ones from the
  // saved record.
  EXPECT_EQ(s->Table_Read(true, 0, 64), Fill(64, 0));      // committed view: old bytes
  EXPECT_EQ(s->Table_Read(false, 0, 64), Fill(64, 0xAB));  // writer's view: new
  s->Commit();
  EXPECT_EQ(ReadFile(path + ".rhp"), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s->Table_Read(true, 0, 64), Fill(64, 0xAB));
}

TEST_F(FSRTest, RepeatedOverwriteSavesOnceAndRollsBackToTheFirst) {
  auto s = Open(FlushEveryWrite());
  s->Table_WriteToTheEnd(Fill(100, 1));
  s->Commit();
  s->Table_WriteByOffset(100, Fill(4, 2));
  // These four bytes are saved already. Saving them again would record the uncommitted 2s, and a
  // rollback could bring those back. The count therefore stays at 10 + 4 = 14.
  s->Table_WriteByOffset(100, Fill(4, 3));
  EXPECT_EQ(ReadFile(path + ".rhp"), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 14}));  // one record only
  s->Rollback();
  EXPECT_EQ(s->Table_Read(false, 100, 4), Fill(4, 1));
  EXPECT_EQ(ReadFile(path + ".rhp"), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FSRTest, CommittedViewEndsAtTheCommittedEndExceptBetweenPhases) {
  auto s = Open();
  s->Table_WriteToTheEnd(Fill(36, 1));  // 64..100
  s->Commit();
  s->Table_WriteToTheEnd(Fill(20, 2));                  // 100..120
  EXPECT_EQ(s->Table_Read(true, 90, 20), Fill(10, 1));  // cut at 100
  EXPECT_EQ(s->Table_Read(true, 100, 5), Bytes{});
  EXPECT_THROW(s->Table_Read(true, 101, 5), std::runtime_error);
  // After the first phase the new bytes can be read past the committed end, though Length still
  // reports the old one. A read of 50 bytes at 105 gets the 15 up to 120.
  s->TransactionalCommit();
  EXPECT_EQ(s->Length(), 100);
  EXPECT_EQ(s->Table_Read(true, 105, 50), Fill(15, 2));  // past the end: the new bytes
  s->TransactionalCommitIsFinished();
  EXPECT_EQ(s->Length(), 120);
}

TEST_F(FSRTest, ReopenBetweenPhasesRestoresTheStateBeforeTheFirstPhase) {
  {
    auto s = Open();
    s->Table_WriteToTheEnd(Fill(36, 1));
    s->Commit();
    s->Table_WriteByOffset(0, Fill(64, 9));
    s->Table_WriteByOffset(70, Fill(10, 8));
    // The first phase leaves the helper's count in place; that count makes the next open write the
    // old bytes back and drop the changes.
    s->TransactionalCommit();
  }  // disposed without the second phase
  auto s = Open();
  EXPECT_EQ(s->Table_Read(true, 0, 100), [] {
    Bytes b(64, 0);
    b.resize(100, 1);
    return b;
  }());
  EXPECT_EQ(ReadFile(path + ".rhp"), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// A table named by a durable journal record finishes the commit instead: its first phase
// synced the data, so giving the saved spans up leaves the new state.
TEST_F(FSRTest, ReopenBetweenPhasesInTheFinishingModeKeepsTheFirstPhase) {
  {
    auto s = Open(FlushEveryWrite());
    s->Table_WriteToTheEnd(Fill(36, 1));
    s->Commit();
    s->Table_WriteByOffset(0, Fill(64, 9));
    s->Table_WriteByOffset(70, Fill(10, 8));
    s->Table_WriteToTheEnd(Fill(5, 7));
    s->TransactionalCommit();
  }  // disposed without the second phase
  // Without a pending count there would be nothing to finish, and the rest of the test would prove
  // nothing.
  ASSERT_NE(ReadFile(path + ".rhp"), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  settings.InterruptedCommitAtOpen = TrieSettings::eInterruptedCommit::Finish;
  {
    auto s = Open();
    // Each resize fills just the added bytes: 9 up to 64, 1 up to 70, 8 up to 80, 1 up to 100,
    // then the appended 7s up to 105.
    Bytes expected(64, 9);
    expected.resize(70, 1);
    expected.resize(80, 8);
    expected.resize(100, 1);
    expected.resize(105, 7);
    EXPECT_EQ(s->Table_Read(true, 0, 105), expected);
    EXPECT_EQ(ReadFile(path + ".rhp"), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  }
  // Finishing reset the count, so going back to Undo must not revive the old root.
  settings.InterruptedCommitAtOpen = TrieSettings::eInterruptedCommit::Undo;
  auto s = Open();  // nothing left to undo
  EXPECT_EQ(s->Table_Read(true, 0, 1), Bytes{9});
}

TEST_F(FSRTest, OversizedRollbackFileIsEmptiedAtOpen) {
  // The default limit is 131,072 bytes, and a file of exactly that size is already emptied; one
  // byte less is kept. The helper's count of 0 says that none of those bytes are needed.
  for (size_t size : {131'072u, 131'071u}) {
    { auto s = Open(); }
    WriteFile(path + ".rol", Fill(size, 5));
    WriteFile(path + ".rhp", {0x80, 0, 0, 0, 0, 0, 0, 0});
    auto s = Open();
    EXPECT_EQ(ReadFile(path + ".rol").size(), size == 131'072u ? 0u : size);
  }
}

// Each count claims bytes that can't be replayed as whole records: a protocol byte of 2, 30 bytes
// where 11 exist, a length of 5 with 4 bytes left, and a good record followed by 3 bytes of a
// header.
TEST_F(FSRTest, BadRollbackFilesFailTheOpenAndKeepTheCount) {
  struct Case {
    const char* name;
    Bytes rollback;
    int64_t count;
  } cases[] = {
      {"unknown protocol", {2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7}, 11},
      {"shorter than the count", {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7}, 30},
      {"cut record", {1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 7, 7, 7, 7}, 14},
      {"cut header", {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7, 1, 0, 0}, 14},
  };
  for (const auto& c : cases) {
    { auto s = Open(); }
    Bytes helper = {0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(c.count)};
    WriteFile(path + ".rol", c.rollback);
    WriteFile(path + ".rhp", helper);
    try {
      Open();
      ADD_FAILURE() << c.name;
    } catch (const QuarnelException& e) {
      EXPECT_EQ(e.kind(), eQuarnelExceptions::DB_IS_NOT_OPERABLE);
      EXPECT_NE(std::string(e.what()).find("FSR INIT FAILED: " + path), std::string::npos)
          << c.name;
    }
    // The count is the sign that a rollback is still due. If the failed open cleared it, the next
    // one would take half-changed data as committed.
    EXPECT_EQ(ReadFile(path + ".rhp"), helper) << c.name;
    // Emptied so that the next round's first Open doesn't fail on this case's leftovers.
    WriteFile(path + ".rhp", {});
  }
}

TEST_F(FSRTest, OddCompanionAndDataFilesOpenSafely) {
  {
    auto s = Open();
    s->Table_WriteToTheEnd(Fill(10, 3));
    s->Commit();
  }
  WriteFile(path + ".rhp", Fill(8, 0));  // all zero: a negative count, nothing to replay
  // A well-formed record that would put a 9 at offset 64. Reading 3s afterwards shows that it
  // wasn't replayed.
  WriteFile(path + ".rol", {1, 0, 0, 0, 0, 0x40, 0, 0, 0, 1, 9});
  {
    auto s = Open();
    EXPECT_EQ(s->Table_Read(true, 64, 10), Fill(10, 3));
  }
  WriteFile(path, Fill(20, 4));  // shorter than the root record
  WriteFile(path + ".rhp", {});
  auto s = Open();
  EXPECT_EQ(s->Length(), 64);
  // The 20 bytes found are kept, and zeros fill the root record up to 64.
  Bytes expected = Fill(20, 4);
  expected.resize(64, 0);
  EXPECT_EQ(s->Table_Read(true, 0, 64), expected);
}

TEST_F(FSRTest, PointerAndOffsetAddressTheSameByte) {
  auto s = Open();
  s->Table_WriteToTheEnd(Fill(300, 1));
  s->Commit();
  s->Table_WriteByOffset(Bytes{0, 0, 0, 1, 0}, Bytes{42});
  EXPECT_EQ(s->Table_Read(false, 256, 1), Bytes{42});
  // Pointers are big-endian numbers of varying width: {1, 0} is 256, just like the 5-byte form
  // above. Empty and 9-byte pointers are refused below.
  EXPECT_EQ(s->Table_Read(false, Bytes{1, 0}, 1), Bytes{42});
  s->Commit();
  EXPECT_EQ(s->Table_Read(true, Bytes{0, 0, 0, 1, 0}, 1), Bytes{42});
  EXPECT_THROW(s->Table_Read(true, Bytes{}, 1), std::invalid_argument);
  EXPECT_THROW(s->Table_Read(true, Bytes(9, 0), 1), std::invalid_argument);
}

TEST_F(FSRTest, SecondOpenFailsWhileTheFirstIsOpen) {
  auto first = Open();
  EXPECT_THROW(Open(), QuarnelException);
  // Disposing is enough to give the files up; the object itself still exists at the next Open.
  first->Table_Dispose();
  EXPECT_NO_THROW(Open());
}

TEST_F(FSRTest, NamesThatAreNoFileNumberFailBeforeAnyFileIsOpened) {
  for (const char* name : {"abc", "12x", "99999999999999999999999"}) {
    std::string p = dir.File(name);
    EXPECT_THROW(FSR(p, settings, config), QuarnelException) << name;
    // The name has to be checked first, or a refused open would leave a stray file behind.
    EXPECT_FALSE(std::filesystem::exists(p)) << name;
  }
  // The reserved names pass, and so does a number followed by an extension.
  for (const char* name : {"_QuarnelSchema", "_QuarnelTranJrnl", "_QuarnelResources", "5.tbl"}) {
    EXPECT_NO_THROW(FSR(dir.File(name), settings, config)) << name;
  }
}

TEST_F(FSRTest, RecreateFilesDropsEverythingAndRenewsTheGeneration) {
  auto s = Open(FlushEveryWrite());
  s->Table_WriteToTheEnd(Fill(100, 1));
  s->Commit();
  s->Table_WriteByOffset(0, Fill(8, 2));  // flushed, uncommitted
  s->Table_WriteToTheEnd(Fill(5, 3));     // buffered
  auto generation = s->StorageFixGeneration();
  auto time = s->StorageFixTime();
  s->RecreateFiles();
  EXPECT_EQ(s->Length(), 64);
  EXPECT_GT(s->StorageFixGeneration(), generation);
  // The generation must grow, but the time may be equal, as both calls can fall on the same clock
  // value.
  EXPECT_GE(s->StorageFixTime(), time);
  EXPECT_EQ(s->Table_Read(false, 0, 100), Fill(64, 0));
  EXPECT_EQ(ReadFile(path), Fill(64, 0));
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  // Pointer 64 again shows that the five buffered bytes were dropped along with the file content.
  EXPECT_EQ(s->Table_WriteToTheEnd(Bytes{1}), Ptr(64));
  s->Commit();
  s->Table_Dispose();
  auto again = Open();
  EXPECT_EQ(again->Table_Read(true, 0, 100), [] {
    Bytes b(64, 0);
    b.push_back(1);
    return b;
  }());
}

TEST_F(FSRTest, RestoreBringsInTheOtherTableAndUndoesItsInterruptedCommit) {
  std::string other = dir.File("20");
  {
    TrieSettings ts;
    FSR source(other, ts, config, nullptr, FlushEveryWrite());
    source.Table_WriteToTheEnd(Fill(10, 7));
    source.Commit();
    // Leaves a pending record in the source, so the restore has to bring back the 7s and not just
    // move the data file.
    source.Table_WriteByOffset(64, Fill(10, 8));  // flushed, never committed
  }
  auto s = Open(FlushEveryWrite());
  s->Table_WriteToTheEnd(Fill(50, 1));
  s->Commit();
  s->Table_WriteByOffset(0, Fill(4, 2));
  s->RestoreTableFromTheOtherTable(other);
  EXPECT_EQ(s->Length(), 74);
  EXPECT_EQ(s->Table_Read(true, 64, 10), Fill(10, 7));
  // The source table is moved, not copied. The target's own 50 bytes and its pending overwrite are
  // gone as well: Length is 64 + 10.
  EXPECT_FALSE(std::filesystem::exists(other));
  s->Table_Dispose();
  EXPECT_EQ(Open()->Table_Read(true, 64, 10), Fill(10, 7));
}

// Fixtures of overlapping overwrites: both views, Rollback, and a reopen after an
// uncommitted flush must all show the committed bytes.
TEST_F(FSRTest, OverlappingOverwritesNeverLeakUncommittedBytes) {
  struct Write {
    int64_t offset;
    size_t length;
    bool flushAfter;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
  } cases[] = {
      {"longer rewrite at the same offset", {{100, 4, true}, {100, 20, true}}},
      {"overlap from another offset", {{100, 10, true}, {105, 25, true}}},
      {"overlap from below", {{110, 10, true}, {100, 15, true}}},
      {"shorter rewrite keeps the earlier tail", {{100, 20, false}, {100, 4, true}}},
      {"inside an earlier long span", {{100, 100, false}, {150, 10, false}, {170, 1, true}}},
      {"bridge over two spans", {{100, 5, true}, {120, 5, true}, {90, 50, true}}},
  };
  for (const auto& c : cases) {
    for (int ending = 0; ending < 2; ++ending) {
      qvtest::TempDir d;
      std::string p = d.File("3");
      Bytes committed = Fill(64, 0);
      // Neighbouring bytes differ, and the values stay below the 0xF0 used for the overwrites, so
      // a shifted or leaked byte shows up.
      for (int i = 0; i < 200; ++i) committed.push_back(static_cast<uint8_t>(i));
      Bytes written = committed;
      FSRThresholds th;
      // Far above the number of writes, so the entry limit doesn't flush on its own and flushAfter
      // decides.
      th.maxRandomElementsCount = 1'000;
      {
        TrieSettings ts;
        auto s = std::make_unique<FSR>(p, ts, config, nullptr, th);
        s->Table_WriteToTheEnd(Bytes(committed.begin() + 64, committed.end()));
        s->Commit();
        uint8_t v = 0xF0;
        for (const auto& w : c.writes) {
          Bytes data = Fill(w.length, v++);
          s->Table_WriteByOffset(w.offset, data);
          // written tracks the writer's view, while committed stays unchanged throughout the case.
          std::copy(data.begin(), data.end(), written.begin() + w.offset);
          if (w.flushAfter) {
            s->FlushRandomBuffer();
          }
          EXPECT_EQ(s->Table_Read(false, 0, 264), written) << c.name;
          EXPECT_EQ(s->Table_Read(true, 0, 264), committed) << c.name;
        }
        if (ending == 0) {
          s->Rollback();
          EXPECT_EQ(s->Table_Read(false, 0, 264), committed) << c.name;
        }
      }  // ending 1: closed with flushed overwrites pending, as by a crash
      TrieSettings ts;
      FSR reopened(p, ts, config);
      EXPECT_EQ(reopened.Table_Read(true, 0, 264), committed) << c.name << " ending " << ending;
    }
  }
}

// Counts each sync and, when told to, fails it the way the system call does, with -1 and EIO.
class FailingSync : public PosixSyscalls {
 public:
  bool fail = false;
  int calls = 0;
  int FDataSync(int fd) override {
    ++calls;
    if (fail) {
      errno = EIO;
      return -1;
    }
    return PosixSyscalls::FDataSync(fd);
  }
};

TEST_F(FSRTest, FailedSyncLeavesTheStorageNotOperableForGood) {
  auto sys = std::make_shared<FailingSync>();
  auto s = Open({}, std::make_shared<PosixFileSystem>(sys));
  s->Table_WriteToTheEnd(Fill(10, 1));
  sys->fail = true;
  EXPECT_THROW(s->Commit(), std::system_error);
  EXPECT_FALSE(s->IsOperable());
  // Syncs would work again from here on, so the refusals below come from the storage's own state.
  sys->fail = false;
  int calls = sys->calls;
  EXPECT_THROW(s->Commit(), QuarnelException);  // never retried
  EXPECT_THROW(s->Table_WriteToTheEnd(Bytes{1}), QuarnelException);
  // An unchanged count shows that the second Commit was refused before it reached the disk.
  EXPECT_EQ(sys->calls, calls);
}

}  // namespace
}  // namespace quarnel
