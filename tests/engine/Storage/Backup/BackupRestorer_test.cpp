/*
 * Feeds hand-built backup files to BackupRestorer and compares the table files it produces, then
 * does the same with backups written by a live FSR. A backup is a sequence of elements, each with
 * a length, a file number, a type and, for data, a position and bytes; restoring replays them in
 * file name order. The tests separate a torn tail, which is dropped, from a malformed element,
 * which stops the restore. Progress handlers see the percentages and one finished report, which
 * must come only once the restored files are durable.
 */
#include "Storage/Backup/BackupRestorer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/Backup/Backup.h"
#include "Storage/Backup/BackupElement.h"
#include "Storage/FSR.h"
#include "support/common/TempDir.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using qvtest::TempDir;
using Report = BackupRestorer::BackupRestorationProcess;

// A missing file reads as empty, so an expected {} below holds for an absent file as well as for
// an empty one.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// In these tests types 0, 1 and 2 write to the data, rollback and helper file at a position. Types
// 3, 4 and 5 carry neither position nor data, which is why both have defaults.
Bytes Element(uint64_t file, uint8_t type, int64_t pos = 0, const Bytes& data = {}) {
  return BackupElement::Encode(file, type, pos, data);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What a restore reported, in order.
struct Recorder {
  std::vector<Report> reports;
  // Keeps only the percentage and the finished flag, so that a whole run can be compared with a
  // literal list.
  std::vector<std::pair<int, bool>> Pairs() const {
    std::vector<std::pair<int, bool>> out;
    for (const auto& r : reports) out.emplace_back(r.ReadinessInProcent, r.Finished);
    return out;
  }
};

class BackupRestorerTest : public ::testing::Test {
 protected:
  // Creates the backup folder but not the database folder, which the restore has to make itself.
  void SetUp() override {
    fs::create_directories(backup);
    restorer.DataBaseFolder = db.string();
    restorer.BackupFolder = backup.string();
    restorer.AddOnRestore([this](const Report& r) { seen.reports.push_back(r); });
  }
  void Put(const std::string& name, const Bytes& bytes) { WriteFile(backup / name, bytes); }

  // Has to stay ahead of db and backup, because their initialisers call it and members are
  // initialised in order of declaration.
  qvtest::TempDir dir;
  fs::path db = dir.Path() / "db";
  fs::path backup = dir.Path() / "ibp";
  BackupRestorer restorer;
  Recorder seen;
};

// Its encoded form takes 85 bytes: 4 for the length, 8 for the file number, 1 for the type, 8 for
// the position and 64 of data.
const Bytes kNewTable = Element(7, BackupElement::kDataFile, 0, Bytes(64, 0));

// The expected values fit reports at each 100,000 bytes read and at the end of a file: 100,000 of
// 250,000 is 40 percent, then 80, then 100. A file of another name counts towards the total but is
// not replayed, so the same backup beside 250,000 foreign bytes stops at 50 before the final
// report says 100. An empty folder gives only that final report.
TEST_F(BackupRestorerTest, ReportsProgressByBytesRead) {
  using P = std::vector<std::pair<int, bool>>;
  // One element whose data fills the file to the given size.
  auto filled = [](size_t size) { return Element(7, 0, 64, Bytes(size - 21, 5)); };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files;
    P expected;
  } cases[] = {
      {"empty folder", {}, {{100, true}}},
      {"one file of 250,000 bytes",
       {{"quarnel_ibp_20261220000000.ibp", filled(250'000)}},
       {{0, false}, {40, false}, {80, false}, {100, false}, {100, true}}},
      {"beside a file of another name",
       {{"quarnel_ibp_20261220000000.ibp", filled(250'000)}, {"notes.txt", Bytes(250'000, 1)}},
       {{0, false}, {20, false}, {40, false}, {50, false}, {100, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir d;
    fs::create_directories(d.Path() / "ibp");
    for (const auto& [name, bytes] : c.files) WriteFile(d.Path() / "ibp" / name, bytes);
    BackupRestorer r;
    r.DataBaseFolder = (d.Path() / "db").string();
    r.BackupFolder = (d.Path() / "ibp").string();
    Recorder rec;
    r.AddOnRestore([&](const Report& x) { rec.reports.push_back(x); });
    r.StartRestoration();
    EXPECT_EQ(rec.Pairs(), c.expected);
  }
}

TEST_F(BackupRestorerTest, ReplaysElementsIntoTheTableFiles) {
  const Bytes root1 = Bytes(64, 1);
  // The first data element of a table also brings its rollback and helper files into being, so
  // companion elements ahead of it are skipped. In "all three files", 6 bytes at position 60
  // overwrite the last 4 of 64 and extend the table to 66. The element of unknown type 9 has
  // length 9, the file number and type alone, and can be stepped over by that length.
  struct Case {
    const char* name;
    std::vector<Bytes> files;  // backup files in name order
    Bytes data, rollback, helper;
    bool exists = true;
  } cases[] = {
      {"a new table", {kNewTable}, Bytes(64, 0), {}, {}},
      {"a companion before its data file is skipped",
       {Join({Element(7, 1, 0, Bytes(10, 9)), Element(7, 2, 0, Bytes(8, 0x80)), kNewTable})},
       Bytes(64, 0),
       {},
       {}},
      {"files are replayed in name order", {kNewTable, Element(7, 0, 0, root1)}, root1, {}, {}},
      {"all three files",
       {Join({kNewTable, Element(7, 1, 0, Bytes(3, 4)), Element(7, 2, 0, Bytes(8, 0x80)),
              Element(7, 0, 60, Bytes(6, 2))})},
       Join({Bytes(60, 0), Bytes(6, 2)}),
       Bytes(3, 4),
       Bytes(8, 0x80)},
      {"recreated data and rollback files are emptied",
       {Join({kNewTable, Element(7, 0, 64, Bytes(30, 3)), Element(7, 1, 0, Bytes(5, 4)),
              Element(7, 3), Element(7, 4), Element(7, 0, 0, Bytes(64, 0))})},
       Bytes(64, 0),
       {},
       {}},
      {"deleted table files stay",
       {Join({kNewTable, Element(7, 5), Element(7, 0, 0, root1)})},
       root1,
       {},
       {}},
      {"an unknown type is skipped",
       {Join({kNewTable, Bytes{0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 7, 9}})},
       Bytes(64, 0),
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir d;
    fs::create_directories(d.Path() / "ibp");
    for (size_t i = 0; i < c.files.size(); ++i) {
      // The index becomes the last digit of the day, so name order equals the order in the vector
      // as long as there are at most ten files.
      WriteFile(d.Path() / "ibp" / ("quarnel_ibp_2026122" + std::to_string(i) + "000000.ibp"),
                c.files[i]);
    }
    BackupRestorer r;
    r.DataBaseFolder = (d.Path() / "db").string();
    r.BackupFolder = (d.Path() / "ibp").string();
    r.StartRestoration();
    EXPECT_EQ(ReadFile(d.Path() / "db" / "7"), c.data);
    EXPECT_EQ(ReadFile(d.Path() / "db" / "7.rol"), c.rollback);
    EXPECT_EQ(ReadFile(d.Path() / "db" / "7.rhp"), c.helper);
  }
}

TEST_F(BackupRestorerTest, SystemFilesGetTheirNames) {
  Put("quarnel_ibp_20261220000000.ibp",
      Join({Element(BackupFileNamesParser::kSchema, 0, 0, Bytes(64, 0)),
            Element(BackupFileNamesParser::kResources, 0, 0, Bytes(64, 0))}));
  restorer.StartRestoration();
  EXPECT_TRUE(fs::exists(db / "_QuarnelSchema"));
  EXPECT_TRUE(fs::exists(db / "_QuarnelResources.rhp"));
  // Two data elements lead to six files: data, rollback and helper for each of the two tables.
  EXPECT_EQ(std::distance(fs::directory_iterator(db), fs::directory_iterator{}), 6);
}

TEST_F(BackupRestorerTest, ATornElementIsDroppedAndNeverJoinedWithTheNextFile) {
  const Bytes second = Element(7, 0, 0, Bytes(64, 2));
  const Bytes third = Element(7, 0, 10, Bytes(4, 3));
  // Cut the second element at every length: its head must not swallow the next file's bytes.
  for (size_t cut = 0; cut < second.size(); ++cut) {
    SCOPED_TRACE(cut);
    Put("quarnel_ibp_20261219000000.ibp",
        Join({kNewTable, Bytes(second.begin(), second.begin() + cut)}));
    Put("quarnel_ibp_20261220000000.ibp", third);
    // A new disk for each cut, so nothing restored in an earlier round can hide a difference. Only
    // the targets live on it; the backup is read from the real folder.
    auto disk = std::make_shared<test::SimulatedDisk>();
    BackupRestorer r(disk);
    r.DataBaseFolder = "/db";
    r.BackupFolder = backup.string();
    r.StartRestoration();
    // The zeros come from the new table and the four 3s from the next file. A single byte of value
    // 2 would mean that part of the torn element had been applied.
    Bytes expected(64, 0);
    std::fill(expected.begin() + 10, expected.begin() + 14, 3);
    EXPECT_EQ(disk->Contents("/db/7"), expected);
  }
}

TEST_F(BackupRestorerTest, MalformedElementsStopTheRestoreWithoutAFinalReport) {
  // Writes the length as four bytes, highest first. It counts what follows the length field, so
  // the smallest complete element, a file number and a type, has length 9.
  auto withLength = [](uint32_t l, Bytes rest) {
    Bytes out{static_cast<uint8_t>(l >> 24), static_cast<uint8_t>(l >> 16),
              static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l)};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  // The position begins at byte 13, after length, file number and type. Its sign bit is stored
  // inverted, so position 0 starts with 0x80; 0x7F makes it negative and 0xC0 makes it 2^62.
  Bytes negativePosition = Element(7, 0, 0, Bytes(4, 1));
  negativePosition[13] = 0x7F;  // sign bit cleared: a negative position
  Bytes farPosition = Element(7, 0, 0, Bytes(4, 1));
  farPosition[13] = 0xC0;
  // A helper element has to hold exactly 8 bytes.
  Bytes helperOfNineBytes = Element(7, 2, 0, Bytes(9, 0x80));
  struct Case {
    const char* name;
    Bytes bad;
  } cases[] = {
      {"length below the head", withLength(5, Bytes(5, 1))},
      {"data element without a position",
       withLength(12, Join({Bytes(8, 0), Bytes{0}, Bytes(3, 1)}))},
      {"recreate element with data", withLength(10, Join({Bytes(8, 0), Bytes{3}, Bytes{1}}))},
      {"negative position", negativePosition},
      {"position far beyond any table", farPosition},
      {"helper count of 9 bytes", helperOfNineBytes},
      {"zero length followed by bytes", Join({Bytes(4, 0), Bytes{0, 1}, Bytes(30, 0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir d;
    fs::create_directories(d.Path() / "ibp");
    // The element after the bad one is well formed, so file 8 would appear if the restore skipped
    // the error and went on.
    WriteFile(d.Path() / "ibp" / "quarnel_ibp_20261220000000.ibp",
              Join({kNewTable, c.bad, Element(8, 0, 0, Bytes(64, 0))}));
    BackupRestorer r;
    r.DataBaseFolder = (d.Path() / "db").string();
    r.BackupFolder = (d.Path() / "ibp").string();
    Recorder rec;
    r.AddOnRestore([&](const Report& x) { rec.reports.push_back(x); });
    try {
      r.StartRestoration();
      ADD_FAILURE() << "restored";
    } catch (const std::runtime_error& e) {
      // 85 is the size of kNewTable, so the message has to name the start of the bad element and
      // not the place where reading stopped.
      EXPECT_NE(std::string(e.what()).find("malformed element at byte 85"), std::string::npos)
          << e.what();
    }
    for (const auto& x : rec.reports) EXPECT_FALSE(x.Finished);
    EXPECT_FALSE(fs::exists(d.Path() / "db" / "8"));  // nothing after the bad element
    // Nothing may be left behind outside the two folders, such as a file created under a wrong
    // path.
    for (const auto& e : fs::recursive_directory_iterator(d.Path())) {
      EXPECT_TRUE(e.path().parent_path() == d.Path() / "db" ||
                  e.path().parent_path() == d.Path() / "ibp" || e.path() == d.Path() / "db" ||
                  e.path() == d.Path() / "ibp")
          << e.path();
    }
  }
}

TEST_F(BackupRestorerTest, AZeroFilledTailIsATornTail) {
  // A zero length counts as a torn tail only if zeros run to the end of the file; the malformed
  // case above has a 1 after it. 300,000 zeros are more than one read step, so the check has to
  // continue across several reads.
  Put("quarnel_ibp_20261219000000.ibp", Join({kNewTable, Bytes(300'000, 0)}));
  Put("quarnel_ibp_20261220000000.ibp", Element(7, 0, 0, Bytes(2, 1)));
  restorer.StartRestoration();
  // The second backup file is still replayed after the torn one.
  EXPECT_EQ(ReadFile(db / "7"), Join({Bytes(2, 1), Bytes(62, 0)}));
  EXPECT_TRUE(seen.reports.back().Finished);
}

TEST_F(BackupRestorerTest, HandlersMayLeaveWhileTheRestoreReports) {
  Put("quarnel_ibp_20261220000000.ibp", Element(7, 0, 64, Bytes(250'000, 1)));
  int calls = 0;
  uint64_t token = 0;
  // token is captured by reference because its value is known only after AddOnRestore returns. The
  // handler removes itself and adds another during a report, so the restorer must cope with its
  // handler list changing while it is calling the handlers. Several reports follow, yet this
  // handler may run only once.
  token = restorer.AddOnRestore([&](const Report&) {
    ++calls;
    restorer.RemoveOnRestore(token);  // from inside its own report
    restorer.AddOnRestore([](const Report&) {});
  });
  restorer.StartRestoration();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(seen.reports.back().Finished);
}

TEST_F(BackupRestorerTest, ExistingTargetFilesAreWrittenOverInPlace) {
  fs::create_directories(db);
  WriteFile(db / "7", Bytes(100, 9));
  Put("quarnel_ibp_20261220000000.ibp", Element(7, 0, 0, Bytes(10, 1)));
  restorer.StartRestoration();
  // The element covers the first 10 bytes only; the other 90 stay because existing files are not
  // truncated.
  EXPECT_EQ(ReadFile(db / "7"), Join({Bytes(10, 1), Bytes(90, 9)}));
}

TEST(BackupRestorer, RestoredFilesSurviveAPowerLossRightAfterTheFinalReport) {
  for (uint64_t seed : test::Seeds(3)) {
    test::PrintSeed("BackupRestorer power loss", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    // Drives what PowerLoss does, so a failing run can be repeated from its printed seed.
    std::mt19937_64 rng(seed);
    qvtest::TempDir d;
    fs::create_directories(d.Path() / "ibp");
    Bytes stream;
    for (uint64_t table = 1; table <= 4; ++table) {
      // The last element is filled with the table's own number, so data restored into the wrong
      // table would show.
      stream = Join({stream, Element(table, 0, 0, Bytes(64, 0)),
                     Element(table, 1, 0, Bytes(700, 2)), Element(table, 2, 0, Bytes(8, 0x80)),
                     Element(table, 0, 64, Bytes(1500, uint8_t(table)))});
    }
    WriteFile(d.Path() / "ibp" / "quarnel_ibp_20261220000000.ibp", stream);
    auto disk = std::make_shared<test::SimulatedDisk>();
    BackupRestorer r(disk);
    r.DataBaseFolder = "/db";
    r.BackupFolder = (d.Path() / "ibp").string();
    bool finished = false;
    r.AddOnRestore([&](const Report& x) {
      if (!x.Finished) return;
      finished = true;
      // Strikes inside the handler, before StartRestoration returns. Anything still waiting to be
      // synced at this point could be lost, so syncing after the final report would be too late.
      disk->PowerLoss(rng);  // the moment the caller hears "done"
    });
    r.StartRestoration();
    // Without this, a restore that never reported its end would skip the power loss, and the
    // comparisons below would prove nothing.
    ASSERT_TRUE(finished);
    for (uint64_t table = 1; table <= 4; ++table) {
      std::string name = "/db/" + std::to_string(table);
      EXPECT_EQ(disk->Contents(name), Join({Bytes(64, 0), Bytes(1500, uint8_t(table))})) << name;
      EXPECT_EQ(disk->Contents(name + ".rol"), Bytes(700, 2)) << name;
      EXPECT_EQ(disk->Contents(name + ".rhp"), Bytes(8, 0x80)) << name;
    }
  }
}

TEST(BackupRestorer, AFileStorageBackupRestoresToItsLastCommit) {
  qvtest::TempDir d;
  QuarnelConfiguration config;
  config.Backup(std::make_shared<Backup>(d.File("ibp")));
  TrieSettings settings;
  FSRThresholds flushEveryWrite;
  flushEveryWrite.maxRandomElementsCount = 0;
  Bytes committed;
  {
    fs::create_directories(d.Path() / "live");
    FSR s(d.File("live/12"), settings, config, nullptr, flushEveryWrite);
    s.Table_WriteToTheEnd(Bytes(100, 1));
    s.Commit();
    s.Table_WriteByOffset(0, Bytes(64, 2));
    s.Table_WriteToTheEnd(Bytes(10, 3));
    s.Commit();
    // Taken before the abandoned write, this is the state that the restored table must show.
    committed = s.Table_Read(true, 0, 1000);
    s.Table_WriteByOffset(10, Bytes(20, 4));  // flushed, then abandoned between the phases
    // Only the first phase runs before the storage closes. The backup therefore holds the flushed
    // bytes 10 to 30 as well as the rollback data needed to undo them.
    s.TransactionalCommit();
  }
  config.Backup()->Dispose();
  BackupRestorer r;
  r.DataBaseFolder = d.File("db");
  r.BackupFolder = d.File("ibp");
  r.StartRestoration();
  // Replaying alone leaves the unfinished write in the data file; opening the storage is what puts
  // the old bytes back. 174 is the 64-byte root plus the 100 and 10 bytes appended.
  FSR restored(d.File("db/12"), settings, config);
  EXPECT_EQ(restored.Table_Read(true, 0, 1000), committed);
  EXPECT_EQ(restored.Length(), 174);
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// A file storage with the backup active, its backup restored, both tables compared.
class FileStorageRoundTrip {
 public:
  // The backup has to be in the configuration before the first Open, because storages receive it
  // from there.
  FileStorageRoundTrip() {
    config.Backup(std::make_shared<Backup>(dir.File("ibp")));
    fs::create_directories(dir.Path() / "live");
  }
  std::unique_ptr<FSR> Open(FSRThresholds th = {}) {
    return std::make_unique<FSR>(Live(), settings, config, nullptr, th);
  }
  std::string Live() const { return dir.File("live/12"); }
  // Restores the backup and checks that the restored table equals the live one.
  void RestoreAndCompare() {
    // Ends the writer before the restorer reads its files, so storages have to be closed by the
    // time this runs.
    config.Backup()->Dispose();
    BackupRestorer r;
    r.DataBaseFolder = dir.File("db");
    r.BackupFolder = dir.File("ibp");
    r.StartRestoration();
    // A configuration without a backup, so opening the two tables for comparison writes nothing to
    // the disposed one.
    QuarnelConfiguration quiet;
    FSR live(Live(), settings, quiet);
    FSR restored(dir.File("db/12"), settings, quiet);
    EXPECT_EQ(restored.Length(), live.Length());
    EXPECT_EQ(restored.Table_Read(true, 0, 1 << 20), live.Table_Read(true, 0, 1 << 20));
    // Compares only the sizes of the rollback files, not their contents.
    EXPECT_EQ(ReadFile(dir.File("db/12.rol")).size(), ReadFile(Live() + ".rol").size());
  }

  // Declared first and so destroyed last: the configuration, which holds the backup, is gone
  // before the folder is removed.
  qvtest::TempDir dir;
  QuarnelConfiguration config;
  TrieSettings settings;
};

FSRThresholds FlushEveryWrite() {
  FSRThresholds th;
  th.maxRandomElementsCount = 0;
  return th;
}

TEST(FileStorageBackup, RestoresWhatTheLiveTableHoldsAfterEveryFileChange) {
  struct Case {
    const char* name;
    std::function<void(FileStorageRoundTrip&)> script;
  } cases[] = {
      {"an abandoned first phase undone at the next open, then other overwrites",
       [](FileStorageRoundTrip& t) {
         {
           // The flushed 2s at 100 to 150 are already in the backup when the first phase is
           // abandoned. The next open writes the 1s back, and that repair has to reach the backup
           // too. Otherwise the restored table would keep the 2s, since the later write at 10 to
           // 15 does not touch them.
           auto s = t.Open(FlushEveryWrite());
           s->Table_WriteToTheEnd(Bytes(200, 1));
           s->Commit();
           s->Table_WriteByOffset(100, Bytes(50, 2));
           s->TransactionalCommit();  // closed before the second phase
         }
         auto s = t.Open(FlushEveryWrite());  // writes 100..150 back
         s->Table_WriteByOffset(10, Bytes(5, 3));
         s->Commit();
       }},
      {"files recreated",
       [](FileStorageRoundTrip& t) {
         auto s = t.Open();
         s->Table_WriteToTheEnd(Bytes(500, 1));
         s->Commit();
         // The 500 bytes written before must vanish from the restored table as well, leaving the
         // root and the 5 new bytes.
         s->RecreateFiles();
         s->Table_WriteToTheEnd(Bytes(5, 2));
         s->Commit();
       }},
      {"an oversized rollback file emptied at open",
       [](FileStorageRoundTrip& t) {
         FSRThresholds th = FlushEveryWrite();
         th.MaxRollbackFileSize = 100;
         {
           auto s = t.Open(th);
           s->Table_WriteToTheEnd(Bytes(300, 1));
           s->Commit();
           // Overwriting 200 committed bytes saves at least that many old ones in the rollback
           // file, which takes it past the limit of 100 set above.
           s->Table_WriteByOffset(0, Bytes(200, 2));
           s->Commit();
         }
         // The returned storage is dropped at once, as opening alone has to empty the rollback
         // file.
         t.Open(th);
         EXPECT_EQ(ReadFile(t.Live() + ".rol").size(), 0u);
       }},
      {"another table brought in",
       [](FileStorageRoundTrip& t) {
         {
           // None of the 3,000,000 bytes are in the backup yet, so bringing the table in has to
           // record them under table 12. The inner scope closes the storage before its files are
           // taken over.
           QuarnelConfiguration quiet;  // a table the backup never saw
           FSR other(t.dir.File("live/99"), t.settings, quiet);
           other.Table_WriteToTheEnd(Bytes(3'000'000, 7));
           other.Commit();
         }
         auto s = t.Open();
         s->Table_WriteToTheEnd(Bytes(50, 1));
         s->Commit();
         s->RestoreTableFromTheOtherTable(t.dir.File("live/99"));
         EXPECT_EQ(s->Length(), 3'000'064);
         // An overwrite after the takeover shows that later changes still reach the backup at the
         // right place.
         s->Table_WriteByOffset(0, Bytes(8, 9));
         s->Commit();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileStorageRoundTrip t;
    // The scripts hold their storages in local variables, so these are closed before the
    // comparison disposes the backup.
    c.script(t);
    t.RestoreAndCompare();
  }
}

}  // namespace
}  // namespace quarnel
