// FSR: construction, the write buffers and the two read views.
#include "Storage/FSR.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "quarnel/QuarnelException.h"
#include "Storage/Backup/Backup.h"
#include "Storage/Backup/BackupElement.h"
#include "Storage/PosixFile.h"
#include "Storage/RollbackFormat.h"

namespace quarnel {
namespace {

constexpr int64_t kSeqInitialCapacity = 1024;
constexpr int64_t kSeqIncrease = 102'400;

int64_t PointerToOffset(ByteSpan pointer) {
  if (pointer.empty() || pointer.size() > 8) {
    throw std::invalid_argument("FSR: a pointer has 1 to 8 bytes");
  }
  uint64_t v = RollbackFormat::ReadUnsigned(pointer.data(), pointer.size());
  if (v > static_cast<uint64_t>(INT64_MAX)) throw std::invalid_argument("FSR: pointer out of range");
  return static_cast<int64_t>(v);
}

}  // namespace

FSR::FSR(const std::string& fileName, TrieSettings& trieSettings,
         QuarnelConfiguration& configuration, std::shared_ptr<IFileSystem> fileSystem,
         FSRThresholds thresholds)
    : _fileName(fileName),
      _trieSettings(trieSettings),
      _configuration(configuration),
      _fs(fileSystem ? std::move(fileSystem) : PosixFileSystem::Default()),
      _thresholds(thresholds),
      DefaultPointerLen(trieSettings.POINTER_LENGTH),
      _seqBuf(kSeqInitialCapacity, kSeqIncrease,
              MemoryStorage::eMemoryExpandStartegy::FIXED_LENGTH_INCREASE),
      _cycle(trieSettings.POINTER_LENGTH, _view) {
  try {
    if (DefaultPointerLen < 1 || DefaultPointerLen > 8) {
      throw std::invalid_argument("POINTER_LENGTH must be 1 to 8");
    }
    ulFileName = BackupFileNamesParser{}.ParseFilename(
        std::filesystem::path(fileName).stem().string());
  } catch (...) {
    _isOperable = false;
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE,
                                  "FSR INIT FAILED: " + _fileName, std::current_exception());
  }
  auto backup = configuration.Backup();
  if (backup && backup->IsActive) _backup = backup;
  RollbackCycle::Hooks hooks;
  if (_backup) {
    hooks.element = [this](uint8_t type, int64_t pos, ByteSpan data) {
      BackupElement(type, pos, data);
    };
    hooks.flush = [this] { BackupFlush(); };
  }
  _cycle.SetHooks(std::move(hooks));
  std::lock_guard writer(lock_fs);
  InitFiles();
}

FSR::~FSR() {
  try {
    Table_Dispose();
  } catch (...) {
  }
}

void FSR::BackupElement(uint8_t type, int64_t pos, ByteSpan data) {
  if (_backup) _backup->WriteBackupElement(ulFileName, type, pos, data);
}

void FSR::BackupFlush() {
  if (_backup) _backup->Flush();
}

void FSR::EnsureOperable() const {
  if (_disposed || !_isOperable) {
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, _fileName);
  }
}

void FSR::Guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    if (_cycle.SyncFailed() || _dataSyncFailed) _isOperable = false;
    throw;
  }
}

void FSR::SyncData() {
  try {
    _files.data->Sync();
  } catch (...) {
    _dataSyncFailed = true;
    throw;
  }
}

Bytes FSR::ToPointer(int64_t offset) const {
  Bytes out(DefaultPointerLen);
  RollbackFormat::WriteUnsigned(out.data(), DefaultPointerLen, static_cast<uint64_t>(offset));
  return out;
}

void FSR::CheckAddressable(int64_t end) const {
  // An offset that does not fit the pointer width would come back as another offset.
  if (DefaultPointerLen < 8 && end > (int64_t{1} << (8 * DefaultPointerLen))) {
    throw std::length_error("FSR: the data file would exceed what POINTER_LENGTH can address");
  }
}

DateTime FSR::StorageFixTime() const { return DateTime(_storageFixTicks.load(), DateTime::Kind::Utc); }

void FSR::FlushSequentialBuffer() {
  int64_t n = _seqBuf.Eof();
  if (n == 0) return;
  ByteSpan bytes(_seqBuf.RawBuffer().data(), static_cast<size_t>(n));
  _files.data->WriteAt(fsLength, bytes);
  BackupElement(BackupElement::kDataFile, fsLength, bytes);
  fsLength += n;
  _seqBuf.Clear(true);
}

