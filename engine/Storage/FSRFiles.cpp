// FSR: opening the three files, replacing them (recreate, restore) and closing.
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "quarnel/QuarnelException.h"
#include "Storage/Backup/BackupElement.h"
#include "Storage/FSR.h"
#include "Storage/RollbackFormat.h"
#include "Storage/RollbackRecovery.h"

namespace quarnel {
namespace {

std::atomic<uint64_t> g_fixGeneration{0};

// Suffix of the files that RecreateFiles prepares before renaming them into place.
constexpr const char* kFreshSuffix = ".new";
// Size of the data-file elements that describe a table brought in from elsewhere.
constexpr int64_t kMirrorChunk = 1'048'576;

}  // namespace

FSR::OpenFiles FSR::OpenTableFiles(const std::string& path, bool& created) {
  OpenFiles files;
  auto data = _fs->OpenExclusive(path);
  auto rollback = _fs->OpenExclusive(path + RollbackFormat::kRollbackSuffix);
  auto helper = _fs->OpenExclusive(path + RollbackFormat::kHelperSuffix);
  created = data.created || rollback.created || helper.created;
  files.data = std::move(data.file);
  files.rollback = std::move(rollback.file);
  files.helper = std::move(helper.file);
  return files;
}

void FSR::AdoptFiles(OpenFiles files) {
  _files = std::move(files);
  _cycle.SetFiles({_files.data.get(), _files.rollback.get(), _files.helper.get()});
}

void FSR::CloseFiles() {
  DbReaderWriterLock::WriteGuard exclusive(_view);
  CloseFilesLocked();
}

void FSR::CloseFilesLocked() {
  for (auto* f : {&_files.data, &_files.rollback, &_files.helper}) {
    if (*f) (*f)->Close();
    f->reset();
  }
  _cycle.SetFiles({});
  _cycle.Reset();
}

void FSR::InitFiles() {
  try {
    bool created = false;
    OpenFiles files = OpenTableFiles(_fileName, created);
    // A data file cut short of its root record gets the missing zero bytes.
    int64_t size = files.data->Size();
    if (size < _trieSettings.ROOT_SIZE) {
      Bytes zeros(static_cast<size_t>(_trieSettings.ROOT_SIZE - size), 0);
      // Mirrored first: a crash in between repeats the padding at the next open anyway, and
      // the backup must know the data file before any element of its companions.
      BackupElement(BackupElement::kDataFile, size, zeros);
      files.data->WriteAt(size, zeros);
      files.data->Sync();
    }
    if (created) _fs->SyncDirectory(ParentFolder(_fileName));
    RollbackRecovery::Run({files.data.get(), files.rollback.get(), files.helper.get()},
                          DefaultPointerLen, _thresholds.MaxRollbackFileSize, true,
                          [this](uint8_t type, int64_t pos, ByteSpan data) {
                            BackupElement(type, pos, data);
                          });
    BackupFlush();
    int64_t length = files.data->Size();
    {
      DbReaderWriterLock::WriteGuard exclusive(_view);
      AdoptFiles(std::move(files));
      _cycle.Reset();
      _seqBuf.Clear(true);
      fsLength = length;
      _fsLengthSeen = length;
      eofData = length;
      TransactionalCommitIsStarted = false;
      _storageFixTicks = DateTime::UtcNow().Ticks();
      _fixGeneration = ++g_fixGeneration;
      _dataSyncFailed = false;
      _isOperable = true;
    }
  } catch (...) {
    _isOperable = false;
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE,
                                  "FSR INIT FAILED: " + _fileName, std::current_exception());
  }
}

void FSR::RecreateFiles() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  RecreateLocked();
}

