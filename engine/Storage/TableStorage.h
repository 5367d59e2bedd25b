// The one table storage: a data file made atomic by a rollback file and a
// rollback helper file (layouts in RollbackFormat.h), whatever medium its three
// IFiles are on. FSR (files), MSR (memory buffers) and RISR (files on a remote
// peer) are construction choices of it: each kind supplies its files and how
// they are replaced, and a TableStoragePolicy says how this core treats them.
//
// Durability: Commit makes everything written durable; its commit point is the
// helper's count 0 reaching the device (RollbackCycle.h). Opening replays an
// interrupted commit (RollbackRecovery.h), so after any crash the table is its
// last committed state or, past the commit point, the new one. A failed sync
// leaves the storage not operable for good.
//
// Committed reads: when the data file maps (IFile::MapForReading), each commit's
// state maps exactly its committed length at its first committed read (a state as
// long as the one before takes over that one's mapping), so a commit that no reader
// follows maps and unmaps nothing. A state still held by a snapshot when the next
// commit or a file replacement comes is mapped then, so the snapshot can go on
// reading its commit from the old files. A failed mmap only means ReadAt; a state
// and its mapping live until their last reader drops them. Files that do not map
// (memory, remote) are read with ReadAt. A committed read builds its result from
// the mapping, no zero-filled buffer first, then lays the saved spans over it.
//
// Snapshots (StorageSnapshot): a reader may hold the committed state of one
// commit across any number of later commits. When a commit ends generation g
// while a reader of g or older lives, the committed bytes that the commit
// overwrote in place (its saved spans) are kept in memory tagged with g; a reader
// of g sees, at each offset, the kept bytes of the oldest generation at or after g
// that kept them, else the current cycle's saved spans, else the file. Kept bytes
// are freed with the last reader of their generation (and of every older one).
// Memory: what the writer overwrites in place while the oldest live reader holds
// on, at most once per offset and commit (KeptBytes() counts it). Nothing is
// copied when no older reader lives.
//
// Threads: one writer at a time (writes, writer's-view reads, commits) under
// writerLock_. Committed-view readers hold viewLock_ shared (a slotted lock:
// readers on many threads share no counter) and, when the policy says so, the
// writer lock as well. Everything a committed-view reader looks at besides the
// files (the saved spans, the committed states, fsLengthSeen_, the two-phase
// flag, the file set) changes only under viewLock_ exclusive, which the writer
// takes only while it holds writerLock_, so recreate, restore and dispose wait
// for the reads in flight. Length, IsOperable, StorageFixTime are atomics.
// Operations may block on their files; failures raise QuarnelException or
// std::runtime_error with the texts of the kind's name.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Storage/IFile.h"
#include "Storage/IStorage.h"
#include "Storage/MemoryStorage.h"
#include "Storage/RollbackCycle.h"
#include "Storage/StorageConfiguration.h"
#include "Storage/TrieSettings.h"
#include "Utils/Concurrency/OwnedMutex.h"
#include "Utils/Concurrency/SlottedReaderLock.h"

namespace quarnel {

class Backup;
class StorageSnapshot;

// Buffer limits; tests lower them to force many flushes.
struct FSRThresholds {
  int64_t maxRandomBufferSize = 3'000'000;
  int64_t maxRandomElementsCount = 500;
  int64_t seqBufCapacity = 1'048'576;
  int64_t MaxRollbackFileSize = 131'072;
};

// How the core treats the files of one storage kind.
struct TableStoragePolicy {
  enum class CommittedReads {
    ViewLockOnly,     // never wait for the writer's syncs
    UnderWriterLock,  // the files cannot serve two callers at once
  };
  const char* name;        // "FSR", "MSR", "RISR": the prefix of the storage's texts
  const char* dataNoun;    // how the read errors name the data file
  const char* writeTexts;  // the prefix of the write-by-offset texts
  // Appends wait in a memory buffer that later writes by offset may extend; without
  // it they go straight into the data file and a write by offset lies inside it.
  bool sequentialBuffer = true;
  CommittedReads committedReads = CommittedReads::ViewLockOnly;
  bool durable = true;             // Sync reaches a device
  bool mirrorsToBackup = true;     // the backup, when active at construction, gets every write
  const char* recoveryTexts = "";  // put before the replay's own "ROLLBACK..." texts
};

class TableStorage : public IStorage {
 public:
  TableStorage(const TableStorage&) = delete;
  TableStorage& operator=(const TableStorage&) = delete;
  ~TableStorage() override = default;

