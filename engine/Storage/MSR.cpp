#include "Storage/MSR.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "quarnel/QuarnelException.h"
#include "Storage/RollbackFormat.h"

namespace quarnel {
namespace {

using Strategy = MemoryStorage::eMemoryExpandStartegy;

// Data and rollback buffers double (their nominal steps of 512,000 and 131,072 bytes
// would copy O(N^2) bytes while a large table is built); the helper holds 8 bytes.
constexpr int64_t kDataInitialCapacity = 16'384;
constexpr int64_t kRollbackInitialCapacity = 16'384;
constexpr int64_t kHelperInitialCapacity = 8;
constexpr int64_t kHelperIncrease = 10;

std::atomic<uint64_t> g_fixGeneration{0};

int64_t PointerToOffset(ByteSpan pointer) {
  if (pointer.empty() || pointer.size() > 8) {
    throw std::invalid_argument("MSR: a pointer has 1 to 8 bytes");
  }
  uint64_t v = RollbackFormat::ReadUnsigned(pointer.data(), pointer.size());
  if (v > static_cast<uint64_t>(INT64_MAX)) throw std::invalid_argument("MSR: pointer out of range");
  return static_cast<int64_t>(v);
}

}  // namespace

MSR::MSR(const std::string& fileName, TrieSettings& trieSettings,
         QuarnelConfiguration& configuration, FSRThresholds thresholds)
    : _fileName(fileName),
      _trieSettings(trieSettings),
      _configuration(configuration),
      _thresholds(thresholds),
      DefaultPointerLen(trieSettings.POINTER_LENGTH),
      _cycle(trieSettings.POINTER_LENGTH, _view) {
  RollbackCycle::Hooks hooks;
  hooks.durable = false;
  _cycle.SetHooks(std::move(hooks));
  std::lock_guard writer(lock_fs);
  InitFiles();
}

MSR::~MSR() {
  try {
    Table_Dispose();
  } catch (...) {
  }
}

void MSR::InitFiles() {
  try {
    if (DefaultPointerLen < 1 || DefaultPointerLen > 8) {
      throw std::invalid_argument("POINTER_LENGTH must be 1 to 8");
    }
    auto data = std::make_unique<Buffer>(kDataInitialCapacity, 0, Strategy::MULTIPLY_CAPACITY_BY_2);
    auto rollback =
        std::make_unique<Buffer>(kRollbackInitialCapacity, 0, Strategy::MULTIPLY_CAPACITY_BY_2);
    auto helper = std::make_unique<Buffer>(kHelperInitialCapacity, kHelperIncrease,
                                           Strategy::FIXED_LENGTH_INCREASE);
    data->memory.Write_ToTheEnd(Bytes(_trieSettings.ROOT_SIZE, 0));
    DbReaderWriterLock::WriteGuard exclusive(_view);
    _fsData = std::move(data);
    _fsRollback = std::move(rollback);
    _fsRollbackHelper = std::move(helper);
    _cycle.Reset();
    _cycle.SetFiles({&_fsData->file, &_fsRollback->file, &_fsRollbackHelper->file});
    eofData = DataEnd();
    _dataEndSeen = eofData.load();
    TransactionalCommitIsStarted = false;
    _storageFixTicks = DateTime::UtcNow().Ticks();
    _fixGeneration = ++g_fixGeneration;
    _isOperable = true;
  } catch (...) {
    _isOperable = false;
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE,
                                  "MSR INIT FAILED: " + _fileName, std::current_exception());
  }
}

void MSR::DropBuffersLocked() {
  _cycle.SetFiles({});
  _cycle.Reset();
  _fsData.reset();
  _fsRollback.reset();
  _fsRollbackHelper.reset();
}

void MSR::EnsureOperable() const {
  if (_disposed || !_isOperable) {
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, _fileName);
  }
}

Bytes MSR::ToPointer(int64_t offset) const {
  Bytes out(DefaultPointerLen);
  RollbackFormat::WriteUnsigned(out.data(), DefaultPointerLen, static_cast<uint64_t>(offset));
  return out;
}

void MSR::CheckAddressable(int64_t end) const {
  // An offset that does not fit the pointer width would come back as another offset.
  if (DefaultPointerLen < 8 && end > (int64_t{1} << (8 * DefaultPointerLen))) {
    throw std::length_error("MSR: the data would exceed what POINTER_LENGTH can address");
  }
}

DateTime MSR::StorageFixTime() const { return DateTime(_storageFixTicks.load(), DateTime::Kind::Utc); }

Bytes MSR::Table_WriteToTheEnd(ByteSpan data) {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  int64_t at = DataEnd();
  if (data.empty()) return ToPointer(at);
  CheckAddressable(at + static_cast<int64_t>(data.size()));
  _fsData->memory.Write_ToTheEnd(data);
  return ToPointer(at);
}

