// TableStorage: construction, the write buffers and the two read views.
#include "Storage/TableStorage.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "Storage/Backup/Backup.h"
#include "Storage/Backup/BackupElement.h"
#include "Storage/RollbackFormat.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {
namespace {

// The sequential buffer starts at this size and grows in fixed steps of the next constant, so a
// table that appends little holds little memory.
constexpr int64_t kSeqInitialCapacity = 1024;
constexpr int64_t kSeqIncrease = 102'400;

}  // namespace

// Opens no files: OpenFiles is pure virtual and a kind's override cannot be reached until its own
// constructor runs, so the kinds call OpenAtConstruction themselves. cycle_ takes a reference to
// viewLock_, which must therefore stay declared before it.
TableStorage::TableStorage(const std::string& fileName, TrieSettings& trieSettings,
                           StorageConfiguration& configuration, TableStoragePolicy policy,
                           FSRThresholds thresholds)
    : fileName_(fileName),
      trieSettings_(trieSettings),
      configuration_(configuration),
      policy_(policy),
      thresholds_(thresholds),
      pointerLength_(trieSettings.POINTER_LENGTH),
      seqBuf_(kSeqInitialCapacity, kSeqIncrease,
              MemoryStorage::eMemoryExpandStartegy::FIXED_LENGTH_INCREASE),
      cycle_(trieSettings.POINTER_LENGTH, viewLock_) {
  auto backup = configuration.Backup();
  // The backup is chosen once, here. One that becomes active later is not picked up, and with
  // backup_ null both backup calls do nothing.
  if (policy_.mirrorsToBackup && backup && backup->IsActive) backup_ = backup;
  RollbackCycle::Hooks hooks;
  hooks.durable = policy_.durable;
  if (backup_) {
    hooks.element = [this](uint8_t type, int64_t pos, ByteSpan data) {
      BackupElement(type, pos, data);
    };
    hooks.flush = [this] { BackupFlush(); };
  }
  cycle_.SetHooks(std::move(hooks));
}

void TableStorage::BackupElement(uint8_t type, int64_t pos, ByteSpan data) {
  if (backup_) backup_->WriteBackupElement(fileNumber_, type, pos, data);
}

void TableStorage::BackupFlush() {
  if (backup_) backup_->Flush();
}

// Callers that take a lock call this after taking it, so a dispose or a failed sync that happened
// while they waited is noticed before they touch the files.
void TableStorage::EnsureOperable() const {
  if (disposed_ || !isOperable_) {
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, fileName_);
  }
}

// Call it from inside a catch block: current_exception() is null elsewhere, and the raised error
// would lose its cause.
void TableStorage::InitFailed() {
  isOperable_ = false;
  throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE,
                                std::string(policy_.name) + " INIT FAILED: " + fileName_,
                                std::current_exception());
}

// Only a failed sync, the cycle's or the storage's own, switches the storage off. Other errors,
// such as a failed write, reach the caller unchanged and leave it operable.
void TableStorage::Guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    if (cycle_.SyncFailed() || fileFailed_) isOperable_ = false;
    throw;
  }
}

void TableStorage::SyncData() {
  if (!policy_.durable) return;
  try {
    files_.data->Sync();
  } catch (...) {
    // The flag is set before rethrowing because Guarded reads it to tell a failed sync from other
    // errors.
    fileFailed_ = true;
    throw;
  }
}

Bytes TableStorage::ToPointer(int64_t offset) const {
  Bytes out(pointerLength_);
  RollbackFormat::WriteUnsigned(out.data(), pointerLength_, static_cast<uint64_t>(offset));
  return out;
}