void FSR::RecreateLocked() {
  // 1. The data file gets its committed bytes back and the helper its 0, both durable,
  //    so whichever files a crash leaves in place describe a committed table.
  RollbackLocked();
  _seqBuf.Clear(true);
  try {
    // 2. Fresh files beside the old ones, durable before they replace them.
    const std::string fresh = _fileName + kFreshSuffix;
    const std::string names[3] = {fresh, fresh + RollbackFormat::kRollbackSuffix,
                                  fresh + RollbackFormat::kHelperSuffix};
    for (const auto& n : names) _fs->Remove(n);
    bool created = false;
    OpenFiles files = OpenTableFiles(fresh, created);
    files.data->WriteAt(0, Bytes(_trieSettings.ROOT_SIZE, 0));
    files.data->Sync();
    // 3. Rename into place; the data file last, as the switch.
    _fs->Rename(names[1], _fileName + RollbackFormat::kRollbackSuffix);
    _fs->Rename(names[2], _fileName + RollbackFormat::kHelperSuffix);
    _fs->Rename(names[0], _fileName);
    _fs->SyncDirectory(ParentFolder(_fileName));
    // After the switch: a crash before these leaves the backup behind with only dead bytes
    // of the old table under the new one's writes, never the other way round.
    BackupElement(BackupElement::kDataFileRecreated, 0, {});
    BackupElement(BackupElement::kRollbackFileRecreated, 0, {});
    BackupElement(BackupElement::kDataFile, 0, Bytes(_trieSettings.ROOT_SIZE, 0));
    BackupFlush();
    DbReaderWriterLock::WriteGuard exclusive(_view);
    CloseFilesLocked();
    AdoptFiles(std::move(files));
    fsLength = _trieSettings.ROOT_SIZE;
    _fsLengthSeen = fsLength;
    eofData = fsLength;
    TransactionalCommitIsStarted = false;
    _storageFixTicks = DateTime::UtcNow().Ticks();
    _fixGeneration = ++g_fixGeneration;
  } catch (...) {
    _isOperable = false;
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE,
                                  "FSR INIT FAILED: " + _fileName, std::current_exception());
  }
}

void FSR::RestoreTableFromTheOtherTable(const std::string& newTableFullPath) {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  if (!_fs->Exists(newTableFullPath)) {
    RecreateLocked();  // nothing to bring in: the table ends up empty
    return;
  }
  RollbackLocked();
  _seqBuf.Clear(true);
  try {
    // The source finishes or undoes its own interrupted commit first, so its helper is 0
    // and the files may be moved in any order.
    {
      bool created = false;
      OpenFiles source = OpenTableFiles(newTableFullPath, created);
      RollbackRecovery::Run({source.data.get(), source.rollback.get(), source.helper.get()},
                            DefaultPointerLen, _thresholds.MaxRollbackFileSize);
      for (auto* f : {&source.data, &source.rollback, &source.helper}) (*f)->Close();
      if (created) _fs->SyncDirectory(ParentFolder(newTableFullPath));
    }
    CloseFiles();
    _fs->Rename(newTableFullPath + RollbackFormat::kRollbackSuffix,
                _fileName + RollbackFormat::kRollbackSuffix);
    _fs->Rename(newTableFullPath + RollbackFormat::kHelperSuffix,
                _fileName + RollbackFormat::kHelperSuffix);
    _fs->Rename(newTableFullPath, _fileName);
    _fs->SyncDirectory(ParentFolder(_fileName));
    if (ParentFolder(newTableFullPath) != ParentFolder(_fileName)) {
      _fs->SyncDirectory(ParentFolder(newTableFullPath));
    }
    MirrorBroughtInTable();
  } catch (...) {
    _isOperable = false;
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE,
                                  "FSR INIT FAILED: " + _fileName, std::current_exception());
  }
  InitFiles();
}

void FSR::MirrorBroughtInTable() {
  // The backup knows nothing of the files just moved in: describe the whole new table.
  if (!_backup) return;
  BackupElement(BackupElement::kDataFileRecreated, 0, {});
  BackupElement(BackupElement::kRollbackFileRecreated, 0, {});
  bool created = false;
  OpenFiles moved = OpenTableFiles(_fileName, created);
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
  if (created) _fs->SyncDirectory(ParentFolder(_fileName));
  BackupFlush();
}

void FSR::Table_Dispose() {
  std::lock_guard writer(lock_fs);
  if (_disposed) return;
  _disposed = true;
  CloseFiles();
  _seqBuf.Dispose();
}

}  // namespace quarnel
