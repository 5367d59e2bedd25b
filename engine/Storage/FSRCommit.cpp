// FSR: commit, two-phase commit and rollback (the protocol is RollbackCycle's).
#include <exception>

#include "quarnel/QuarnelException.h"
#include "Storage/FSR.h"

namespace quarnel {

void FSR::FlushRandomBuffer() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  Guarded([&] { _cycle.FlushRandomBuffer(fsLength); });
}

void FSR::Commit() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  Guarded([&] {
    FlushSequentialBuffer();
    _cycle.FlushRandomBuffer(fsLength);
    SyncData();
    BackupFlush();
    _cycle.FinishCycle([&] { eofData = fsLength; });
  });
}

void FSR::TransactionalCommit() {
  {
    std::lock_guard writer(lock_fs);
    EnsureOperable();
    Guarded([&] {
      FlushSequentialBuffer();
      _cycle.FlushRandomBuffer(fsLength);
      SyncData();
      DbReaderWriterLock::WriteGuard publish(_view);
      _fsLengthSeen = fsLength;
      TransactionalCommitIsStarted = true;
    });
  }
  BackupFlush();
}

void FSR::TransactionalCommitIsFinished() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  Guarded([&] {
    _cycle.FinishCycle([&] {
      eofData = fsLength;
      TransactionalCommitIsStarted = false;
    });
  });
}

void FSR::Rollback() {
  std::lock_guard writer(lock_fs);
  RollbackLocked();
}

void FSR::RollbackLocked() {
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

void FSR::TransactionalRollback() {
  std::lock_guard writer(lock_fs);
  {
    // Readers stop seeing the abandoned bytes past the committed end first.
    DbReaderWriterLock::WriteGuard publish(_view);
    TransactionalCommitIsStarted = false;
  }
  RollbackLocked();
}

}  // namespace quarnel
