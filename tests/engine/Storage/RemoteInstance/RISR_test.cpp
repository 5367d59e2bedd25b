// The remote table storage against a real server (RemoteTablesHandler over a
// temp folder, reached through an in-process transport): the files it leaves on
// the peer, what it sends, recovery at open, failures of the peer.
#include "Storage/RemoteInstance/RISR.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/Backup/Backup.h"
#include "Storage/FSR.h"
#include "Storage/StorageLayer.h"
#include "quarnel/QuarnelException.h"
#include "support/common/TempDir.h"
#include "support/engine/RemoteTransport.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using qvtest::TempDir;
using test::InProcessTransport;

// A missing file yields empty Bytes, the same result as a file of length zero.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Truncates first, so a test can plant shorter contents without leaving a tail of the old file
// behind.
void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}
// Five bytes, highest first, the form in which an append returns its position: 600'064 is 0x092800
// and becomes {0, 0, 0x09, 0x28, 0}.
Bytes Ptr(int64_t v) {
  return {static_cast<uint8_t>(v >> 32), static_cast<uint8_t>(v >> 24),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
// The nested exception can only be inspected by rethrowing it. With none attached the result is
// empty, so a comparison with an expected message fails instead of crashing.
std::string InnerMessage(const QuarnelException& e) {
  try {
    if (e.innerException()) std::rethrow_exception(e.innerException());
  } catch (const std::exception& inner) {
    return inner.what();
  }
  return "";
}

// Each test gets its own folder and its own server behind the transport. Storages opened from the
// same fixture talk to that one server, which lets a test close a table, restart the peer and open
// the table again on the files left in the folder.
class RISRTest : public ::testing::Test {
 protected:
  RISRTest() { config.RICommunicator = transport; }
  std::unique_ptr<RISR> Open(FSRThresholds th = {}) {
    return std::make_unique<RISR>(name, settings, config, th);
  }
  // Path of a table file on the peer's side: no suffix is the data file, ".rol" holds the saved
  // old bytes, ".rhp" holds the count of valid bytes in ".rol".
  fs::path Served(const std::string& suffix = "") const { return dir.Path() / (name + suffix); }

  // Must stay ahead of transport, whose initializer reads the path; members are initialised in
  // declaration order and destroyed in reverse.
  qvtest::TempDir dir;
  std::shared_ptr<InProcessTransport> transport =
      std::make_shared<InProcessTransport>(dir.Path().string());
  std::string name = "10000001";  // sent to the peer as a path inside its folder
  TrieSettings settings;
  QuarnelConfiguration config;
};

// With a limit of zero an overwrite of committed bytes goes to the peer at once instead of waiting
// for a commit, so tests can reach the state where the peer holds uncommitted data.
FSRThresholds FlushEveryWrite() {
  FSRThresholds th;
  th.maxRandomElementsCount = 0;
  return th;
}

TEST_F(RISRTest, AFreshTableGetsAZeroRootOnThePeer) {
  auto s = Open();
  EXPECT_EQ(s->Length(), 64);
  EXPECT_EQ(ReadFile(Served()), Bytes(64, 0));
  EXPECT_TRUE(ReadFile(Served(".rol")).empty());
  EXPECT_TRUE(ReadFile(Served(".rhp")).empty());
  // The opening itself sends requests, so the count is taken here and only the difference is
  // checked.
  uint64_t sent = transport->Sent();
  s->Commit();  // nothing written: only the data file's flush, the helper stays empty
  EXPECT_EQ(transport->Sent(), sent + 1);
  EXPECT_TRUE(ReadFile(Served(".rhp")).empty());
  EXPECT_EQ(s->Table_FileName(), name);
  EXPECT_EQ(s->RemoteTableId(), 1u);
}

// Each case lists append sizes, the pointers they must return, the size of the peer's file before
// the commit and the requests sent. With {600'000, 600'000} the sum 1'200'000 exceeds the
// 1'048'576 capacity, so the first block is sent and the second stays buffered: one request, and a
// peer file of 600'064 bytes, while the second pointer already counts both.
TEST_F(RISRTest, AppendsTravelInOneRequestPerFlush) {
  struct Case {
    std::vector<size_t> appends;
    std::vector<int64_t> pointers;
    int64_t peerSizeAfter;
    uint64_t requests;
  } cases[] = {
      {{10}, {64}, 64, 0},
      {{1'048'576}, {64}, 64, 0},                            // exactly the capacity: buffered
      {{1'048'577}, {64}, 64 + 1'048'577, 1},                // one more: straight to the peer
      {{600'000, 600'000}, {64, 600'064}, 64 + 600'000, 1},  // the second flushes the first
      {{5, 1'048'577}, {64, 69}, 64 + 5 + 1'048'577, 2},     // buffer first, then the big one
      {{0}, {64}, 64, 0},
  };
  for (const auto& c : cases) {
    // A new folder and server for each case, so that table "1" starts at 64 bytes every time.
    qvtest::TempDir d;
    auto t = std::make_shared<InProcessTransport>(d.Path().string());
    QuarnelConfiguration cfg;
    cfg.RICommunicator = t;
    TrieSettings ts;
    RISR s("1", ts, cfg);
    uint64_t before = t->Sent();
    for (size_t i = 0; i < c.appends.size(); ++i) {
      EXPECT_EQ(s.Table_WriteToTheEnd(Bytes(c.appends[i], 7)), Ptr(c.pointers[i]));
    }
    EXPECT_EQ(t->Sent() - before, c.requests);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(d.Path() / "1")), c.peerSizeAfter);
    // Readable at once in the writer's view; invisible in the committed view.
    int64_t end = c.pointers.back() + static_cast<int64_t>(c.appends.back());
    // The zero-length append leaves the end at 64, where there is no new byte to read.
    if (end > 64) {
      // Five bytes are asked for at the last position and one comes back: a read is cut at the end
      // of the data.
      EXPECT_EQ(s.Table_Read(false, end - 1, 5), Bytes{7});
      EXPECT_EQ(s.Length(), 64);
    }
    s.Commit();
    EXPECT_EQ(s.Length(), end);
  }
}

// The zero threshold makes this strict: an overwrite treated as a change to committed bytes would
// be sent immediately, so an unchanged request count shows that both went into the append buffer.
TEST_F(RISRTest, OverwritesOfUnsentBytesStayInTheBuffer) {
  auto s = Open(FlushEveryWrite());
  Bytes p = s->Table_WriteToTheEnd(Bytes(20, 1));
  uint64_t sent = transport->Sent();
  s->Table_WriteByOffset(p, Bytes{9, 9});
  s->Table_WriteByOffset(80, Bytes(10, 8));  // runs past the buffered end: extends it
  EXPECT_EQ(transport->Sent(), sent);
  // The append covers 64 to 83. The write at 80 starts at index 16, replaces the last four bytes
  // and adds six, which gives 26 bytes ending at 90.
  Bytes expect(20, 1);
  expect[0] = expect[1] = 9;
  expect.resize(26, 8);
  std::fill(expect.begin() + 16, expect.end(), 8);
  EXPECT_EQ(s->Table_Read(false, 64, 100), expect);
  s->Commit();
  // Old bytes are saved only for the part of the file that was already committed, and these writes
  // all lie past 64.
  EXPECT_TRUE(ReadFile(Served(".rol")).empty());  // nothing needed saving
  EXPECT_EQ(s->Table_Read(true, 64, 100), expect);
}

// The committed file ends at 64, so five bytes at 60 would run to 65 and straddle the end. Such a
// write is rejected whole, as the final read of 64 zeros confirms.
TEST_F(RISRTest, OverwriteArgumentErrorsCarryTheirMessages) {
  auto s = Open();
  struct Case {
    int64_t offset;
    Bytes data;
    const char* message;
  } cases[] = {
      {0, {}, "RISR.WriteByOffset: data == null || data.Length == 0"},
      {60, Bytes(5, 1),
       "RISR.WriteByOffset: offset < _fsData.Length && offset + data.Length > _fsData.Length"},
  };
  for (const auto& c : cases) {
    try {
      s->Table_WriteByOffset(c.offset, c.data);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(s->Table_Read(false, 0, 100), Bytes(64, 0));
}

TEST_F(RISRTest, RootOverwriteLeavesOneRecordAndTheHelperCountOnThePeer) {
  auto s = Open();
  s->Table_WriteByOffset(0, Bytes(64, 0xAB));
  s->FlushRandomBuffer();
  Bytes rol = ReadFile(Served(".rol"));
  // One record is a ten-byte header plus the old bytes: 10 + 64 = 74. The header starts with the
  // protocol byte 1 and ends with the length 0x40.
  ASSERT_EQ(rol.size(), 74u);
  EXPECT_EQ(Bytes(rol.begin(), rol.begin() + 10), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}));
  EXPECT_EQ(Bytes(rol.begin() + 10, rol.end()), Bytes(64, 0));
  // 0x4A is 74, the number of valid bytes in the rollback file. A count of zero, as after the
  // commit below, means there is nothing to restore, whatever the rollback file still contains.
  EXPECT_EQ(ReadFile(Served(".rhp")), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0x4A}));
  // Between the flush and the commit: old bytes in the committed view, new in the writer's.
  EXPECT_EQ(s->Table_Read(true, 0, 64), Bytes(64, 0));
  EXPECT_EQ(s->Table_Read(false, 0, 64), Bytes(64, 0xAB));
  s->Commit();
  EXPECT_EQ(ReadFile(Served(".rhp")), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s->Table_Read(true, 0, 64), Bytes(64, 0xAB));
}