Bytes FSR::Table_WriteToTheEnd(ByteSpan data) {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  int64_t size = static_cast<int64_t>(data.size());
  int64_t at = fsLength + _seqBuf.Eof();
  if (size == 0) return ToPointer(at);
  CheckAddressable(at + size);
  if (size > _thresholds.seqBufCapacity) {
    Guarded([&] {
      FlushSequentialBuffer();
      at = fsLength;
      _files.data->WriteAt(at, data);
      BackupElement(BackupElement::kDataFile, at, data);
      fsLength += size;
    });
    return ToPointer(at);
  }
  if (_seqBuf.Eof() + size > _thresholds.seqBufCapacity) Guarded([&] { FlushSequentialBuffer(); });
  at = fsLength + _seqBuf.Eof();
  _seqBuf.Write_ToTheEnd(data);
  return ToPointer(at);
}

void FSR::Table_WriteByOffset(int64_t offset, ByteSpan data) {
  if (data.empty()) throw std::runtime_error("FSR.WriteByOffset: data == null || data.Length == 0");
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  int64_t size = static_cast<int64_t>(data.size());
  if (offset < 0) throw std::runtime_error("FSR.WriteByOffset: offset < 0");
  if (offset < fsLength) {
    if (size > fsLength - offset) {
      throw std::runtime_error(
          "FSR.WriteByOffset: offset < _fsData.Length && offset + data.Length > _fsData.Length");
    }
    _cycle.Buffer().Write(offset, data);
    if (_cycle.Buffer().UsedBytes() >= _thresholds.maxRandomBufferSize ||
        static_cast<int64_t>(_cycle.Buffer().Count()) > _thresholds.maxRandomElementsCount) {
      Guarded([&] { _cycle.FlushRandomBuffer(fsLength); });
    }
    return;
  }
  // Never committed: straight into the sequential buffer, nothing to save.
  int64_t relative = offset - fsLength;
  if (relative > _seqBuf.Eof()) {
    throw std::runtime_error("FSR.WriteByOffset: offset is past the end of the written data");
  }
  CheckAddressable(offset + size);
  _seqBuf.Write_ByOffset(relative, data);
}

void FSR::Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) {
  Table_WriteByOffset(PointerToOffset(offsetPointer), data);
}

Bytes FSR::Table_Read(bool useCache, int64_t offset, int32_t quantity) {
  if (offset < 0 || quantity < 0) throw std::invalid_argument("FSR.Table_Read: negative offset or quantity");
  return useCache ? ReadCommittedView(offset, quantity) : ReadWritersView(offset, quantity);
}

Bytes FSR::Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) {
  return Table_Read(useCache, PointerToOffset(offsetPointer), quantity);
}

Bytes FSR::ReadWritersView(int64_t offset, int32_t quantity) {
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  int64_t seqLen = _seqBuf.Eof();
  int64_t end = fsLength + seqLen;
  if (offset > end) throw std::runtime_error("FSR.Table_Read: offset is past the end of the data");
  int64_t n = std::min<int64_t>(quantity, end - offset);
  Bytes result(static_cast<size_t>(n));
  int64_t fromFile = std::clamp<int64_t>(fsLength - offset, 0, n);
  if (fromFile > 0 &&
      _files.data->ReadAt(offset, std::span(result).first(static_cast<size_t>(fromFile))) !=
          static_cast<size_t>(fromFile)) {
    throw std::runtime_error("FSR.Table_Read: data file is shorter than written");
  }
  if (fromFile < n) {
    int64_t seqFrom = offset + fromFile - fsLength;
    std::memcpy(result.data() + fromFile, _seqBuf.RawBuffer().data() + seqFrom,
                static_cast<size_t>(n - fromFile));
  }
  _cycle.Buffer().OverlayOnto(offset, result);
  return result;
}

Bytes FSR::ReadCommittedView(int64_t offset, int32_t quantity) {
  DbReaderWriterLock::ReadGuard reader(_view);
  EnsureOperable();
  if (!_files.data) throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, _fileName);
  int64_t committedEnd = eofData.load();
  int64_t n;
  if (offset <= committedEnd) {
    n = std::min<int64_t>(quantity, committedEnd - offset);
  } else if (TransactionalCommitIsStarted && offset <= _fsLengthSeen.load()) {
    n = std::min<int64_t>(quantity, _fsLengthSeen.load() - offset);
  } else {
    throw std::runtime_error("FSR.Table_Read: offset is past the committed end");
  }
  Bytes result(static_cast<size_t>(n));
  if (n > 0 && _files.data->ReadAt(offset, result) != result.size()) {
    throw std::runtime_error("FSR.Table_Read: data file is shorter than committed");
  }
  // Past the committed end (second phase pending) everything is new: no saved span applies.
  if (offset < committedEnd) _cycle.OverlayCommitted(offset, result);
  return result;
}

}  // namespace quarnel
