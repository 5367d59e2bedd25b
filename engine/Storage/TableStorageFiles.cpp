// TableStorage: opening, commit, two-phase commit, rollback and closing (the
// protocol is RollbackCycle's and RollbackRecovery's).
#include <cassert>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Storage/Backup/BackupElement.h"
#include "Storage/RollbackRecovery.h"
#include "Storage/TableStorage.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {
namespace {

// One counter for every storage of the process, so that generations only grow.
std::atomic<uint64_t> g_fixGeneration{0};

}  // namespace

// --- Opening and replacing the files

void TableStorage::OpenAtConstruction() {
  std::lock_guard writer(writerLock_);
  InitFiles();
}

void TableStorage::CheckPointerLength() const {
  if (pointerLength_ < 1 || pointerLength_ > 8) {
    throw std::invalid_argument("POINTER_LENGTH must be 1 to 8");
  }
}

void TableStorage::InitFiles() {
  assert(WriterHeld());
  try {
    CheckPointerLength();
    FileSet files = OpenFiles();
    PadRootRecord(files);
    if (files.created) KeepCreatedFiles();
    Recover(files, true);
    BackupFlush();
    int64_t length = files.data->Size();
    AdoptFiles(std::move(files), length);
    fileFailed_ = false;
    isOperable_ = true;
  } catch (...) {
    InitFailed();
  }
}

void TableStorage::PadRootRecord(const FileSet& files) {
  // A data file cut short of its root record gets the missing zero bytes.
  int64_t size = files.data->Size();
  if (size >= trieSettings_.ROOT_SIZE) return;
  Bytes zeros(static_cast<size_t>(trieSettings_.ROOT_SIZE - size), 0);
  // Mirrored first: a crash in between repeats the padding at the next open anyway, and
  // the backup must know the data file before any element of its companions.
  BackupElement(BackupElement::kDataFile, size, zeros);
  files.data->WriteAt(size, zeros);
  if (policy_.durable) files.data->Sync();
}

void TableStorage::Recover(const FileSet& files, bool mirror) {
  RollbackRecovery::Mirror mirrorTo;
  if (mirror && backup_) {
    mirrorTo = [this](uint8_t type, int64_t pos, ByteSpan data) { BackupElement(type, pos, data); };
  }
  try {
    RollbackRecovery::Run(
        {files.data.get(), files.rollback.get(), files.helper.get()}, pointerLength_,
        thresholds_.MaxRollbackFileSize, policy_.durable, mirrorTo,
        trieSettings_.InterruptedCommitAtOpen == TrieSettings::eInterruptedCommit::Finish
            ? RollbackRecovery::Interrupted::Finish
            : RollbackRecovery::Interrupted::Undo);
  } catch (const std::runtime_error& e) {
    // The replay's own complaints about the rollback files, named for this storage.
    if (*policy_.recoveryTexts && std::string_view(e.what()).starts_with("ROLLBACK")) {
      throw std::runtime_error(policy_.recoveryTexts + std::string(e.what()));
    }
    throw;
  }
}

void TableStorage::AdoptFiles(FileSet files, int64_t length) {
  assert(WriterHeld());
  SlottedReaderLock::ExclusiveGuard exclusive(viewLock_);
  // The snapshots of the current state lose its files now: they read its mapping.
  MapHeldState();
  for (auto* f : {&files_.data, &files_.rollback, &files_.helper}) {
    if (*f) (*f)->Close();
  }
  files_ = std::move(files);
  cycle_.SetFiles({files_.data.get(), files_.rollback.get(), files_.helper.get()});
  cycle_.Reset();
  seqBuf_.Clear(true);
  fsLength_ = length;
  fsLengthSeen_ = length;
  eofData_ = length;
  twoPhaseStarted_ = false;
  storageFixTicks_ = DateTime::UtcNow().Ticks();
  fixGeneration_ = ++g_fixGeneration;
  NewChain(length);
}

void TableStorage::NewChain(int64_t length) {
  assert(viewLock_.HeldExclusiveByCaller());
  auto state = std::make_shared<CommittedState>();
  state->generation = ++generation_;
  state->length = length;
  state->fileSet = fixGeneration_.load();
  state->node = std::make_shared<KeptNode>(keptBytes_);
  ReplaceCurrent(std::move(state));
}

const FileMapping* TableStorage::MapState(const CommittedState& state) const {
  std::lock_guard once(state.mapLock);
  switch (state.mapState.load(std::memory_order_acquire)) {
    case CommittedState::kMapped:
      return state.mapping.get();
    case CommittedState::kUnmappable:
      return nullptr;
    default:
      break;
  }
  std::shared_ptr<const FileMapping> mapping;
  // Only the files the state belongs to hold its bytes.
  if (policy_.committedReads == TableStoragePolicy::CommittedReads::ViewLockOnly &&
      state.fileSet == fixGeneration_.load() && files_.data) {
    mapping = files_.data->MapForReading(state.length);
    if (mapping && static_cast<int64_t>(mapping->Contents().size()) < state.length) {
      mapping = nullptr;
    }
  }
  state.mapping = std::move(mapping);
  state.mapState.store(state.mapping ? CommittedState::kMapped : CommittedState::kUnmappable,
                       std::memory_order_release);
  return state.mapping.get();
}