void MSR::Table_WriteByOffset(int64_t offset, ByteSpan data) {
  if (data.empty()) return;
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  if (offset < 0) throw std::runtime_error("FSR.WriteByOffset: offset < 0");
  int64_t end = DataEnd();
  if (offset >= end) throw std::runtime_error("FSR.WriteByOffset: offset + data.Length > _fsData.EOF");
  if (static_cast<int64_t>(data.size()) > end - offset) {
    throw std::runtime_error(
        "FSR.WriteByOffset: offset < _fsData.EOF && offset + data.Length > _fsData.EOF");
  }
  _cycle.Buffer().Write(offset, data);
  if (_cycle.Buffer().UsedBytes() >= _thresholds.maxRandomBufferSize ||
      static_cast<int64_t>(_cycle.Buffer().Count()) > _thresholds.maxRandomElementsCount) {
    _cycle.FlushRandomBuffer(end);
  }
}

void MSR::Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) {
  Table_WriteByOffset(PointerToOffset(offsetPointer), data);
}

void MSR::Commit() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  int64_t end = DataEnd();
  _cycle.FlushRandomBuffer(end);
  _cycle.FinishCycle([&] { eofData = DataEnd(); });
}

void MSR::TransactionalCommit() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  int64_t end = DataEnd();
  _cycle.FlushRandomBuffer(end);
  DbReaderWriterLock::WriteGuard publish(_view);
  _dataEndSeen = DataEnd();
  TransactionalCommitIsStarted = true;
}

void MSR::TransactionalCommitIsFinished() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  _cycle.FinishCycle([&] {
    eofData = DataEnd();
    TransactionalCommitIsStarted = false;
  });
}

void MSR::Rollback() {
  std::lock_guard writer(lock_fs);
  RollbackLocked();
}

void MSR::RollbackLocked() {
  EnsureOperable();
  try {
    int64_t end = DataEnd();
    _cycle.RollbackCycleNow(end);
  } catch (...) {
    _isOperable = false;
    throw QuarnelException::Throw(eQuarnelExceptions::RESTORE_ROLLBACK_DATA_FAILED, _fileName,
                                  std::current_exception());
  }
}

void MSR::TransactionalRollback() {
  std::lock_guard writer(lock_fs);
  {
    // Readers stop seeing the abandoned bytes past the committed end first.
    DbReaderWriterLock::WriteGuard publish(_view);
    TransactionalCommitIsStarted = false;
  }
  RollbackLocked();
}

void MSR::RecreateFiles() {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  {
    DbReaderWriterLock::WriteGuard exclusive(_view);
    DropBuffersLocked();
    eofData = 0;
  }
  InitFiles();
}

void MSR::RestoreTableFromTheOtherTable(const std::string&) {}

Bytes MSR::Table_Read(bool useCache, int64_t offset, int32_t quantity) {
  if (offset < 0 || quantity < 0) throw std::invalid_argument("MSR.Table_Read: negative offset or quantity");
  return useCache ? ReadCommittedView(offset, quantity) : ReadWritersView(offset, quantity);
}

Bytes MSR::Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) {
  return Table_Read(useCache, PointerToOffset(offsetPointer), quantity);
}

Bytes MSR::ReadWritersView(int64_t offset, int32_t quantity) {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  int64_t end = DataEnd();
  if (offset > end) throw std::runtime_error("MSR.Table_Read: offset is past the end of the data");
  Bytes result(static_cast<size_t>(std::min<int64_t>(quantity, end - offset)));
  if (_fsData->file.ReadAt(offset, result) != result.size()) {
    throw std::runtime_error("MSR.Table_Read: data buffer is shorter than written");
  }
  _cycle.Buffer().OverlayOnto(offset, result);
  return result;
}

Bytes MSR::ReadCommittedView(int64_t offset, int32_t quantity) {
  DbReaderWriterLock::ReadGuard reader(_view);
  EnsureOperable();
  if (!_fsData) throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, _fileName);
  int64_t committedEnd = eofData.load();
  int64_t n;
  if (offset <= committedEnd) {
    n = std::min<int64_t>(quantity, committedEnd - offset);
  } else if (TransactionalCommitIsStarted && offset <= _dataEndSeen.load()) {
    n = std::min<int64_t>(quantity, _dataEndSeen.load() - offset);
  } else {
    throw std::runtime_error("MSR.Table_Read: offset is past the committed end");
  }
  Bytes result(static_cast<size_t>(n));
  if (_fsData->file.ReadAt(offset, result) != result.size()) {
    throw std::runtime_error("MSR.Table_Read: data buffer is shorter than committed");
  }
  // Past the committed end (second phase pending) everything is new: no saved span applies.
  if (offset < committedEnd) _cycle.OverlayCommitted(offset, result);
  return result;
}

void MSR::Table_Dispose() {
  std::lock_guard writer(lock_fs);
  if (_disposed) return;
  _disposed = true;
  DbReaderWriterLock::WriteGuard exclusive(_view);
  DropBuffersLocked();
}

}  // namespace quarnel