// The spans overlap on purpose. When 95 to 124 is written, 100 to 109 already holds 2s on the
// peer, so saving that range afresh would record uncommitted bytes as the old ones. Both the
// committed view and the rollback must still give the 1s of the first commit.
TEST_F(RISRTest, RollbackRestoresSavedSpansAndSendsNothingWhenNoneWereSaved) {
  auto s = Open(FlushEveryWrite());
  s->Table_WriteToTheEnd(Bytes(100, 1));
  s->Commit();
  s->Table_WriteByOffset(100, Bytes(10, 2));
  s->Table_WriteByOffset(95, Bytes(30, 3));  // overlaps the saved span and reaches past it
  s->Table_WriteByOffset(100, Bytes(4, 4));
  EXPECT_EQ(s->Table_Read(true, 64, 100), Bytes(100, 1));
  s->Rollback();
  EXPECT_EQ(s->Table_Read(false, 64, 100), Bytes(100, 1));
  EXPECT_EQ(ReadFile(Served(".rhp")), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));

  // Closed before reopening, because a plain assignment would build the new storage while the old
  // one was still alive.
  s.reset();
  s = Open();  // default thresholds: overwrites stay buffered
  s->Table_WriteToTheEnd(Bytes(3, 5));
  s->Table_WriteByOffset(0, Bytes{6});
  uint64_t sent = transport->Sent();
  s->Rollback();  // only buffered writes: nothing to send
  EXPECT_EQ(transport->Sent(), sent);
  EXPECT_EQ(s->Table_Read(false, 0, 1), Bytes{0});
}

