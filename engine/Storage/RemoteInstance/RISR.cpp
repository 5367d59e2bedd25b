// RISR: construction, the write buffers and the two read views.
#include "Storage/RemoteInstance/RISR.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "quarnel/QuarnelException.h"
#include "Storage/Backup/Backup.h"
#include "Storage/Backup/BackupElement.h"
#include "Storage/RollbackFormat.h"

namespace quarnel {
namespace {

constexpr int64_t kSeqInitialCapacity = 1024;
constexpr int64_t kSeqIncrease = 102'400;

int64_t PointerToOffset(ByteSpan pointer) {
  if (pointer.empty() || pointer.size() > 8) {
    throw std::invalid_argument("RISR: a pointer has 1 to 8 bytes");
  }
  uint64_t v = RollbackFormat::ReadUnsigned(pointer.data(), pointer.size());
  if (v > static_cast<uint64_t>(INT64_MAX)) throw std::invalid_argument("RISR: pointer out of range");
  return static_cast<int64_t>(v);
}

uint64_t ParseFileNumber(const std::string& fileName) {
  return BackupFileNamesParser{}.ParseFilename(std::filesystem::path(fileName).stem().string());
}

}  // namespace

RISR::RISR(const std::string& fileName, TrieSettings& trieSettings,
           QuarnelConfiguration& configuration, FSRThresholds thresholds)
    : _fileName(fileName),
      _trieSettings(trieSettings),
      _configuration(configuration),
      _thresholds(thresholds),
      DefaultPointerLen(trieSettings.POINTER_LENGTH),
      ulFileName(ParseFileNumber(fileName)),
      RIC(std::make_unique<RemoteInstanceCommander>(configuration.RICommunicator)),
      _seqBuf(kSeqInitialCapacity, kSeqIncrease,
              MemoryStorage::eMemoryExpandStartegy::FIXED_LENGTH_INCREASE),
      _cycle(trieSettings.POINTER_LENGTH, _view) {
  if (DefaultPointerLen < 1 || DefaultPointerLen > 8) {
    _isOperable = false;
    throw QuarnelException::Throw(
        eQuarnelExceptions::DB_IS_NOT_OPERABLE, "RISR INIT FAILED: " + _fileName,
        std::make_exception_ptr(std::invalid_argument("POINTER_LENGTH must be 1 to 8")));
  }
  _data = std::make_unique<RemoteFile>(*RIC, RemoteProtocol::FileKind::Data, _flushFailed);
  _rollback = std::make_unique<RemoteFile>(*RIC, RemoteProtocol::FileKind::Rollback, _flushFailed);
  _helper =
      std::make_unique<RemoteFile>(*RIC, RemoteProtocol::FileKind::RollbackHelper, _flushFailed);
  _cycle.SetFiles({_data.get(), _rollback.get(), _helper.get()});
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

RISR::~RISR() {
  try {
    Table_Dispose();
  } catch (...) {
  }
}

uint64_t RISR::RemoteTableId() const { return RIC->TableId(); }

void RISR::BackupElement(uint8_t type, int64_t pos, ByteSpan data) {
  if (_backup) _backup->WriteBackupElement(ulFileName, type, pos, data);
}

void RISR::BackupFlush() {
  if (_backup) _backup->Flush();
}

void RISR::EnsureOperable() const {
  if (_disposed || !_isOperable) {
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, _fileName);
  }
}

void RISR::Guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    if (_cycle.SyncFailed() || _flushFailed) _isOperable = false;
    throw;
  }
}

Bytes RISR::ToPointer(int64_t offset) const {
  Bytes out(DefaultPointerLen);
  RollbackFormat::WriteUnsigned(out.data(), DefaultPointerLen, static_cast<uint64_t>(offset));
  return out;
}

void RISR::CheckAddressable(int64_t end) const {
  // An offset that does not fit the pointer width would come back as another offset.
  if (DefaultPointerLen < 8 && end > (int64_t{1} << (8 * DefaultPointerLen))) {
    throw std::length_error("RISR: the data file would exceed what POINTER_LENGTH can address");
  }
}

DateTime RISR::StorageFixTime() const {
  return DateTime(_storageFixTicks.load(), DateTime::Kind::Utc);
}

