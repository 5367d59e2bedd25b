#include "Storage/Backup/Backup.h"

#include <cstdio>
#include <stdexcept>
#include <filesystem>

#include "Exceptions/QuarnelException.h"
#include "Storage/Backup/BackupElement.h"
#include "Storage/PosixFile.h"

namespace quarnel {
namespace {

constexpr int64_t kTicksPerMinute = 60 * DateTime::TicksPerSecond;
constexpr int64_t kTicksPerDay = 1440 * kTicksPerMinute;

// Days since 0001-01-01 -> (year, month, day), proleptic Gregorian.
void CivilFromDays(int64_t daysSince0001, int64_t& y, unsigned& m, unsigned& d) {
  int64_t z = daysSince0001 - 719162 + 719468;  // shift to days since 0000-03-01
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// 1980-01-01 00:00:00 in ticks.
constexpr int64_t kIntervalOrigin = 722'814 * kTicksPerDay;

}  // namespace

Backup::Backup() : fs_(PosixFileSystem::Default()), clock_(&DateTime::UtcNow) {}

Backup::Backup(const std::string& backupFolderName, std::shared_ptr<IFileSystem> fs, Clock clock)
    : fs_(fs ? std::move(fs) : PosixFileSystem::Default()),
      clock_(clock ? std::move(clock) : Clock(&DateTime::UtcNow)) {
  _backupFolderName = backupFolderName;
  InitBackupFolder();
}

Backup::~Backup() {
  try {
    Dispose();
  } catch (...) {
  }
}

void Backup::BackupFolderName(const std::string& folder) {
  _backupFolderName = folder;
  InitBackupFolder();
}

void Backup::IncrementalBackupFileIntervalMin(uint32_t minutes) {
  _IncrementalBackupFileIntervalMin = minutes < 5 ? 5 : minutes;
}

void Backup::InitBackupFolder() {
  try {
    fs_->CreateDirectories(_backupFolderName);
    IsActive = true;
  } catch (...) {
    IsActive = false;
    throw QuarnelException::Throw(eQuarnelExceptions::BACKUP_FOLDER_CREATE_FAILED,
                                  std::current_exception());
  }
}

uint64_t Backup::IntervalStamp(DateTime utc, uint32_t intervalMin) {
  int64_t interval = intervalMin < 5 ? 5 : intervalMin;
  auto floorDiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  int64_t minutes = floorDiv(utc.Ticks() - kIntervalOrigin, kTicksPerMinute);
  int64_t start = kIntervalOrigin + floorDiv(minutes, interval) * interval * kTicksPerMinute;
  if (start < 0) start = 0;
  int64_t y;
  unsigned mo, d;
  CivilFromDays(start / kTicksPerDay, y, mo, d);
  int64_t secondsOfDay = (start % kTicksPerDay) / DateTime::TicksPerSecond;
  return static_cast<uint64_t>(y) * 10'000'000'000ull + mo * 100'000'000ull + d * 1'000'000ull +
         static_cast<uint64_t>(secondsOfDay / 3600) * 10'000ull +
         static_cast<uint64_t>(secondsOfDay / 60 % 60) * 100ull +
         static_cast<uint64_t>(secondsOfDay % 60);
}

std::string Backup::BackupFileName(uint64_t stamp) {
  return "quarnel_ibp_" + std::to_string(stamp) + ".ibp";
}

void Backup::GetFileStream() {
  uint64_t stamp = IntervalStamp(clock_(), _IncrementalBackupFileIntervalMin);
  if (fs && stamp == currentBackup) return;
  CloseLocked();
  currentBackup = stamp;
  auto path = (std::filesystem::path(_backupFolderName) / BackupFileName(stamp)).string();
  auto opened = fs_->OpenExclusive(path);
  if (opened.created) fs_->SyncDirectory(ParentFolder(path));
  fsEnd_ = opened.file->Size();
  fs = std::move(opened.file);
}

void Backup::SyncLocked() {
  if (failed_) throw std::runtime_error("Backup: an earlier sync of the backup file failed");
  try {
    fs->Sync();
  } catch (...) {
    failed_ = true;  // what reached the device is unknown: never retried
    throw;
  }
}

void Backup::CloseLocked() {
  if (!fs) return;
  try {
    SyncLocked();
  } catch (...) {
    fs->Close();
    fs.reset();
    throw;
  }
  fs->Close();
  fs.reset();
}

void Backup::WriteBackupElement(uint64_t fileNumber, uint8_t type, int64_t pos, ByteSpan data) {
  Bytes element = BackupElement::Encode(fileNumber, type, pos, data);
  std::lock_guard guard(lock_ibp_fs);
  if (failed_) throw std::runtime_error("Backup: an earlier sync of the backup file failed");
  GetFileStream();
  wasWritten = true;
  fs->WriteAt(fsEnd_, element);
  fsEnd_ += static_cast<int64_t>(element.size());
}

void Backup::Flush() {
  if (!wasWritten) return;
  std::lock_guard guard(lock_ibp_fs);
  if (fs) SyncLocked();
  wasWritten = false;
}

void Backup::Dispose() {
  std::lock_guard guard(lock_ibp_fs);
  currentBackup = 0;
  if (failed_) {
    if (fs) fs->Close();
    fs.reset();
    return;
  }
  CloseLocked();
}

}  // namespace quarnel
