#include "Storage/Backup/Backup.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <stdexcept>
#include <filesystem>

#include "quarnel/QuarnelException.h"
#include "Storage/Backup/BackupElement.h"
#include "Storage/PosixFile.h"
#include "Storage/RollbackFormat.h"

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

constexpr std::string_view kFilePrefix = "quarnel_ibp_";
constexpr std::string_view kFileSuffix = ".ibp";

// The largest stamp among the backup files already in the folder, 0 for none.
uint64_t NewestStamp(IFileSystem& fs, const std::string& folder) {
  uint64_t newest = 0;
  for (const auto& name : fs.ListFiles(folder)) {
    std::string_view n(name);
    if (n.size() <= kFilePrefix.size() + kFileSuffix.size() || !n.starts_with(kFilePrefix) ||
        !n.ends_with(kFileSuffix)) {
      continue;
    }
    std::string_view digits = n.substr(kFilePrefix.size(), n.size() - kFilePrefix.size() - kFileSuffix.size());
    if (digits.size() > 19) continue;
    uint64_t v = 0;
    bool ok = true;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (ok) newest = std::max(newest, v);
  }
  return newest;
}

// The end of the last whole, well-formed element of a backup file of `size` bytes.
int64_t WholeElementsEnd(IFile& file, int64_t size) {
  constexpr int64_t kWindow = 1 << 20;
  Bytes window;
  int64_t windowAt = 0;
  // The bytes [at, at + n) (n <= 21), read through a window that slides forward.
  auto bytesAt = [&](int64_t at, int64_t n) -> const uint8_t* {
    if (at < windowAt || at + n > windowAt + static_cast<int64_t>(window.size())) {
      window.resize(static_cast<size_t>(std::min(kWindow, size - at)));
      windowAt = at;
      if (file.ReadAt(at, window) != window.size()) throw std::runtime_error("Backup: backup file shrank");
    }
    return window.data() + (at - windowAt);
  };
  int64_t at = 0;
  while (size - at >= BackupElement::kPrefixSize) {
    int64_t l = static_cast<int64_t>(RollbackFormat::ReadUnsigned(bytesAt(at, 4), 4));
    int64_t start = at + BackupElement::kPrefixSize;
    if (l > size - start) break;
    if (l < BackupElement::kHeadSize ||
        !BackupElement::WellFormed(l, bytesAt(start, std::min<int64_t>(l, BackupElement::kHeadWithPositionSize)))) {
      break;
    }
    at = start + l;
  }
  return at;
}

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
  // Backup files replay in name order: a clock that went back must not start an earlier file.
  if (currentBackup == 0) currentBackup = NewestStamp(*fs_, _backupFolderName);
  stamp = std::max(stamp, currentBackup);
  if (fs && stamp == currentBackup) return;
  CloseLocked();
  currentBackup = stamp;
  auto path = (std::filesystem::path(_backupFolderName) / BackupFileName(stamp)).string();
  auto opened = fs_->OpenExclusive(path);
  if (opened.created) fs_->SyncDirectory(ParentFolder(path));
  int64_t size = opened.file->Size();
  fsEnd_ = WholeElementsEnd(*opened.file, size);
  fs = std::move(opened.file);
  if (fsEnd_ < size) {
    // A crash cut the last element short; new elements must not follow its stump.
    fs->Truncate(fsEnd_);
    SyncLocked();
  }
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