void RISR::FlushSequentialBuffer() {
  int64_t n = _seqBuf.Eof();
  if (n == 0) return;
  ByteSpan bytes(_seqBuf.RawBuffer().data(), static_cast<size_t>(n));
  _data->WriteAt(fsLength, bytes);
  BackupElement(BackupElement::kDataFile, fsLength, bytes);
  fsLength += n;
  _seqBuf.Clear(true);
}

Bytes RISR::Table_WriteToTheEnd(ByteSpan data) {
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
      _data->WriteAt(at, data);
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

void RISR::Table_WriteByOffset(int64_t offset, ByteSpan data) {
  if (data.empty()) throw std::runtime_error("RISR.WriteByOffset: data == null || data.Length == 0");
  std::lock_guard writer(lock_fs);
  EnsureOperable();
  int64_t size = static_cast<int64_t>(data.size());
  if (offset < 0) throw std::runtime_error("RISR.WriteByOffset: offset < 0");
  if (offset < fsLength) {
    if (size > fsLength - offset) {
      throw std::runtime_error(
          "RISR.WriteByOffset: offset < _fsData.Length && offset + data.Length > _fsData.Length");
    }
    _cycle.Buffer().Write(offset, data);
    if (_cycle.Buffer().UsedBytes() >= _thresholds.maxRandomBufferSize ||
        static_cast<int64_t>(_cycle.Buffer().Count()) > _thresholds.maxRandomElementsCount) {
      Guarded([&] { _cycle.FlushRandomBuffer(fsLength); });
    }
    return;
  }
  // Never sent: straight into the sequential buffer, nothing to save.
  int64_t relative = offset - fsLength;
  if (relative > _seqBuf.Eof()) {
    throw std::runtime_error("RISR.WriteByOffset: offset is past the end of the written data");
  }
  CheckAddressable(offset + size);
  _seqBuf.Write_ByOffset(relative, data);
}

void RISR::Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) {
  Table_WriteByOffset(PointerToOffset(offsetPointer), data);
}

Bytes RISR::Table_Read(bool useCache, int64_t offset, int32_t quantity) {
  if (offset < 0 || quantity < 0) {
    throw std::invalid_argument("RISR.Table_Read: negative offset or quantity");
  }
  std::lock_guard lock(lock_fs);
  EnsureOperable();
  return useCache ? ReadCommittedView(offset, quantity) : ReadWritersView(offset, quantity);
}

Bytes RISR::Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) {
  return Table_Read(useCache, PointerToOffset(offsetPointer), quantity);
}

Bytes RISR::ReadWritersView(int64_t offset, int32_t quantity) {
  int64_t end = fsLength + _seqBuf.Eof();
  if (offset > end) throw std::runtime_error("RISR.Table_Read: offset is past the end of the data");
  int64_t n = std::min<int64_t>(quantity, end - offset);
  Bytes result(static_cast<size_t>(n));
  int64_t fromFile = std::clamp<int64_t>(fsLength - offset, 0, n);
  if (fromFile > 0 &&
      _data->ReadAt(offset, std::span(result).first(static_cast<size_t>(fromFile))) !=
          static_cast<size_t>(fromFile)) {
    throw std::runtime_error("RISR.Table_Read: the remote data file is shorter than written");
  }
  if (fromFile < n) {
    int64_t seqFrom = offset + fromFile - fsLength;
    std::memcpy(result.data() + fromFile, _seqBuf.RawBuffer().data() + seqFrom,
                static_cast<size_t>(n - fromFile));
  }
  _cycle.Buffer().OverlayOnto(offset, result);
  return result;
}

Bytes RISR::ReadCommittedView(int64_t offset, int32_t quantity) {
  DbReaderWriterLock::ReadGuard reader(_view);
  int64_t committedEnd = eofData.load();
  int64_t n;
  if (offset <= committedEnd) {
    n = std::min<int64_t>(quantity, committedEnd - offset);
  } else if (TransactionalCommitIsStarted && offset <= fsLength) {
    n = std::min<int64_t>(quantity, fsLength - offset);
  } else {
    throw std::runtime_error("RISR.Table_Read: offset is past the committed end");
  }
  Bytes result(static_cast<size_t>(n));
  if (n > 0 && _data->ReadAt(offset, result) != result.size()) {
    throw std::runtime_error("RISR.Table_Read: the remote data file is shorter than committed");
  }
  // Past the committed end (second phase pending) everything is new: no saved span applies.
  if (offset < committedEnd) _cycle.OverlayCommitted(offset, result);
  return result;
}

}  // namespace quarnel