// Takes any width from 1 to 8 bytes, not just pointerLength_. Eight bytes can hold more than
// INT64_MAX, so the range is checked before the cast, which would otherwise give a negative
// offset.
int64_t TableStorage::PointerToOffset(ByteSpan pointer) const {
  if (pointer.empty() || pointer.size() > 8) {
    throw std::invalid_argument(std::string(policy_.name) + ": a pointer has 1 to 8 bytes");
  }
  uint64_t v = RollbackFormat::ReadUnsigned(pointer.data(), pointer.size());
  if (v > static_cast<uint64_t>(INT64_MAX)) {
    throw std::invalid_argument(std::string(policy_.name) + ": pointer out of range");
  }
  return static_cast<int64_t>(v);
}

// `end` is exclusive, so equality is allowed: with a pointer length of 2 the limit is 65536, and
// data ending there has its last byte at 65535. A width of 8 is left out because the shift would
// be by 64 bits, which is undefined.
void TableStorage::CheckAddressable(int64_t end) const {
  // An offset that does not fit the pointer width would come back as another offset.
  if (pointerLength_ < 8 && end > (int64_t{1} << (8 * pointerLength_))) {
    throw std::length_error(std::string(policy_.name) +
                            ": the data would exceed what POINTER_LENGTH can address");
  }
}

void TableStorage::ShorterThan(const char* what) const {
  throw std::runtime_error(std::string(policy_.name) + ".Table_Read: " + policy_.dataNoun +
                           " is shorter than " + what);
}

DateTime TableStorage::StorageFixTime() const {
  return DateTime(storageFixTicks_.load(), DateTime::Kind::Utc);
}

// --- Appends and overwrites

void TableStorage::FlushSequentialBuffer() {
  assert(WriterHeld());
  int64_t n = seqBuf_.Eof();
  if (n == 0) return;
  ByteSpan bytes(seqBuf_.RawBuffer().data(), static_cast<size_t>(n));
  // fsLength_ moves and the buffer is cleared only after the write and its mirroring succeed. If
  // either throws, both are unchanged, the pointers already handed out still hold, and a later
  // flush writes the same bytes at the same place.
  files_.data->WriteAt(fsLength_, bytes);
  BackupElement(BackupElement::kDataFile, fsLength_, bytes);
  fsLength_ += n;
  seqBuf_.Clear(false);  // keeps its capacity: the next megabyte fills it without regrowing
}

void TableStorage::AppendToTheFile(ByteSpan data) {
  // Earlier appends must reach the file first, since their offsets come before this block. With
  // fsLength_ 1000 and 200 bytes buffered, the caller was promised offset 1200; the flush moves
  // fsLength_ to 1200 and the block lands there.
  FlushSequentialBuffer();
  files_.data->WriteAt(fsLength_, data);
  BackupElement(BackupElement::kDataFile, fsLength_, data);
  fsLength_ += static_cast<int64_t>(data.size());
}

Bytes TableStorage::Table_WriteToTheEnd(ByteSpan data) {
  std::lock_guard writer(writerLock_);
  EnsureOperable();
  int64_t size = static_cast<int64_t>(data.size());
  // The logical end counts the buffered appends too. An empty append writes nothing and returns a
  // pointer to this end.
  int64_t at = fsLength_ + seqBuf_.Eof();
  if (size == 0) return ToPointer(at);
  CheckAddressable(at + size);
  // A block larger than the whole buffer could never fit in it, so it goes directly to the file,
  // as every append does for kinds without the buffer.
  if (!policy_.sequentialBuffer || size > thresholds_.seqBufCapacity) {
    Guarded([&] { AppendToTheFile(data); });
    return ToPointer(at);
  }
  // A flush happens only when the block does not fit: at the default capacity of 1,048,576, with
  // 1,000,000 bytes waiting, 100,000 more force one. Flushing moves bytes from the buffer's count
  // to fsLength_, so the sum taken again below is the same offset.
  if (seqBuf_.Eof() + size > thresholds_.seqBufCapacity) Guarded([&] { FlushSequentialBuffer(); });
  at = fsLength_ + seqBuf_.Eof();
  seqBuf_.Write_ToTheEnd(data);
  return ToPointer(at);
}