// The first commit ends at 74, so a read at 70 gets four bytes and one at 80 fails. After the
// first phase the committed view reaches the new end at 84, and a read at 76 gets eight bytes,
// while Length() moves only with the second phase.
TEST_F(RISRTest, CommittedViewEndsAtTheCommitExceptBetweenThePhases) {
  auto s = Open();
  s->Table_WriteToTheEnd(Bytes(10, 1));
  s->Commit();
  s->Table_WriteToTheEnd(Bytes(10, 2));
  EXPECT_EQ(s->Table_Read(true, 70, 100), Bytes(4, 1));
  EXPECT_THROW(s->Table_Read(true, 80, 1), std::runtime_error);
  s->TransactionalCommit();
  EXPECT_EQ(s->Table_Read(true, 76, 100), Bytes(8, 2));
  EXPECT_EQ(s->Length(), 74);
  s->TransactionalCommitIsFinished();
  EXPECT_EQ(s->Length(), 84);
}

TEST_F(RISRTest, RestoreFromAnotherTableAlwaysFails) {
  auto s = Open();
  try {
    s->RestoreTableFromTheOtherTable("2");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "RestoreTableFromTheOtherTable currently not available in RISR mode");
  }
  // The refusal is an error of the call, not of the storage, which stays usable.
  EXPECT_TRUE(s->IsOperable());
}