  TrieSettings& GetTrieSettings() final { return trieSettings_; }
  StorageConfiguration& GetQuarnelConfiguration() final { return configuration_; }
  const std::string& Table_FileName() const final { return fileName_; }

  void Table_Dispose() final;
  void Commit() final;
  void Rollback() final;
  void TransactionalCommit() final;
  void TransactionalCommitIsFinished() final;
  void TransactionalRollback() final;
  void RecreateFiles() final;

  void Table_WriteByOffset(int64_t offset, ByteSpan data) final;
  void Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) final;
  Bytes Table_WriteToTheEnd(ByteSpan data) final;
  Bytes Table_Read(bool useCache, int64_t offset, int32_t quantity) final;
  Bytes Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) final;

  DateTime StorageFixTime() const final;
  uint64_t StorageFixGeneration() const final { return fixGeneration_.load(); }
  int64_t Length() const final { return eofData_.load(); }

  bool IsOperable() const { return isOperable_.load(); }
  // Saves and writes the buffered overwrites now (otherwise at the thresholds and commits).
  void FlushRandomBuffer();

  // The committed state as of now, held until the snapshot is dropped (StorageSnapshot).
  // DB_IS_NOT_OPERABLE when the storage is not operable or disposed.
  StorageSnapshot TakeSnapshot() final;
  // Bytes kept in memory for the readers of older commits (see the header).
  int64_t KeptBytes() const { return keptBytes_->load(); }

 protected:
  struct FileSet {
    std::unique_ptr<IFile> data, rollback, helper;
    bool created = false;  // a directory entry is new
  };

  TableStorage(const std::string& fileName, TrieSettings& trieSettings,
               StorageConfiguration& configuration, TableStoragePolicy policy,
               FSRThresholds thresholds);

  // --- What each kind supplies.
  // The table's current files, created when missing (may be short of the root record).
  virtual FileSet OpenFiles() = 0;
  // After OpenFiles created something: make the new entries durable.
  virtual void KeepCreatedFiles() {}
  // RecreateFiles under the writer lock, the storage operable.
  virtual void RecreateLocked() = 0;
  // After the files are closed at dispose.
  virtual void CloseTable() {}

  // --- Steps for the kinds, each under the writer lock.
  // Opens (OpenFiles), pads the root record, replays an interrupted commit and adopts the
  // files; any failure: not operable and DB_IS_NOT_OPERABLE "<name> INIT FAILED: <file>".
  void InitFiles();
  void OpenAtConstruction();  // InitFiles under the writer lock, for the kinds' constructors
  // Table_Dispose for the kinds' destructors (which must call it: CloseTable is theirs).
  void DisposeQuietly() noexcept;
  // Writes the saved spans back; RESTORE_ROLLBACK_DATA_FAILED on failure.
  void RollbackLocked();
  // Forgets the appends still in the sequential buffer (the files are being replaced).
  void DropAppends();
  // Takes `files` as the table's files of `length` committed bytes, under the view lock;
  // renews StorageFixTime and StorageFixGeneration.
  void AdoptFiles(FileSet files, int64_t length);
  // Closes and forgets the files, under the view lock.
  void CloseFiles();
  // Replays an interrupted commit of `files`; mirrors its writes when `mirror`.
  void Recover(const FileSet& files, bool mirror);
  // Marks the storage not operable and raises "<name> INIT FAILED: " with the current error.
  [[noreturn]] void InitFailed();
  void BackupElement(uint8_t type, int64_t pos, ByteSpan data);
  void BackupFlush();
  bool Mirrors() const { return backup_ != nullptr; }
  // The table's number in the backup elements (the data file's name as a number).
  void SetFileNumber(uint64_t fileNumber) { fileNumber_ = fileNumber; }
  // Set when a file's Sync (or a write that stands for one) failed: unknown durability.
  std::atomic<bool>& FileFailed() { return fileFailed_; }

  const std::string& FileName() const { return fileName_; }
  TrieSettings& Settings() { return trieSettings_; }
  const FSRThresholds& Thresholds() const { return thresholds_; }
  uint16_t PointerLength() const { return pointerLength_; }
  void EnsureOperable() const;
  bool WriterHeld() const { return writerLock_.HeldByCaller(); }
  OwnedMutex& WriterLock() { return writerLock_; }

 private:
  friend class StorageSnapshot;

  // The bytes of one generation that the commit ending it overwrote in place, kept for
  // its readers, and the link to the next generation (whose readers' bytes are also theirs
  // where this one kept nothing). Set under viewLock_ exclusive while it is current.
  struct KeptNode {
    explicit KeptNode(std::shared_ptr<std::atomic<int64_t>> counter)
        : keptBytes(std::move(counter)) {}
    KeptNode(const KeptNode&) = delete;
    KeptNode& operator=(const KeptNode&) = delete;
    ~KeptNode();  // unlinks a long chain without recursion
    std::map<int64_t, Bytes> kept;
    std::shared_ptr<KeptNode> next;
    bool lost = false;  // its bytes could not be read back: its readers fail
    int64_t keptSize = 0;
    std::shared_ptr<std::atomic<int64_t>> keptBytes;
  };
  // One commit as readers see it; immutable once published, but for its mapping,
  // which is made once, on demand (MappingOf).
  struct CommittedState {
    enum : uint8_t { kNotMapped, kMapped, kUnmappable };
    uint64_t generation = 0;
    int64_t length = 0;
    uint64_t fileSet = 0;  // fixGeneration_ of the files it belongs to
    std::shared_ptr<KeptNode> node;
    // Covers `length` once mapState says kMapped (set under mapLock, then never
    // again); kUnmappable: read with ReadAt.
    mutable std::mutex mapLock;
    mutable std::shared_ptr<const FileMapping> mapping;
    mutable std::atomic<uint8_t> mapState{kNotMapped};
  };

  void CheckPointerLength() const;
  void CheckReadArguments(int64_t offset, int32_t quantity) const;
  // Runs read(state of the snapshot) under the committed view's locks.
  template <typename Read>
  auto CommittedRead(const StorageSnapshot& snapshot, int64_t offset, int32_t quantity,
                     Read&& read);
  void PadRootRecord(const FileSet& files);
  void FlushSequentialBuffer();
  void AppendToTheFile(ByteSpan data);
  void WriteInsideTheFile(int64_t offset, ByteSpan data);
  void WriteIntoTheSequentialBuffer(int64_t offset, ByteSpan data);
  void SyncData();
  // Both buffers into the data file (saving what they overwrite), then the data file synced.
  void WriteAllDurably();
  void PublishTwoPhase(bool started);
  Bytes ReadWritersView(int64_t offset, int32_t quantity);
  Bytes ReadCommittedView(int64_t offset, int32_t quantity);
  // The rest under viewLock_ shared. `state` is current_ or a snapshot's.
  Bytes ReadState(const CommittedState& state, int64_t offset, int32_t quantity);
  ByteSpan ViewState(const CommittedState& state, int64_t offset, int32_t quantity, Bytes& scratch);
  // How many bytes from `offset` the state serves (past its end only for the current
  // state during a two-phase commit: *pastEnd then).
  int64_t Servable(const CommittedState& state, int64_t offset, int32_t quantity,
                   bool* pastEnd) const;
  void OverlayState(const CommittedState& state, int64_t offset, std::span<uint8_t> dst) const;
  bool NeedsOverlay(const CommittedState& state, int64_t offset, int64_t length) const;
  // The state's mapping, made at the first call; none: ReadAt. The caller holds the
  // view lock or the writer lock (the files stay put).
  const FileMapping* MappingOf(const CommittedState& state) const;
  const FileMapping* MapState(const CommittedState& state) const;
  // Maps the current state when a snapshot holds it (it may outlive its files).
  void MapHeldState() const;
  // The commit step after the helper's 0 is durable: a new current state of fsLength_.
  void FinishCommit(bool endTwoPhase);
  // Drops a hold on a committed state under dropMutex_: the last hold on a chain unlinks
  // nodes another reader may have walked, so every drop is ordered after those walks.
  void DropState(std::shared_ptr<const CommittedState>& state) noexcept;
  // Makes `state` current; the old current state is dropped as DropState does.
  void ReplaceCurrent(std::shared_ptr<const CommittedState> state) noexcept;
  // Whether a reader holds the current state or an older one (exact under viewLock_ exclusive).
  bool OlderReadersLive() const;
  // A new current state of fresh files, of `length` bytes, under viewLock_ exclusive.
  void NewChain(int64_t length);
  Bytes ToPointer(int64_t offset) const;
  int64_t PointerToOffset(ByteSpan pointer) const;
  void CheckAddressable(int64_t end) const;
  [[noreturn]] void ShorterThan(const char* what) const;
  // Runs a writer step; a failed sync inside makes the storage not operable.
  void Guarded(const std::function<void()>& step);

  const std::string fileName_;
  TrieSettings& trieSettings_;
  StorageConfiguration& configuration_;
  const TableStoragePolicy policy_;
  const FSRThresholds thresholds_;
  const uint16_t pointerLength_;
  uint64_t fileNumber_ = 0;         // the backup's name of the table, when mirrored
  std::shared_ptr<Backup> backup_;  // set only when mirrored and active at construction

  OwnedMutex writerLock_;
  mutable SlottedReaderLock viewLock_;
  FileSet files_;
  MemoryStorage seqBuf_;
  RollbackCycle cycle_;
  int64_t fsLength_ = 0;          // end of the bytes in the data file (writer's lock)
  int64_t fsLengthSeen_ = 0;      // fsLength_ as of the first commit phase (view lock)
  bool twoPhaseStarted_ = false;  // TransactionalCommitIsStarted (view lock)
  std::atomic<int64_t> eofData_{0};
  std::atomic<bool> isOperable_{true};
  std::atomic<bool> disposed_{false};
  std::atomic<bool> fileFailed_{false};
  std::atomic<int64_t> storageFixTicks_{0};
  std::atomic<uint64_t> fixGeneration_{0};
  std::shared_ptr<const CommittedState> current_;  // none once closed (view lock)
  std::mutex dropMutex_;                           // orders every drop of a committed state
  uint64_t generation_ = 0;                        // of the last published state (writer)
  std::shared_ptr<std::atomic<int64_t>> keptBytes_ = std::make_shared<std::atomic<int64_t>>(0);
};

