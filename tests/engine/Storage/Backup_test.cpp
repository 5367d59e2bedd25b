/*
 * Checks incremental backup files down to their bytes: how table names become numbers, how the
 * clock picks a file, and how elements are laid out in it. Most tests pass a Backup a temporary
 * folder, and where needed a clock they can move or a file system whose syncs they count or fail.
 * They write elements, then read the file back raw or split it with Parse. One test lets an FSR
 * write through a configuration that holds an active Backup, so the order of the mirrored elements
 * shows the order of the storage's own writes.
 */
#include "Storage/Backup/Backup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Engine/QuarnelConfiguration.h"
#include "quarnel/QuarnelException.h"
#include "Storage/FSR.h"
#include "Storage/PosixFile.h"
#include "support/common/TempDir.h"

namespace quarnel {
namespace {

using qvtest::TempDir;

// timegm reads the fields as UTC, so the result doesn't depend on the machine's time zone. struct
// tm counts years from 1900 and months from 0, hence the two subtractions.
DateTime Utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return DateTime(DateTime::UnixEpochTicks + static_cast<int64_t>(timegm(&t)) * DateTime::TicksPerSecond,
                  DateTime::Kind::Utc);
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Splits a backup file into (file number, type, position, data) elements.
struct Element {
  uint64_t file;
  uint8_t type;
  Bytes rest;
};
// The 4-byte big-endian length counts what follows it: 8 bytes of file number, 1 type byte and the
// rest. Data therefore starts at 4 + 8 + 1 = 13, and a bare element has length 9 and an empty
// rest. The closing check fails if the lengths don't add up to the file size.
std::vector<Element> Parse(const Bytes& b) {
  std::vector<Element> out;
  size_t at = 0;
  while (at + 4 <= b.size()) {
    uint32_t l = (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
    uint64_t file = 0;
    for (int i = 0; i < 8; ++i) file = (file << 8) | b[at + 4 + i];
    out.push_back({file, b[at + 12], Bytes(b.begin() + at + 13, b.begin() + at + 4 + l)});
    at += 4 + l;
  }
  EXPECT_EQ(at, b.size());
  return out;
}

// The reserved names map to the top of the unsigned range, -2 to -5 as two's complement, while
// plain digits map to their value. UINT64_MAX is still an ordinary number and no reserved name.
TEST(BackupFileNamesParser, MapsNamesToNumbersAndBack) {
  struct Case {
    const char* name;
    uint64_t number;
  } cases[] = {
      {"_QuarnelSchema", 0xFFFFFFFFFFFFFFFEull},
      {"_QuarnelTranJrnl", static_cast<uint64_t>(-3)},
      {"_QuarnelTextIndexer", static_cast<uint64_t>(-4)},
      {"_QuarnelResources", static_cast<uint64_t>(-5)},
      {"10000001", 10000001},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
  };
  BackupFileNamesParser p;
  for (const auto& c : cases) {
    EXPECT_EQ(p.ParseFilename(c.name), c.number) << c.name;
    EXPECT_EQ(p.ParseFilenameBack(c.number), c.name);
  }
  // The fourth name is UINT64_MAX + 1, which must be refused instead of wrapping. "-1" matters
  // because strtoull would accept it and return UINT64_MAX, and "1 " shows that trailing
  // characters count as an error.
  for (const char* bad : {"", "x1", "-1", "18446744073709551616", "1 "}) {
    EXPECT_THROW(p.ParseFilename(bad), std::invalid_argument) << bad;
  }
}

// A stamp is the start of the interval that holds the time, written as year, month, day, hour,
// minute, second in decimal digits. With 5 minutes, 14:07 falls back to 14:05; with 1440 the whole
// day shares midnight.
TEST(Backup, IntervalStampsFollowTheUtcClock) {
  struct Case {
    DateTime at;
    uint32_t interval;
    uint64_t stamp;
  } cases[] = {
      {Utc(2026, 12, 20, 13, 59, 59), 1440, 20261220000000},
      {Utc(2026, 12, 20, 13, 59, 59), 60, 20261220130000},
      {Utc(2026, 12, 20, 14, 0, 0), 60, 20261220140000},
      {Utc(2026, 12, 20, 14, 7, 0), 5, 20261220140500},
      {Utc(1980, 1, 1, 0, 0, 0), 1440, 19800101000000},
      {Utc(2024, 2, 29, 23, 59, 59), 1440, 20240229000000},
      {Utc(2026, 12, 20, 14, 7, 0), 0, 20261220140500},  // below 5 counts as 5
  };
  for (const auto& c : cases) EXPECT_EQ(Backup::IntervalStamp(c.at, c.interval), c.stamp) << c.stamp;
  Backup b;
  b.IncrementalBackupFileIntervalMin(0);
  EXPECT_EQ(b.IncrementalBackupFileIntervalMin(), 5u);
  EXPECT_FALSE(b.IsActive);
}

TEST(Backup, ElementsHaveTheirByteLayout) {
  qvtest::TempDir dir;
  DateTime now = Utc(2026, 12, 20, 10, 0, 0);
  Backup b(dir.File("ibp"), nullptr, [&] { return now; });
  ASSERT_TRUE(b.IsActive);
  b.WriteBackupElement(10000001, 5, 0, {});
  // The position 99 must not reach the file: the expected bytes below hold an encoded 0 in its
  // place.
  b.WriteBackupElement(7, 2, 99, Bytes{0x80, 0, 0, 0, 0, 0, 0, 0x4A});  // type 2: position 0
  b.WriteBackupElement(7, 0, 300, Bytes{1, 2});
  b.Dispose();
  Bytes file = ReadFile(std::filesystem::path(dir.File("ibp")) / "quarnel_ibp_20261220000000.ibp");
  // Length 9 is file number plus type, as type 5 carries neither position nor data. 10000001 is
  // 0x989681.
  Bytes expected = {0, 0, 0, 9, 0, 0, 0, 0, 0, 0x98, 0x96, 0x81, 5};
  Bytes helper = {0, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0, 7, 2, 0x80, 0, 0, 0, 0, 0, 0, 0,
                  0x80, 0, 0, 0, 0, 0, 0, 0x4A};
  // Length 19 is 8 + 1 + 8 + 2. Positions are big-endian with the sign bit flipped, so 300
  // (0x012C) starts with 0x80 and ends in 1, 0x2C.
  Bytes data = {0, 0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0x80, 0, 0, 0, 0, 0, 1, 0x2C, 1, 2};
  expected.insert(expected.end(), helper.begin(), helper.end());
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(file, expected);
  // An unknown type is refused with invalid_argument even after Dispose.
  EXPECT_THROW(b.WriteBackupElement(7, 6, 0, {}), std::invalid_argument);
}

TEST(Backup, NewIntervalClosesTheOldFileAndRestartsContinueIt) {
  qvtest::TempDir dir;
  std::string folder = dir.File("ibp");
  DateTime now = Utc(2026, 12, 20, 13, 59, 59);
  // Captures now by reference, so assigning to now moves the time for a Backup that is already
  // open.
  auto clock = [&] { return now; };
  auto first = std::filesystem::path(folder) / "quarnel_ibp_20261220130000.ibp";
  auto second = std::filesystem::path(folder) / "quarnel_ibp_20261220140000.ibp";
  {
    Backup b(folder, nullptr, clock);
    // Set before the first element, because the interval decides the stamp in the file name that
    // this test looks for.
    b.IncrementalBackupFileIntervalMin(60);
    b.WriteBackupElement(1, 5, 0, {});
    // Open and locked: nobody else gets it.
    EXPECT_THROW(PosixFileSystem::Default()->OpenExclusive(first.string()), std::system_error);
    now = Utc(2026, 12, 20, 14, 0, 0);
    // The first element of the new hour is what closes the 13:00 file; moving the clock alone
    // writes nothing.
    b.WriteBackupElement(2, 5, 0, {});
    EXPECT_NO_THROW(PosixFileSystem::Default()->OpenExclusive(first.string()));  // closed
  }
  {
    Backup b(folder, nullptr, clock);  // a restart within the interval
    b.IncrementalBackupFileIntervalMin(60);
    b.WriteBackupElement(3, 5, 0, {});
  }
  // One bare element of 4 + 8 + 1 bytes: nothing written after 14:00 went into the old file.
  EXPECT_EQ(ReadFile(first).size(), 13u);
  // Both elements being there, in order, shows that the restart appended to the existing file and
  // didn't truncate it.
  auto elements = Parse(ReadFile(second));
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].file, 2u);
  EXPECT_EQ(elements[1].file, 3u);
}

// Counts a sync before deciding its fate, so failed attempts count too. A failure looks like the
// system call's own: -1 with errno set, and the descriptor isn't touched.
class CountingSyncs : public PosixSyscalls {
 public:
  int syncs = 0;
  bool fail = false;
  int FDataSync(int fd) override {
    ++syncs;
    if (fail) {
      errno = EIO;
      return -1;
    }
    return PosixSyscalls::FDataSync(fd);
  }
};

TEST(Backup, FlushSyncsOnlyAfterAWrite) {
  qvtest::TempDir dir;
  auto sys = std::make_shared<CountingSyncs>();
  Backup b(dir.File("ibp"), std::make_shared<PosixFileSystem>(sys));
  b.Flush();
  EXPECT_EQ(sys->syncs, 0);
  b.WriteBackupElement(1, 5, 0, {});
  b.Flush();
  // No element came since the last sync, so this call must not reach the disk again.
  b.Flush();
  EXPECT_EQ(sys->syncs, 1);
}

// After a failed sync the kernel may drop the dirty pages and report success the next time, so a
// retry could hide lost elements. The backup has to stay failed even when the disk works again.
TEST(Backup, FailedSyncRefusesEveryLaterElement) {
  qvtest::TempDir dir;
  auto sys = std::make_shared<CountingSyncs>();
  Backup b(dir.File("ibp"), std::make_shared<PosixFileSystem>(sys));
  b.WriteBackupElement(1, 5, 0, {});
  sys->fail = true;
  EXPECT_THROW(b.Flush(), std::system_error);
  sys->fail = false;
  EXPECT_THROW(b.WriteBackupElement(1, 5, 0, {}), std::runtime_error);
  EXPECT_THROW(b.Flush(), std::runtime_error);
  EXPECT_EQ(sys->syncs, 1);  // never retried
  EXPECT_NO_THROW(b.Dispose());
}

TEST(Backup, FolderThatCannotBeCreatedLeavesTheBackupInactive) {
  qvtest::TempDir dir;
  // A regular file now stands where the parent folder would have to be, so creating "/sub" below
  // it fails.
  std::ofstream(dir.File("plain")) << "x";
  Backup b;
  try {
    b.BackupFolderName(dir.File("plain") + "/sub");
    ADD_FAILURE();
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(), eQuarnelExceptions::BACKUP_FOLDER_CREATE_FAILED);
  }
  EXPECT_FALSE(b.IsActive);
}