// Each case passes the checks before the one it aims at. The first is a complete 11-byte record
// except for protocol 2; the second claims 30 valid bytes in a file of 11; the third has a
// matching count of 14, but its header promises five bytes and four follow.
TEST_F(RISRTest, BrokenRollbackFilesFailTheOpenAndKeepTheCount) {
  struct Case {
    const char* name;
    Bytes rollback;
    int64_t count;
    const char* inner;
  } cases[] = {
      {"unknown protocol",
       {2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7},
       11,
       "RISR ROLLBACK.ParseRollBackFile: unknown protocol, p1"},
      {"shorter than the count",
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7},
       30,
       "RISR ROLLBACK: rollback file is shorter than its valid count"},
      {"cut record", {1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 7, 7, 7, 7}, 14, "RISR ROLLBACK: cut record"},
  };
  { Open(); }
  for (const auto& c : cases) {
    transport->Restart();  // the peer's files change behind its back
    // The count goes into the lowest byte alone, which is enough for values below 256.
    Bytes helper = {0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(c.count)};
    WriteFile(Served(".rol"), c.rollback);
    WriteFile(Served(".rhp"), helper);
    try {
      Open();
      ADD_FAILURE() << c.name;
    } catch (const QuarnelException& e) {
      EXPECT_EQ(e.kind(), eQuarnelExceptions::DB_IS_NOT_OPERABLE);
      EXPECT_NE(std::string(e.what()).find("RISR INIT FAILED: " + name), std::string::npos);
      EXPECT_EQ(InnerMessage(e), c.inner) << c.name;
    }
    // A failed recovery must not clear the count, or the next open would take the half-changed
    // data file for a committed one.
    EXPECT_EQ(ReadFile(Served(".rhp")), helper) << c.name;
  }
}

TEST_F(RISRTest, RecoveryAtOpenWritesTheSavedBytesBack) {
  {
    auto s = Open();
    s->Table_WriteToTheEnd(Bytes(50, 1));
    s->Commit();
    s->Table_WriteByOffset(70, Bytes(20, 2));
    // Under default thresholds the overwrite would still be in memory; this puts the old bytes in
    // the rollback file and the new ones in the data file.
    s->FlushRandomBuffer();
    s->TransactionalCommit();  // no second phase: the crash comes first
  }
  // Confirms that the uncommitted bytes did reach the peer, so that recovery has something to
  // undo.
  EXPECT_EQ(ReadFile(Served())[80], 2);
  transport->Restart();
  auto s = Open();
  EXPECT_EQ(s->Table_Read(true, 64, 50), Bytes(50, 1));
  EXPECT_EQ(ReadFile(Served(".rhp")), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ReadFile(Served()), [] {
    Bytes b(64, 0);
    b.resize(114, 1);
    return b;
  }());
}

// The limit is 131'072 bytes: one byte less is kept, the limit itself is emptied. The helper count
// is zero, so the filler is never parsed as records.
TEST_F(RISRTest, OversizedRollbackFileIsEmptiedAtOpen) {
  for (int64_t size : {131'071, 131'072}) {
    transport->Restart();
    { Open(); }
    transport->Restart();
    WriteFile(Served(".rol"), Bytes(static_cast<size_t>(size), 9));
    WriteFile(Served(".rhp"), {0x80, 0, 0, 0, 0, 0, 0, 0});
    { Open(); }
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(Served(".rol"))), size < 131'072 ? size : 0);
  }
}

// The overwrite stays buffered until Commit(), so the tampered command is met inside that call.
// Once it fails, the storage refuses further work even though the peer answers normally again;
// only a new open, which runs recovery, gets the table back.
TEST_F(RISRTest, AFailedFlushOnThePeerMakesTheStorageNotOperableForGood) {
  for (uint8_t command : {10, 11, 6}) {  // data flush, rollback flush, helper write
    SCOPED_TRACE(int(command));
    transport->tamper = nullptr;
    transport->Restart();
    auto s = Open();
    s->Table_WriteToTheEnd(Bytes(10, 1));
    s->Commit();
    s->Table_WriteByOffset(64, Bytes(4, 2));
    transport->tamper = [command](ByteSpan r) -> std::optional<NBytes> {
      // The second byte of a request is its command, and 0xFF is the peer's failure answer.
      if (r.size() > 1 && r[1] == command) return NBytes(Bytes{0xFF});
      return std::nullopt;
    };
    EXPECT_THROW(s->Commit(), std::runtime_error);
    EXPECT_FALSE(s->IsOperable());
    transport->tamper = nullptr;
    try {
      s->Commit();
      ADD_FAILURE();
    } catch (const QuarnelException& e) {
      EXPECT_EQ(e.kind(), eQuarnelExceptions::DB_IS_NOT_OPERABLE);
    }
    s.reset();
    transport->Restart();
    // The table grows over the rounds, but 64 to 73 holds the first round's 1s, and each round's
    // overwrite of 64 to 67 has to be undone.
    EXPECT_EQ(Open()->Table_Read(true, 64, 10), Bytes(10, 1));
  }
}