void TableStorage::MapHeldState() const {
  // The writer alone replaces current_; a snapshot taken meanwhile is seen by the check
  // under the view lock exclusive.
  if (current_ && current_.use_count() > 1 &&
      current_->mapState.load(std::memory_order_acquire) == CommittedState::kNotMapped) {
    MapState(*current_);
  }
}

bool TableStorage::OlderReadersLive() const {
  // Besides the storage's own reference: snapshots of the current state, or the link from
  // the state before it, which only a reader of an older generation keeps alive.
  return current_ && (current_.use_count() > 1 || current_->node.use_count() > 1);
}

void TableStorage::FinishCommit(bool endTwoPhase) {
  assert(WriterHeld());
  std::map<int64_t, Bytes> kept;
  bool captured = false;
  auto capture = [&] {
    kept = cycle_.ReadSavedSpans();
    captured = true;
  };
  cycle_.FinishCycle(
      [&] {
        // Before the commit point, so a failed read fails the commit.
        if (OlderReadersLive()) capture();
        MapHeldState();
      },
      [&] {
        MapHeldState();  // a snapshot taken in between
        KeptNode& node = *current_->node;
        if (!captured && OlderReadersLive()) {
          // A snapshot was taken in between: read the spans now (readers wait).
          try {
            capture();
          } catch (...) {
            node.lost = true;
          }
        }
        if (captured) {
          for (const auto& [offset, bytes] : kept)
            node.keptSize += static_cast<int64_t>(bytes.size());
          node.kept = std::move(kept);
          keptBytes_->fetch_add(node.keptSize);
        }
        auto state = std::make_shared<CommittedState>();
        state->generation = ++generation_;
        state->length = fsLength_;
        state->fileSet = fixGeneration_.load();
        if (current_->length == fsLength_ &&
            current_->mapState.load(std::memory_order_acquire) == CommittedState::kMapped) {
          // Nothing appended: the same bytes of the file, the same mapping.
          state->mapping = current_->mapping;
          state->mapState.store(CommittedState::kMapped, std::memory_order_relaxed);
        }
        state->node = std::make_shared<KeptNode>(keptBytes_);
        node.next = state->node;
        ReplaceCurrent(std::move(state));
        eofData_ = fsLength_;
        if (endTwoPhase) twoPhaseStarted_ = false;
      });
}

void TableStorage::CloseFiles() {
  assert(WriterHeld());
  SlottedReaderLock::ExclusiveGuard exclusive(viewLock_);
  ReplaceCurrent(nullptr);
  for (auto* f : {&files_.data, &files_.rollback, &files_.helper}) {
    if (*f) (*f)->Close();
    f->reset();
  }
  cycle_.SetFiles({});
  cycle_.Reset();
}

void TableStorage::DropAppends() {
  assert(WriterHeld());
  seqBuf_.Clear(true);
}

void TableStorage::RecreateFiles() {
  std::lock_guard writer(writerLock_);
  EnsureOperable();
  RecreateLocked();
}

void TableStorage::Table_Dispose() {
  std::lock_guard writer(writerLock_);
  if (disposed_) return;
  disposed_ = true;
  CloseFiles();
  seqBuf_.Dispose();
  CloseTable();
}

void TableStorage::DisposeQuietly() noexcept {
  try {
    Table_Dispose();
  } catch (...) {
  }
}

// --- Commit and rollback

void TableStorage::FlushRandomBuffer() {
  std::lock_guard writer(writerLock_);
  EnsureOperable();
  Guarded([&] { cycle_.FlushRandomBuffer(fsLength_, eofData_.load()); });
}

void TableStorage::WriteAllDurably() {
  FlushSequentialBuffer();
  cycle_.FlushRandomBuffer(fsLength_, eofData_.load());
  SyncData();
}

void TableStorage::Commit() {
  std::lock_guard writer(writerLock_);
  EnsureOperable();
  Guarded([&] {
    WriteAllDurably();
    BackupFlush();
    FinishCommit(false);
  });
}

void TableStorage::PublishTwoPhase(bool started) {
  assert(WriterHeld());
  SlottedReaderLock::ExclusiveGuard publish(viewLock_);
  if (started) fsLengthSeen_ = fsLength_;
  twoPhaseStarted_ = started;
}

void TableStorage::TransactionalCommit() {
  {
    std::lock_guard writer(writerLock_);
    EnsureOperable();
    Guarded([&] {
      WriteAllDurably();
      PublishTwoPhase(true);
    });
  }
  BackupFlush();
}

void TableStorage::TransactionalCommitIsFinished() {
  std::lock_guard writer(writerLock_);
  EnsureOperable();
  Guarded([&] { FinishCommit(true); });
}

void TableStorage::Rollback() {
  std::lock_guard writer(writerLock_);
  RollbackLocked();
}

void TableStorage::RollbackLocked() {
  assert(WriterHeld());
  EnsureOperable();
  try {
    cycle_.RollbackCycleNow(fsLength_);
  } catch (...) {
    // The helper keeps its count unless it was reset: the next open repeats the write-back.
    isOperable_ = false;
    throw QuarnelException::Throw(eQuarnelExceptions::RESTORE_ROLLBACK_DATA_FAILED, fileName_,
                                  std::current_exception());
  }
}

void TableStorage::TransactionalRollback() {
  std::lock_guard writer(writerLock_);
  // Readers stop seeing the abandoned bytes past the committed end first, even when the
  // rollback fails.
  PublishTwoPhase(false);
  RollbackLocked();
}

}  // namespace quarnel
