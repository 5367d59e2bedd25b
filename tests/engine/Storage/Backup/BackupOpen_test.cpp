// What the backup writer does when it opens its file: a torn last element is cut
// off, and the file order never runs against the order the elements were written in.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Storage/Backup/Backup.h"
#include "Storage/Backup/BackupElement.h"
#include "support/common/TempDir.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using qvtest::TempDir;

// Builds a UTC time to the minute. struct tm counts years from 1900 and months from 0, so December
// 2026 becomes 126 and 11. timegm reads the fields as UTC whatever the local time zone is, which
// keeps the file names expected below the same on each machine.
DateTime Utc(int y, int mo, int d, int h, int mi) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  return DateTime(DateTime::UnixEpochTicks + static_cast<int64_t>(timegm(&t)) * DateTime::TicksPerSecond,
                  DateTime::Kind::Utc);
}

// A file that cannot be opened gives empty bytes rather than an error.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(BackupOpen, ATornLastElementIsCutBeforeNewElementsFollow) {
  // Three complete elements that must survive each case byte for byte.
  const Bytes whole = Join({BackupElement::Encode(7, 0, 0, Bytes(64, 0)), BackupElement::Encode(7, 5, 0, {}),
                            BackupElement::Encode(7, 2, 0, Bytes(8, 0x80))});
  // 121 bytes long: a 21-byte head and 100 bytes of data. The tails below cut it after 3, 10 and
  // 120 bytes.
  const Bytes last = BackupElement::Encode(7, 0, 64, Bytes(100, 3));
  const Bytes added = BackupElement::Encode(8, 5, 0, {});
  struct Case {
    const char* name;
    Bytes tail;  // what follows the whole elements on the device
  } cases[] = {
      {"nothing", {}},
      {"a length field cut short", Bytes(last.begin(), last.begin() + 3)},
      {"an element cut inside its head", Bytes(last.begin(), last.begin() + 10)},
      {"an element cut inside its data", Bytes(last.begin(), last.end() - 1)},
      {"zeros the file system allocated", Bytes(600, 0)},
      {"a length below any element", Join({Bytes{0, 0, 0, 3}, Bytes(3, 1)})},
      {"a helper element of the wrong size", BackupElement::Encode(7, 2, 0, Bytes(9, 0x80))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    fs::path file = fs::path(dir.File("ibp")) / "quarnel_ibp_20261220000000.ibp";
    fs::create_directories(file.parent_path());
    WriteFile(file, Join({whole, c.tail}));
    // The clock reads ten hours past the time in the file name, and the writer still has to
    // continue this file instead of starting another.
    Backup b(dir.File("ibp"), nullptr, [] { return Utc(2026, 12, 20, 10, 0); });
    b.WriteBackupElement(8, 5, 0, {});
    b.Dispose();
    // The new element must directly follow the whole ones. Left in place, a torn tail would make a
    // reader take the new bytes for the rest of the broken element.
    EXPECT_EQ(ReadFile(file), Join({whole, added}));
  }
}

TEST(BackupOpen, ABackwardClockNeverStartsAnEarlierFile) {
  qvtest::TempDir dir;
  std::string folder = dir.File("ibp");
  DateTime now = Utc(2026, 12, 20, 14, 0);
  // Captures now by reference, so each later assignment moves the clock of a running writer.
  auto clock = [&] { return now; };
  const auto at13 = fs::path(folder) / "quarnel_ibp_20261220130000.ibp";
  const auto at14 = fs::path(folder) / "quarnel_ibp_20261220140000.ibp";
  const auto at15 = fs::path(folder) / "quarnel_ibp_20261220150000.ibp";
  {
    Backup b(folder, nullptr, clock);
    // With 60-minute files, 14:00 belongs to the file stamped 140000 and 13:30 would belong to
    // 130000, which must never appear.
    b.IncrementalBackupFileIntervalMin(60);
    b.WriteBackupElement(1, 5, 0, {});
    now = Utc(2026, 12, 20, 13, 30);  // the clock is set back while running
    b.WriteBackupElement(2, 5, 0, {});
  }
  {
    // The new writer has no memory of the first one, so it has to take the newest file from the
    // folder.
    Backup b(folder, nullptr, clock);  // a restart with the clock still behind
    b.IncrementalBackupFileIntervalMin(60);
    b.WriteBackupElement(3, 5, 0, {});
    now = Utc(2026, 12, 20, 15, 0);  // time moves past the newest file again
    b.WriteBackupElement(4, 5, 0, {});
  }
  EXPECT_FALSE(fs::exists(at13));
  // Elements 1, 2 and 3 share one file in the order they were written, though the clock stood at
  // 13:30 for the last two. Since files are replayed in name order, a 130000 file would have put
  // them before element 1.
  EXPECT_EQ(ReadFile(at14), Join({BackupElement::Encode(1, 5, 0, {}), BackupElement::Encode(2, 5, 0, {}),
                                  BackupElement::Encode(3, 5, 0, {})}));
  EXPECT_EQ(ReadFile(at15), BackupElement::Encode(4, 5, 0, {}));
}

}  // namespace
}  // namespace quarnel