void TableStorage::Table_WriteByOffset(int64_t offset, ByteSpan data) {
  if (data.empty()) {
    // Without a sequential buffer an empty write is simply nothing to do.
    if (!policy_.sequentialBuffer) return;
    throw std::runtime_error(std::string(policy_.writeTexts) +
                             ".WriteByOffset: data == null || data.Length == 0");
  }
  std::lock_guard writer(writerLock_);
  EnsureOperable();
  if (offset < 0)
    throw std::runtime_error(std::string(policy_.writeTexts) + ".WriteByOffset: offset < 0");
  // The start offset alone picks the target, and a write may not cross from the file into the
  // buffer. The lock is held before fsLength_ is read, because a flush moves that border.
  if (offset < fsLength_) {
    WriteInsideTheFile(offset, data);
  } else if (policy_.sequentialBuffer) {
    WriteIntoTheSequentialBuffer(offset, data);
  } else {
    throw std::runtime_error(std::string(policy_.writeTexts) +
                             ".WriteByOffset: offset + data.Length > _fsData.EOF");
  }
}

void TableStorage::WriteInsideTheFile(int64_t offset, ByteSpan data) {
  // Subtracting keeps the test free of overflow for large offsets. With fsLength_ 1000, 20 bytes
  // at 990 are refused because only 10 remain, even if the sequential buffer continues from there.
  if (static_cast<int64_t>(data.size()) > fsLength_ - offset) {
    throw std::runtime_error(
        std::string(policy_.writeTexts) +
        (policy_.sequentialBuffer
             ? ".WriteByOffset: offset < _fsData.Length && offset + data.Length > _fsData.Length"
             : ".WriteByOffset: offset < _fsData.EOF && offset + data.Length > _fsData.EOF"));
  }
  RandomWriteBuffer& buffer = cycle_.Buffer();
  // The overwrite waits in memory and the file is untouched until a flush. Until then only the
  // writer's view shows it. With the default limits a flush comes at 3,000,000 used bytes or at
  // the 501st element.
  buffer.Write(offset, data);
  if (buffer.UsedBytes() >= thresholds_.maxRandomBufferSize ||
      static_cast<int64_t>(buffer.Count()) > thresholds_.maxRandomElementsCount) {
    Guarded([&] { cycle_.FlushRandomBuffer(fsLength_, eofData_.load()); });
  }
}

void TableStorage::WriteIntoTheSequentialBuffer(int64_t offset, ByteSpan data) {
  // Never written to the file: nothing to save.
  int64_t relative = offset - fsLength_;
  // Starting exactly at the end is allowed and extends the buffer like an append; a gap is not.
  // With fsLength_ 1000 and 50 bytes buffered, offset 1050 is accepted and 1051 raises.
  if (relative > seqBuf_.Eof()) {
    throw std::runtime_error(std::string(policy_.writeTexts) +
                             ".WriteByOffset: offset is past the end of the written data");
  }
  CheckAddressable(offset + static_cast<int64_t>(data.size()));
  seqBuf_.Write_ByOffset(relative, data);
}

void TableStorage::Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) {
  Table_WriteByOffset(PointerToOffset(offsetPointer), data);
}

// --- Reads

Bytes TableStorage::Table_Read(bool useCache, int64_t offset, int32_t quantity) {
  CheckReadArguments(offset, quantity);
  // Without the cache flag the caller gets the writer's view, uncommitted writes included, and
  // waits for the writer. With it the caller gets committed bytes. Where both locks are needed,
  // the writer lock is taken before the view lock.
  if (!useCache) {
    std::lock_guard writer(writerLock_);
    EnsureOperable();
    return ReadWritersView(offset, quantity);
  }
  if (policy_.committedReads == TableStoragePolicy::CommittedReads::UnderWriterLock) {
    std::lock_guard writer(writerLock_);
    return ReadCommittedView(offset, quantity);
  }
  return ReadCommittedView(offset, quantity);
}