// Type 0 is a write to the data file, 1 a rollback record and 2 the helper's count. The first
// Commit has saved no old bytes, so it adds just the append and no count.
TEST(Backup, FileStorageMirrorsEveryWriteInOrder) {
  qvtest::TempDir dir;
  QuarnelConfiguration config;
  config.Backup(std::make_shared<Backup>(dir.File("ibp")));
  TrieSettings settings;
  {
    FSR s(dir.File("12"), settings, config);
    s.Table_WriteToTheEnd(Bytes(10, 1));
    s.Commit();
    s.Table_WriteByOffset(0, Bytes(64, 2));
    s.Commit();
    s.Table_WriteByOffset(64, Bytes(4, 3));
    s.FlushRandomBuffer();
    s.Rollback();
  }
  config.Backup()->Dispose();
  Bytes file;
  for (const auto& e : std::filesystem::directory_iterator(dir.File("ibp"))) file = ReadFile(e.path());
  auto elements = Parse(file);
  std::vector<int> types;
  for (const auto& e : elements) {
    EXPECT_EQ(e.file, 12u);
    types.push_back(e.type);
  }
  // root, append | record, count, root overwrite, count 0 | record, count, overwrite, write-back, count 0
  EXPECT_EQ(types, (std::vector<int>{0, 0, 1, 2, 0, 2, 1, 2, 0, 0, 2}));
  ASSERT_EQ(elements[0].rest.size(), 8u + 64u);  // the new table's zero root at position 0
  EXPECT_EQ(Bytes(elements[0].rest.begin(), elements[0].rest.begin() + 8),
            (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  // A storage opened while the backup is inactive never mirrors.
  QuarnelConfiguration quiet;
  FSR s(dir.File("13"), settings, quiet);
  s.Table_WriteToTheEnd(Bytes(10, 1));
  s.Commit();
}

TEST(QuarnelConfiguration, AlwaysHoldsABackup) {
  QuarnelConfiguration c;
  ASSERT_NE(c.Backup(), nullptr);
  EXPECT_FALSE(c.Backup()->IsActive);
  auto before = c.Backup();
  // Passing null installs a new Backup object, so code that uses the configuration can call it
  // without a null check.
  c.Backup(nullptr);
  ASSERT_NE(c.Backup(), nullptr);
  EXPECT_NE(c.Backup(), before);
  EXPECT_EQ(c.Storage, QuarnelConfiguration::eStorage::DISK);
}

}  // namespace
}  // namespace quarnel