TEST_F(RISRTest, MalformedRepliesRaiseCleanErrorsAndTheTableGoesOn) {
  auto s = Open();
  s->Table_WriteToTheEnd(Bytes(10, 1));
  s->Commit();
  const NBytes replies[] = {std::nullopt,   Bytes{},       Bytes{1},
                            Bytes{1, 2, 3}, Bytes(200, 1), Bytes{7}};
  for (const auto& reply : replies) {
    transport->tamper = [&](ByteSpan r) -> std::optional<NBytes> {
      // The outer optional says whether to replace the answer, the inner one is the answer.
      // Returning reply sets the outer one even when reply is null, which stands for no answer at
      // all; std::nullopt below leaves the request to the server.
      if (r[1] == 7) return reply;  // data file reads
      return std::nullopt;
    };
    EXPECT_THROW(s->Table_Read(true, 64, 10), std::runtime_error);
    transport->tamper = nullptr;
    EXPECT_EQ(s->Table_Read(true, 64, 10), Bytes(10, 1));
  }
  // A write reply that reports a file shorter than what was written.
  transport->tamper = [](ByteSpan r) -> std::optional<NBytes> {
    if (r[1] == 4) return NBytes(Bytes{1, 5, 0, 0, 0, 0, 0, 0, 0});
    return std::nullopt;
  };
  // Two million bytes exceed the append buffer, so the write goes out within this call and meets
  // the false reply; a small append would only be buffered.
  EXPECT_THROW(s->Table_WriteToTheEnd(Bytes(2'000'000, 3)), std::runtime_error);
}

TEST_F(RISRTest, RecreateFilesStartsAFreshTableUnderANewId) {
  auto s = Open(FlushEveryWrite());
  s->Table_WriteToTheEnd(Bytes(30, 1));
  s->Commit();
  s->Table_WriteByOffset(0, Bytes(8, 5));  // flushed, uncommitted
  uint64_t oldId = s->RemoteTableId();
  DateTime before = s->StorageFixTime();
  uint64_t generation = s->StorageFixGeneration();
  s->RecreateFiles();
  EXPECT_EQ(s->RemoteTableId(), oldId + 1);
  EXPECT_EQ(s->Length(), 64);
  EXPECT_EQ(s->Table_Read(false, 0, 100), Bytes(64, 0));
  EXPECT_EQ(ReadFile(Served()), Bytes(64, 0));
  // The clock may read the same twice, so the time only must not go back, while the generation has
  // to grow with each recreation.
  EXPECT_GE(s->StorageFixTime().Ticks(), before.Ticks());
  EXPECT_GT(s->StorageFixGeneration(), generation);
  // A read request built by hand with the old id, which the storage itself no longer uses. The id
  // starts at byte 2 and is small enough here to fit in one byte; the peer must reject it.
  Bytes read{1, 7};
  read.resize(22, 0);
  read[2] = static_cast<uint8_t>(oldId);
  read[18] = 1;
  EXPECT_EQ(*transport->Send(read), Bytes{0xFF});
  s->Table_WriteToTheEnd(Bytes(3, 2));
  s->Commit();
  // 64 + 3: nothing of the 30 bytes committed before the recreation counts any more.
  EXPECT_EQ(s->Length(), 67);
}

TEST_F(RISRTest, ConstructionErrorsComeBeforeAnythingIsSent) {
  TrieSettings ts;
  EXPECT_THROW(RISR("not-a-number", ts, config), std::invalid_argument);
  EXPECT_EQ(transport->Sent(), 0u);
  QuarnelConfiguration noTransport;
  try {
    RISR s("1", ts, noTransport);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Quarnel.Storage.RemoteInstance.RemoteInstanceCommander supplied "
                 "IRemoteInstanceCommunicator is null");
  }
  // A peer that refuses the table: the open fails as the storage's.
  try {
    // The name ends in a number, so it passes the check that stopped the first case, and it is the
    // peer that turns the path down.
    RISR s("/abs/1", ts, config);
    ADD_FAILURE();
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(), eQuarnelExceptions::DB_IS_NOT_OPERABLE);
    EXPECT_EQ(InnerMessage(e),
              "Quarnel.Storage.RemoteInstance.RemoteInstanceCommander.OpenRemoteTable: remote "
              "exception");
  }
}

TEST_F(RISRTest, ServerRestartsBetweenOperationsKeepTheLastCommit) {
  auto s = Open(FlushEveryWrite());
  s->Table_WriteToTheEnd(Bytes(40, 1));
  s->Commit();
  s->Table_WriteByOffset(64, Bytes(40, 2));  // flushed to the peer, not committed
  s->Table_WriteToTheEnd(Bytes(10, 3));
  transport->Restart();  // the peer forgets the registration: the old id answers 0xFF
  EXPECT_THROW(s->Commit(), std::runtime_error);
  s.reset();
  auto again = Open();
  // 64 + 40: the ten appended bytes were never committed, and the 2s already on the peer are
  // replaced by the saved 1s when the table is opened.
  EXPECT_EQ(again->Length(), 104);
  EXPECT_EQ(again->Table_Read(true, 64, 100), Bytes(40, 1));
}