// A reader's hold on one commit of a table (the trie keeps one per read root): every
// read through it sees the bytes of the commit it was taken at, whatever the writer
// commits meanwhile, until it is dropped (TableStorage.h, "Snapshots"). After the
// table's files were replaced (recreate, restore) a snapshot of mapped files goes on
// reading its own commit; one of unmapped files raises. Reads raise like the
// committed view's. Copyable (copies share the hold); any thread may read through
// it; it must not outlive its storage.
class StorageSnapshot {
 public:
  StorageSnapshot() = default;
  StorageSnapshot(const StorageSnapshot&) = default;
  StorageSnapshot(StorageSnapshot&&) noexcept = default;
  StorageSnapshot& operator=(StorageSnapshot other) noexcept;
  ~StorageSnapshot();
  explicit operator bool() const { return state_ != nullptr; }

  // Counts the storage's commits (and file replacements): larger is newer.
  uint64_t Generation() const { return state_->generation; }
  // The committed end of its commit.
  int64_t Length() const { return state_->length; }
  // Which files it reads: renewed when the table's files are recreated or replaced.
  uint64_t FileSet() const { return state_->fileSet; }
  // `quantity` bytes at `offset` of its commit, fewer where it ends.
  Bytes Read(int64_t offset, int32_t quantity) const;
  // The same bytes as a view: into the mapping when nothing is laid over them, else
  // copied into `scratch`. The view stays readable while this snapshot (or a copy) lives,
  // but the writer may overwrite mapped bytes in place at its next flush: a caller that
  // decodes a view in place compares InPlaceWrites() before and after and reads again
  // with Read when it changed.
  ByteSpan View(int64_t offset, int32_t quantity, Bytes& scratch) const;
  uint64_t InPlaceWrites() const;

 private:
  friend class TableStorage;
  StorageSnapshot(TableStorage* storage, std::shared_ptr<const TableStorage::CommittedState> state)
      : storage_(storage), state_(std::move(state)) {}

  TableStorage* storage_ = nullptr;
  std::shared_ptr<const TableStorage::CommittedState> state_;
};

}  // namespace quarnel
