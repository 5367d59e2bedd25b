// FSR: the table's files on an IFileSystem; opening, replacing them (recreate,
// restore) and describing a brought-in table to the backup.
#include "Storage/FSR.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "Storage/Backup/BackupElement.h"
#include "Storage/Backup/BackupFileNamesParser.h"
#include "Storage/PosixFile.h"
#include "Storage/RollbackFormat.h"

namespace quarnel {
namespace {

constexpr TableStoragePolicy kPolicy{.name = "FSR", .dataNoun = "data file", .writeTexts = "FSR"};

// Suffix of the files that RecreateFiles prepares before renaming them into place.
constexpr const char* kFreshSuffix = ".new";
// Size of the data-file elements that describe a table brought in from elsewhere.
constexpr int64_t kMirrorChunk = 1'048'576;

}  // namespace

FSR::FSR(const std::string& fileName, TrieSettings& trieSettings,
         StorageConfiguration& configuration, std::shared_ptr<IFileSystem> fileSystem,
         FSRThresholds thresholds)
    : TableStorage(fileName, trieSettings, configuration, kPolicy, thresholds),
      fs_(fileSystem ? std::move(fileSystem) : PosixFileSystem::Default()) {
  try {
    SetFileNumber(
        BackupFileNamesParser{}.ParseFilename(std::filesystem::path(fileName).stem().string()));
  } catch (...) {
    InitFailed();
  }
  OpenAtConstruction();
}

FSR::~FSR() { DisposeQuietly(); }

TableStorage::FileSet FSR::OpenTableFiles(const std::string& path) {
  FileSet files;
  auto data = fs_->OpenExclusive(path);
  auto rollback = fs_->OpenExclusive(path + RollbackFormat::kRollbackSuffix);
  auto helper = fs_->OpenExclusive(path + RollbackFormat::kHelperSuffix);
  files.created = data.created || rollback.created || helper.created;
  files.data = std::move(data.file);
  files.rollback = std::move(rollback.file);
  files.helper = std::move(helper.file);
  return files;
}

TableStorage::FileSet FSR::OpenFiles() { return OpenTableFiles(FileName()); }

void FSR::KeepCreatedFiles() { fs_->SyncDirectory(ParentFolder(FileName())); }

void FSR::RecreateLocked() {
  assert(WriterHeld());
  // 1. The data file gets its committed bytes back and the helper its 0, both durable,
  //    so whichever files a crash leaves in place describe a committed table.
  RollbackLocked();
  DropAppends();
  try {
    // 2. Fresh files beside the old ones, durable before they replace them.
    const std::string& name = FileName();
    const std::string fresh = name + kFreshSuffix;
    const std::string names[3] = {fresh, fresh + RollbackFormat::kRollbackSuffix,
                                  fresh + RollbackFormat::kHelperSuffix};
    for (const auto& n : names) fs_->Remove(n);
    FileSet files = OpenTableFiles(fresh);
    const Bytes root(Settings().ROOT_SIZE, 0);
    files.data->WriteAt(0, root);
    files.data->Sync();
    // 3. Rename into place; the data file last, as the switch.
    fs_->Rename(names[1], name + RollbackFormat::kRollbackSuffix);
    fs_->Rename(names[2], name + RollbackFormat::kHelperSuffix);
    fs_->Rename(names[0], name);
    fs_->SyncDirectory(ParentFolder(name));
    // After the switch: a crash before these leaves the backup behind with only dead bytes
    // of the old table under the new one's writes, never the other way round.
    BackupElement(BackupElement::kDataFileRecreated, 0, {});
    BackupElement(BackupElement::kRollbackFileRecreated, 0, {});
    BackupElement(BackupElement::kDataFile, 0, root);
    BackupFlush();
    AdoptFiles(std::move(files), Settings().ROOT_SIZE);
  } catch (...) {
    InitFailed();
  }
}

void FSR::RestoreTableFromTheOtherTable(const std::string& newTableFullPath) {
  std::lock_guard writer(WriterLock());
  EnsureOperable();
  if (!fs_->Exists(newTableFullPath)) {
    RecreateLocked();  // nothing to bring in: the table ends up empty
    return;
  }
  RollbackLocked();
  DropAppends();
  try {
    BringInTheOtherTable(newTableFullPath);
  } catch (...) {
    InitFailed();
  }
  InitFiles();
}

void FSR::BringInTheOtherTable(const std::string& newTableFullPath) {
  // The source finishes or undoes its own interrupted commit first, so its helper is 0
  // and the files may be moved in any order.
  {
    FileSet source = OpenTableFiles(newTableFullPath);
    Recover(source, false);
    for (auto* f : {&source.data, &source.rollback, &source.helper}) (*f)->Close();
    if (source.created) fs_->SyncDirectory(ParentFolder(newTableFullPath));
  }
  CloseFiles();
  const std::string& name = FileName();
  fs_->Rename(newTableFullPath + RollbackFormat::kRollbackSuffix,
              name + RollbackFormat::kRollbackSuffix);
  fs_->Rename(newTableFullPath + RollbackFormat::kHelperSuffix,
              name + RollbackFormat::kHelperSuffix);
  fs_->Rename(newTableFullPath, name);
  fs_->SyncDirectory(ParentFolder(name));
  if (ParentFolder(newTableFullPath) != ParentFolder(name)) {
    fs_->SyncDirectory(ParentFolder(newTableFullPath));
  }
  MirrorBroughtInTable();
}

void FSR::MirrorBroughtInTable() {
  // The backup knows nothing of the files just moved in: describe the whole new table.
  if (!Mirrors()) return;
  BackupElement(BackupElement::kDataFileRecreated, 0, {});
  BackupElement(BackupElement::kRollbackFileRecreated, 0, {});
  FileSet moved = OpenTableFiles(FileName());
  Bytes chunk;
  for (int64_t at = 0, size = moved.data->Size(); at < size;) {
    chunk.resize(static_cast<size_t>(std::min<int64_t>(kMirrorChunk, size - at)));
    if (moved.data->ReadAt(at, chunk) != chunk.size()) {
      throw std::runtime_error("FSR: data file shrank while it was mirrored");
    }
    BackupElement(BackupElement::kDataFile, at, chunk);
    at += static_cast<int64_t>(chunk.size());
  }
  for (auto* f : {&moved.data, &moved.rollback, &moved.helper}) (*f)->Close();
  if (moved.created) fs_->SyncDirectory(ParentFolder(FileName()));
  BackupFlush();
}

}  // namespace quarnel
