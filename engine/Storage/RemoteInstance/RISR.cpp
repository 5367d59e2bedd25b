// RISR: the table's files on the peer; opening, recreation and closing.
#include "Storage/RemoteInstance/RISR.h"

#include <cassert>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "Storage/Backup/BackupElement.h"
#include "Storage/Backup/BackupFileNamesParser.h"
#include "Storage/RemoteInstance/RemoteFile.h"

namespace quarnel {
namespace {

constexpr TableStoragePolicy kPolicy{
    .name = "RISR",
    .dataNoun = "the remote data file",
    .writeTexts = "RISR",
    .committedReads = TableStoragePolicy::CommittedReads::UnderWriterLock,
    .recoveryTexts = "RISR "};

uint64_t ParseFileNumber(const std::string& fileName) {
  return BackupFileNamesParser{}.ParseFilename(std::filesystem::path(fileName).stem().string());
}

// The name is checked before the commander exists, so a bad one sends nothing.
std::unique_ptr<RemoteInstanceCommander> CommanderFor(const std::string& fileName,
                                                      StorageConfiguration& configuration) {
  ParseFileNumber(fileName);
  return std::make_unique<RemoteInstanceCommander>(configuration.RICommunicator);
}

}  // namespace

RISR::RISR(const std::string& fileName, TrieSettings& trieSettings,
           StorageConfiguration& configuration, FSRThresholds thresholds)
    : TableStorage(fileName, trieSettings, configuration, kPolicy, thresholds),
      RIC(CommanderFor(fileName, configuration)) {
  SetFileNumber(ParseFileNumber(fileName));
  OpenAtConstruction();
}

RISR::~RISR() { DisposeQuietly(); }

uint64_t RISR::RemoteTableId() const { return RIC->TableId(); }

TableStorage::FileSet RISR::OpenFiles() {
  RIC->OpenRemoteTable(FileName());
  remoteOpen_ = true;
  FileSet files;
  files.data = std::make_unique<RemoteFile>(*RIC, RemoteProtocol::FileKind::Data, FileFailed());
  files.rollback =
      std::make_unique<RemoteFile>(*RIC, RemoteProtocol::FileKind::Rollback, FileFailed());
  files.helper =
      std::make_unique<RemoteFile>(*RIC, RemoteProtocol::FileKind::RollbackHelper, FileFailed());
  return files;
}

void RISR::RecreateLocked() {
  assert(WriterHeld());
  // The data file gets its committed bytes back and the helper its 0 first, so that a
  // deletion the peer leaves half done can only uncover the committed table or nothing.
  RollbackLocked();
  DropAppends();
  try {
    remoteOpen_ = false;
    RIC->DeleteRemoteTable();
  } catch (...) {
    InitFailed();
  }
  // The backup learns of the new files once the old ones are gone; the open adds the root.
  BackupElement(BackupElement::kDataFileRecreated, 0, {});
  BackupElement(BackupElement::kRollbackFileRecreated, 0, {});
  InitFiles();
}

void RISR::RestoreTableFromTheOtherTable(const std::string&) {
  throw std::runtime_error("RestoreTableFromTheOtherTable currently not available in RISR mode");
}

void RISR::CloseTable() {
  // What no commit flushed is dropped; the peer keeps the files as the last flush left them.
  if (remoteOpen_) {
    remoteOpen_ = false;
    RIC->CloseRemoteTable();
  }
}

}  // namespace quarnel