Bytes TableStorage::Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) {
  return Table_Read(useCache, PointerToOffset(offsetPointer), quantity);
}

Bytes TableStorage::ReadWritersView(int64_t offset, int32_t quantity) {
  assert(WriterHeld());
  int64_t end = fsLength_ + seqBuf_.Eof();
  if (offset > end) {
    throw std::runtime_error(std::string(policy_.name) +
                             ".Table_Read: offset is past the end of the data");
  }
  int64_t n = std::min<int64_t>(quantity, end - offset);
  Bytes result(static_cast<size_t>(n));
  // Splits the read at the end of the file. With fsLength_ 1000, 50 bytes buffered and a read of
  // 100 at 990, n is 60: 10 bytes come from the file and 50 from the buffer's start. For offset
  // 1020 the difference is negative and clamps to 0, so the buffer is read from position 20.
  int64_t fromFile = std::clamp<int64_t>(fsLength_ - offset, 0, n);
  if (fromFile > 0 &&
      files_.data->ReadAt(offset, std::span(result).first(static_cast<size_t>(fromFile))) !=
          static_cast<size_t>(fromFile)) {
    ShorterThan("written");
  }
  if (fromFile < n) {
    int64_t seqFrom = offset + fromFile - fsLength_;
    std::memcpy(result.data() + fromFile, seqBuf_.RawBuffer().data() + seqFrom,
                static_cast<size_t>(n - fromFile));
  }
  // Laid on last, because the pending overwrites are newer than the file bytes read above.
  cycle_.Buffer().OverlayOnto(offset, result);
  return result;
}

Bytes TableStorage::ReadCommittedView(int64_t offset, int32_t quantity) {
  SlottedReaderLock::SharedGuard reader(viewLock_);
  EnsureOperable();
  if (!current_ || !files_.data)
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, fileName_);
  return ReadState(*current_, offset, quantity);
}

int64_t TableStorage::Servable(const CommittedState& state, int64_t offset, int32_t quantity,
                               bool* pastEnd) const {
  *pastEnd = false;
  // A read that starts at or before the committed end stops there; at the end itself it returns no
  // bytes.
  if (offset <= state.length) return std::min<int64_t>(quantity, state.length - offset);
  // Between the two commit phases the current state also serves offsets past its end, up to
  // fsLengthSeen_. With a length of 1000 and fsLengthSeen_ 1200, a read of 200 at 1100 returns 100
  // bytes. An older snapshot raises instead.
  if (&state == current_.get() && twoPhaseStarted_ && offset <= fsLengthSeen_) {
    *pastEnd = true;
    return std::min<int64_t>(quantity, fsLengthSeen_ - offset);
  }
  throw std::runtime_error(std::string(policy_.name) +
                           ".Table_Read: offset is past the committed end");
}

Bytes TableStorage::ReadState(const CommittedState& state, int64_t offset, int32_t quantity) {
  bool pastEnd = false;
  int64_t n = Servable(state, offset, quantity, &pastEnd);
  Bytes result;
  // A mapping covers only the committed length, so a read past that end must use ReadAt.
  const FileMapping* mapping = pastEnd ? nullptr : MappingOf(state);
  if (mapping) {
    const uint8_t* at = mapping->Contents().data() + offset;
    result.assign(at, at + n);
  } else {
    // Without a mapping the bytes can only come from the files now open. If those were replaced
    // since this state was published, they hold another table content, so the read raises rather
    // than mix the two.
    if (state.fileSet != fixGeneration_.load()) {
      throw std::runtime_error(std::string(policy_.name) +
                               ".Table_Read: the table's files were replaced after the "
                               "snapshot was taken");
    }
    result.resize(static_cast<size_t>(n));
    if (n > 0 && files_.data->ReadAt(offset, result) != result.size()) ShorterThan("committed");
  }
  // Past the committed end (second phase pending) everything is new: no saved span applies.
  if (!pastEnd) OverlayState(state, offset, result);
  return result;
}

