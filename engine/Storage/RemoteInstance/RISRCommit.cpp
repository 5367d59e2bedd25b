// RISR: opening, commit, two-phase commit, rollback, recreation and closing
// (the protocol is RollbackCycle's and RollbackRecovery's).
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quarnel/QuarnelException.h"
#include "Storage/Backup/BackupElement.h"
#include "Storage/RemoteInstance/RISR.h"
#include "Storage/RollbackRecovery.h"

namespace quarnel {
namespace {

std::atomic<uint64_t> g_fixGeneration{0};

}  // namespace

void RISR::InitFiles() {
  try {
    RIC->OpenRemoteTable(_fileName);
    _remoteOpen = true;
    // A data file cut short of its root record gets the missing zero bytes.
    int64_t size = RIC->DataFileLength();
    if (size < _trieSettings.ROOT_SIZE) {
      Bytes zeros(static_cast<size_t>(_trieSettings.ROOT_SIZE - size), 0);
      _data->WriteAt(size, zeros);
      BackupElement(BackupElement::kDataFile, size, zeros);
    }
    Recover();
    int64_t length = RIC->DataFileLength();
    DbReaderWriterLock::WriteGuard exclusive(_view);
    _cycle.Reset();
    _seqBuf.Clear(true);
    fsLength = length;
    eofData = length;
    TransactionalCommitIsStarted = false;
    _storageFixTicks = DateTime::UtcNow().Ticks();
    _fixGeneration = ++g_fixGeneration;
    _flushFailed = false;
    _isOperable = true;
  } catch (...) {
    _isOperable = false;
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE,
                                  "RISR INIT FAILED: " + _fileName, std::current_exception());
  }
}

void RISR::Recover() {
  try {
    RollbackRecovery::Run({_data.get(), _rollback.get(), _helper.get()}, DefaultPointerLen,
                          _thresholds.MaxRollbackFileSize, true,
                          [this](uint8_t type, int64_t pos, ByteSpan data) {
                            BackupElement(type, pos, data);
                          });
  } catch (const std::runtime_error& e) {
    // The replay's own complaints about the rollback files, named for this storage.
    if (std::string_view(e.what()).starts_with("ROLLBACK")) {
      throw std::runtime_error(std::string("RISR ") + e.what());
    }
    throw;
  }
  BackupFlush();
}

void RISR::FlushRandomBuffer() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  Guarded([&] { _cycle.FlushRandomBuffer(fsLength); });
}

void RISR::Commit() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  Guarded([&] {
    FlushSequentialBuffer();
    _cycle.FlushRandomBuffer(fsLength);
    _data->Sync();
    BackupFlush();
    _cycle.FinishCycle([&] { eofData = fsLength; });
  });
}

void RISR::TransactionalCommit() {
  {
    std::lock_guard writer(lock_fs);
    EnsureOperable();
    Guarded([&] {
      FlushSequentialBuffer();
      _cycle.FlushRandomBuffer(fsLength);
      _data->Sync();
      TransactionalCommitIsStarted = true;
    });
  }
  BackupFlush();
}

void RISR::TransactionalCommitIsFinished() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  Guarded([&] {
    _cycle.FinishCycle([&] {
      eofData = fsLength;
      TransactionalCommitIsStarted = false;
    });
  });
}

void RISR::Rollback() {
  std::lock_guard writer(lock_fs);
  RollbackLocked();
}

void RISR::RollbackLocked() {
  EnsureOperable();
  try {
    _cycle.RollbackCycleNow(fsLength);
  } catch (...) {
    // The helper keeps its count unless it was reset: the next open repeats the write-back.
    _isOperable = false;
    throw QuarnelException::Throw(eQuarnelExceptions::RESTORE_ROLLBACK_DATA_FAILED, _fileName,
                                  std::current_exception());
  }
}

void RISR::TransactionalRollback() {
  std::lock_guard writer(lock_fs);
  TransactionalCommitIsStarted = false;  // the abandoned bytes are gone even when the rollback fails
  RollbackLocked();
}

void RISR::RecreateFiles() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  // The data file gets its committed bytes back and the helper its 0 first, so that a
  // deletion the peer leaves half done can only uncover the committed table or nothing.
  RollbackLocked();
  _seqBuf.Clear(true);
  try {
    _remoteOpen = false;
    RIC->DeleteRemoteTable();
  } catch (...) {
    _isOperable = false;
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE,
                                  "RISR INIT FAILED: " + _fileName, std::current_exception());
  }
  // The backup learns of the new files once the old ones are gone; the open adds the root.
  BackupElement(BackupElement::kDataFileRecreated, 0, {});
  BackupElement(BackupElement::kRollbackFileRecreated, 0, {});
  InitFiles();
}

void RISR::RestoreTableFromTheOtherTable(const std::string&) {
  throw std::runtime_error("RestoreTableFromTheOtherTable currently not available in RISR mode");
}

void RISR::Table_Dispose() {
  std::lock_guard writer(lock_fs);
  if (_disposed) return;
  _disposed = true;
  {
    DbReaderWriterLock::WriteGuard exclusive(_view);
    _cycle.Reset();
  }
  _seqBuf.Dispose();
  // What no commit flushed is dropped; the peer keeps the files as the last flush left them.
  if (_remoteOpen) {
    _remoteOpen = false;
    RIC->CloseRemoteTable();
  }
}

}  // namespace quarnel