// The same script runs on the remote and on the file storage, and the two backups must match byte
// for byte. Both use table name "7", the same thresholds and a fixed clock, so that neither name
// nor time can cause a difference.
TEST_F(RISRTest, BackupElementsAreThoseOfTheFileStorage) {
  auto makeBackup = [](const fs::path& folder) {
    auto b = std::make_shared<Backup>(folder.string(), nullptr, [] {
      return DateTime(630'822'816'000'000'000, DateTime::Kind::Utc);
    });
    return b;
  };
  auto script = [](IStorage& s) {
    s.Table_WriteToTheEnd(Bytes(30, 1));
    s.Commit();
    s.Table_WriteByOffset(0, Bytes(10, 2));
    s.Table_WriteByOffset(70, Bytes(10, 3));
    s.Commit();
    s.Table_WriteByOffset(64, Bytes(5, 4));
    s.Table_WriteToTheEnd(Bytes(2'000'000, 5));
    s.Rollback();
    s.Table_WriteByOffset(2, Bytes(3, 6));
    s.TransactionalCommit();
    s.TransactionalCommitIsFinished();
    s.Table_WriteByOffset(0, Bytes(4, 7));
    s.RecreateFiles();
    s.Table_WriteToTheEnd(Bytes(9, 8));
    s.Commit();
  };
  config.Backup(makeBackup(dir.Path() / "backupRemote"));
  {
    RISR remote("7", settings, config, FlushEveryWrite());
    script(remote);
  }
  QuarnelConfiguration local;
  local.Backup(makeBackup(dir.Path() / "backupLocal"));
  TrieSettings localSettings;
  fs::create_directories(dir.Path() / "local");
  {
    FSR file((dir.Path() / "local" / "7").string(), localSettings, local, nullptr,
             FlushEveryWrite());
    script(file);
  }
  // Both backups are closed before their files are read, and the storages that write to them are
  // already gone by then.
  config.Backup()->Dispose();
  local.Backup()->Dispose();
  auto only = [](const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    // Directory order is unspecified, so taking the first entry is only meaningful when there is
    // exactly one.
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? Bytes{} : ReadFile(files[0]);
  };
  Bytes remoteElements = only(dir.Path() / "backupRemote");
  // The two-million-byte append was rolled back, yet it is part of the backup; the check also
  // rules out a match between two nearly empty files.
  EXPECT_GT(remoteElements.size(), 2'000'000u);
  EXPECT_EQ(remoteElements, only(dir.Path() / "backupLocal"));
}

// Without an override the configuration's kind decides; with one, the table's own alternative
// does. Each case sets the other source to DISK, so picking the wrong one would not leave the
// table on the peer.
TEST_F(RISRTest, StorageLayerBuildsTheRemoteStorageForTheRemoteKind) {
  using Kind = QuarnelConfiguration::eStorage;
  struct Case {
    bool overridden;
    Kind alternative, configured;
    const char* table;
  } cases[] = {{false, Kind::DISK, Kind::RemoteInstance, "3"},
               {true, Kind::RemoteInstance, Kind::DISK, "4"}};
  for (const auto& c : cases) {
    TrieSettings ts;
    ts.StorageWasOverriden = c.overridden;
    ts.AlternativeTableStorageType = c.alternative;
    config.Storage = c.configured;
    StorageLayer layer(c.table, ts, config);
    EXPECT_EQ(layer.Length(), 64);
    layer.Table_WriteToTheEnd(Bytes(300, 1));
    layer.Commit();
    // The pointer {0, 0, 0, 1, 0} is offset 256, so the pointer and integer overloads must reach
    // the same byte.
    layer.Table_WriteByOffset(Bytes{0, 0, 0, 1, 0}, Bytes{9});
    EXPECT_EQ(layer.Table_Read(false, 256, 1), Bytes{9});
    EXPECT_EQ(layer.Table_Read(true, int64_t{256}, 1), Bytes{1});
    layer.Commit();
    layer.Table_Dispose();
    EXPECT_EQ(ReadFile(dir.Path() / c.table)[256], 9);
  }
}

}  // namespace
}  // namespace quarnel