const FileMapping* TableStorage::MappingOf(const CommittedState& state) const {
  // The acquire load lets a reader that sees kMapped use the mapping without taking mapLock. The
  // first reader of a state falls through to MapState.
  switch (state.mapState.load(std::memory_order_acquire)) {
    case CommittedState::kMapped:
      return state.mapping.get();
    case CommittedState::kUnmappable:
      return nullptr;
    default:
      return MapState(state);
  }
}

ByteSpan TableStorage::ViewState(const CommittedState& state, int64_t offset, int32_t quantity,
                                 Bytes& scratch) {
  bool pastEnd = false;
  int64_t n = Servable(state, offset, quantity, &pastEnd);
  const FileMapping* mapping = pastEnd ? nullptr : MappingOf(state);
  // The view points into the mapping only if no saved or kept byte would change it. Otherwise the
  // bytes are built in `scratch`, and the result is valid only while the caller leaves `scratch`
  // alone.
  if (mapping && !NeedsOverlay(state, offset, n)) {
    return mapping->Contents().subspan(static_cast<size_t>(offset), static_cast<size_t>(n));
  }
  scratch = ReadState(state, offset, quantity);
  return scratch;
}

namespace {

// Lays the kept bytes (disjoint spans by offset) that meet `dst` over it.
void LayOver(const std::map<int64_t, Bytes>& kept, int64_t offset, std::span<uint8_t> dst) {
  int64_t end = offset + static_cast<int64_t>(dst.size());
  // The span before the first one past `offset` may still reach into the range, hence the step
  // back. For spans 100 to 150 and 200 to 210 and a read of 100 bytes at 120, the search finds
  // 200, steps back to 100, and copies 30 bytes to position 0 and 10 bytes to position 80.
  auto it = kept.upper_bound(offset);
  if (it != kept.begin()) --it;
  for (; it != kept.end() && it->first < end; ++it) {
    int64_t from = std::max(offset, it->first);
    int64_t to = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
    if (from >= to) continue;
    std::memcpy(dst.data() + (from - offset), it->second.data() + (from - it->first),
                static_cast<size_t>(to - from));
  }
}

// Uses the same search as LayOver with exclusive ends: a span from 100 to 150 does not meet a read
// at 150.
bool Meets(const std::map<int64_t, Bytes>& kept, int64_t offset, int64_t length) {
  auto it = kept.upper_bound(offset);
  if (it != kept.begin()) --it;
  for (; it != kept.end() && it->first < offset + length; ++it) {
    if (it->first + static_cast<int64_t>(it->second.size()) > offset) return true;
  }
  return false;
}

}  // namespace

void TableStorage::OverlayState(const CommittedState& state, int64_t offset,
                                std::span<uint8_t> dst) const {
  if (dst.empty()) return;
  const KeptNode* currentNode = current_ ? current_->node.get() : nullptr;
  const KeptNode* first = state.node.get();
  if (!first->next) {
    // The newest state of its chain keeps nothing: only the cycle's saved spans apply.
    if (first == currentNode) cycle_.OverlayCommitted(offset, dst);
    return;
  }
  std::vector<const KeptNode*> chain;
  for (const KeptNode* n = first; n; n = n->next.get()) chain.push_back(n);
  // Newest first, the reader's own generation last: the oldest bytes kept win.
  if (chain.back() == currentNode) cycle_.OverlayCommitted(offset, dst);
  // If the commits ending generations 3 and 4 both overwrote a byte, a reader of 3 gets the copy
  // from 4 first and then the one from 3, which is what it saw.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->lost) {
      throw std::runtime_error(std::string(policy_.name) +
                               ".Table_Read: the snapshot's overwritten bytes could not be kept");
    }
    LayOver((*it)->kept, offset, dst);
  }
}

// Must say yes wherever OverlayState would change a byte or raise. A lost node therefore counts as
// a hit, which sends the view through ReadState to raise there. The last node is not searched, as
// it keeps nothing yet.
bool TableStorage::NeedsOverlay(const CommittedState& state, int64_t offset, int64_t length) const {
  if (length <= 0) return false;
  const KeptNode* n = state.node.get();
  for (; n->next; n = n->next.get()) {
    if (n->lost || Meets(n->kept, offset, length)) return true;
  }
  return current_ && n == current_->node.get() && cycle_.SavedWithin(offset, length);
}

// --- Snapshots

StorageSnapshot TableStorage::TakeSnapshot() {
  SlottedReaderLock::SharedGuard reader(viewLock_);
  EnsureOperable();
  if (!current_) throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, fileName_);
  // Copies only the shared pointer, no table bytes. The shared view lock keeps current_ from being
  // replaced during the copy.
  return StorageSnapshot(this, current_);
}

void TableStorage::DropState(std::shared_ptr<const CommittedState>& state) noexcept {
  std::lock_guard<std::mutex> drop(dropMutex_);
  state.reset();
}

void TableStorage::ReplaceCurrent(std::shared_ptr<const CommittedState> state) noexcept {
  // After the swap the parameter holds the old state, so it is released through DropState under
  // the mutex and not by the parameter's own destructor.
  std::swap(current_, state);
  DropState(state);
}

StorageSnapshot& StorageSnapshot::operator=(StorageSnapshot other) noexcept {
  std::swap(storage_, other.storage_);
  std::swap(state_, other.state_);
  return *this;  // `other` drops the old hold
}

// A moved-from snapshot keeps its storage pointer but has no state, so both are tested.
StorageSnapshot::~StorageSnapshot() {
  if (storage_ != nullptr && state_) storage_->DropState(state_);
}

TableStorage::KeptNode::~KeptNode() {
  keptBytes->fetch_sub(keptSize);
  // Only this node holds the next one when its count is 1: nobody else can reach it.
  std::shared_ptr<KeptNode> n = std::move(next);
  while (n && n.use_count() == 1) {
    std::shared_ptr<KeptNode> after = std::move(n->next);
    n.reset();
    n = std::move(after);
  }
}

template <typename Read>
auto TableStorage::CommittedRead(const StorageSnapshot& snapshot, int64_t offset, int32_t quantity,
                                 Read&& read) {
  if (!snapshot.state_) throw std::logic_error("StorageSnapshot: empty");
  CheckReadArguments(offset, quantity);
  // Declared before the view guard, so the locks are released in reverse order. The operable check
  // covers snapshots too: holding one does not allow reads after the storage is disposed or
  // switched off.
  std::unique_lock<OwnedMutex> writer;
  if (policy_.committedReads == TableStoragePolicy::CommittedReads::UnderWriterLock) {
    writer = std::unique_lock(writerLock_);
  }
  SlottedReaderLock::SharedGuard reader(viewLock_);
  EnsureOperable();
  if (!current_) throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, fileName_);
  return read(*snapshot.state_);
}

void TableStorage::CheckReadArguments(int64_t offset, int32_t quantity) const {
  if (offset < 0 || quantity < 0) {
    throw std::invalid_argument(std::string(policy_.name) +
                                ".Table_Read: negative offset or quantity");
  }
}

Bytes StorageSnapshot::Read(int64_t offset, int32_t quantity) const {
  return storage_->CommittedRead(*this, offset, quantity, [&](const auto& state) {
    return storage_->ReadState(state, offset, quantity);
  });
}

ByteSpan StorageSnapshot::View(int64_t offset, int32_t quantity, Bytes& scratch) const {
  return storage_->CommittedRead(*this, offset, quantity, [&](const auto& state) {
    return storage_->ViewState(state, offset, quantity, scratch);
  });
}

// The count covers the whole storage, so it can change for a write outside the viewed range; the
// caller then only reads again needlessly.
uint64_t StorageSnapshot::InPlaceWrites() const { return storage_->cycle_.InPlaceWrites(); }

}  // namespace quarnel
