/*
 * Turns a user table name into an open trie in steps: the name finds or is given a file number,
 * name and number decide a placement, and the placement opens the storage. The open-table holder,
 * the name cache and the catalogue trie change together under one reader-writer lock, in write
 * mode. Catalogue changes run through a single commit helper that rolls back on failure. A delete
 * commits the loss of the record before it touches files; a rename clears the target name, then
 * changes the record's key, and waits while a disk table is open. Disposal sets a flag first,
 * which turns away openers and ends waiting renames.
 */
#include "Engine/SchemeImpl.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "Engine/EngineAccess.h"
#include "SchemeInternal/DbUserTables.h"
#include "Storage/Backup/Backup.h"
#include "Storage/RemoteInstance/RemoteInstanceCommander.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace {

constexpr uint16_t kRecordProtocol = 1;
// Two protocol bytes plus the eight of the file number; ParseTableRecord refuses any other length.
constexpr size_t kRecordSize = 10;
constexpr size_t kNumberSize = 8;
constexpr uint8_t kBackupTableFilesDeleted = 5;

// The lowest byte goes last: 10000001 is 0x989681 and becomes 00 00 00 00 00 98 96 81.
Bytes ToBigEndian8(uint64_t value) {
  Bytes out(kNumberSize);
  for (size_t i = 0; i < kNumberSize; ++i) {
    out[kNumberSize - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return out;
}

// Reads n bytes, highest first, so 00 01 gives 1. The caller checks the buffer's length
// beforehand, and n must not exceed 8 or the leading bytes are shifted out.
uint64_t FromBigEndian(const uint8_t* p, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value = (value << 8) | p[i];
  return value;
}

Bytes Utf8(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string Combine(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return (std::filesystem::path(folder) / name).string();
}

// The value of a found row; a key that is a prefix of another key comes back without it.
NBytes ValueOf(OTrieRow& row, bool useCache) {
  // Callers pass the flag that matches the view of their lookup: true for the committed view,
  // false for the writer's.
  return row.ValueIsReadOut ? row.Value : row.GetFullValue(useCache);
}

// Must be called inside a catch block, since the exception being handled becomes the inner one. It
// returns the new exception and leaves the throw to the caller.
QuarnelException Wrapped(eQuarnelExceptions kind, std::string_view text) {
  return QuarnelException::Throw(kind, text, std::current_exception());
}

}  // namespace

SchemeImpl::SchemeImpl(QuarnelEngine& engine, TableStorageFactory storage,
                       std::shared_ptr<IFileSystem> fileSystem)
    : Engine(engine), storage_(std::move(storage)), fs_(std::move(fileSystem)) {
  OpenSchema();
  try {
    ReadUserLastFileNumber();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the open catalogue is
    // closed here by hand.
    catalogueTrie_->Dispose();
    throw;
  }
}

SchemeImpl::~SchemeImpl() { Dispose(); }

// ---- records and names

std::string SchemeImpl::GetUserTableNameAsString(std::string_view userTableName) {
  // "orders" becomes "@utorders". The same string is the key in the catalogue, the name cache and
  // the open-table holder. The prefix also keeps user names apart from the "@@@@LastFileNumber"
  // record, whatever the user calls a table.
  std::string key(UserTablePrefix);
  key += userTableName;
  return key;
}

Bytes SchemeImpl::GetUserTableNameAsByte(std::string_view userTableName) {
  return Utf8(GetUserTableNameAsString(userTableName));
}

uint64_t SchemeImpl::ParseTableRecord(const NBytes& value) {
  // Null and length are tested before the protocol bytes are read, so the order of these
  // conditions matters. A valid record 00 01 00 00 00 00 00 98 96 81 yields 10000001.
  if (!value || value->size() != kRecordSize ||
      FromBigEndian(value->data(), 2) != kRecordProtocol) {
    throw QuarnelException::Throw(eQuarnelExceptions::SCHEME_FILE_PROTOCOL_IS_UNKNOWN);
  }
  return FromBigEndian(value->data() + 2, kNumberSize);
}

// The catalogue does not go through PlaceTable, so alternative location patterns do not apply to
// it and its file name is built from MainFolder.
void SchemeImpl::OpenSchema() {
  TableToOpen table;
  table.fileName = Combine(Engine.MainFolder(), std::string(SchemaFileName));
  table.tableName = "Quarnel.Scheme";
  table.internalTable = true;
  catalogueTrie_ = OpenTableTrie(storage_, table, EngineAccess::Configuration(Engine));
}

void SchemeImpl::ReadUserLastFileNumber() {
  OTrieRow row =
      catalogueTrie_->GetKey(Utf8(LastFileNumberKeyName), TrieView::Writer(), ValuesLoading::Eager);
  // A fresh catalogue has no such key; the counter then keeps NoTablesYet and the first table gets
  // 10000001.
  if (!row.Exists()) return;
  const NBytes value = ValueOf(row, false);
  // A counter of the wrong length stops the opening. Carrying on from the initial value could give
  // out numbers that existing tables already use.
  if (!value || value->size() != kNumberSize) {
    throw QuarnelException::Throw(eQuarnelExceptions::SCHEME_FILE_PROTOCOL_IS_UNKNOWN);
  }
  LastFileNumber_ = FromBigEndian(value->data(), kNumberSize);
}

// No record gives an empty result, while a record of unknown form throws, so callers can tell a
// missing table from an unreadable one.
std::optional<uint64_t> SchemeImpl::ReadFileNumber(std::string_view userTableName, bool useCache) {
  OTrieRow row = catalogueTrie_->GetKey(GetUserTableNameAsByte(userTableName),
                                        useCache ? TrieView::Committed() : TrieView::Writer(),
                                        ValuesLoading::Eager);
  if (!row.Exists()) return std::nullopt;
  return ParseTableRecord(ValueOf(row, useCache));
}

// ---- where a table lives

std::optional<std::string> SchemeImpl::CheckAlternativeTableLocationsIntersections(
    std::string_view userTableName) const {
  for (const auto& [pattern, location] :
       EngineAccess::Configuration(Engine).AlternativeTablesLocations) {
    if (DbUserTables::PatternsIntersect(pattern, userTableName)) return location;
  }
  return std::nullopt;
}

// Computed afresh from the name, the number and the configuration, and stored nowhere. That lets a
// rename ask where the same number would live under another name.
SchemeImpl::Placement SchemeImpl::PlaceTable(std::string_view userTableName,
                                             uint64_t fileNumber) const {
  using eStorage = QuarnelConfiguration::eStorage;
  const std::string number = std::to_string(fileNumber);
  Placement p;
  const std::optional<std::string> location =
      CheckAlternativeTableLocationsIntersections(userTableName);
  // An empty string is a real answer here and means memory; only an absent value means that no
  // pattern matched.
  if (location && location->empty()) {
    p.location.StorageWasOverriden = true;
    p.location.AlternativeTableStorageType = eStorage::MEMORY;
    p.path = Combine(Engine.MainFolder(), number);
    p.inMemory = true;
  } else if (location) {
    // An alternative folder is on local disk whatever the engine's own storage kind. With the
    // location "/fast", number 10000001 has the path "/fast/10000001" and its files are deleted
    // locally, even when other tables are remote.
    p.location.StorageWasOverriden = true;
    p.location.AlternativeTableStorageType = eStorage::DISK;
    p.location.AlternativeTableStorageFolder = *location;
    p.path = Combine(*location, number);
    p.files = Placement::Files::Local;
  } else {
    const eStorage kind = Engine.Configuration().Storage;
    p.path = Combine(Engine.MainFolder(), number);
    p.inMemory = kind == eStorage::MEMORY;
    p.files = kind == eStorage::DISK             ? Placement::Files::Local
              : kind == eStorage::RemoteInstance ? Placement::Files::Remote
                                                 : Placement::Files::None;
  }
  return p;
}

bool SchemeImpl::Placement::SameLocation(const Placement& other) const {
  // Only the parent folders are compared, so two different patterns that lead to the same folder
  // count as one location.
  return inMemory == other.inMemory && files == other.files &&
         ParentFolder(path) == ParentFolder(other.path);
}

bool SchemeImpl::KeptInMemory(std::string_view userTableName) const {
  return PlaceTable(userTableName, 0).inMemory;
}

// ---- opening

template <class Writes>
void SchemeImpl::CommitCatalogue(Writes&& writes) {
  // The caller holds write mode. All changes made by the callback become permanent in one commit.
  try {
    writes();
    catalogueTrie_->Commit();
  } catch (...) {
    try {
      catalogueTrie_->RollBack();
    } catch (...) {
      // The trie is not operable now; the first failure is the one to report.
    }
    // The inner handler has ended by now, so this raises the failure of the writes or the commit,
    // not that of the rollback.
    throw;
  }
}

uint64_t SchemeImpl::CreateTableRecord(std::string_view userTableName, const std::string& key) {
  // Checked before the counter moves, so a refused name uses up no number.
  DbUserTables::UserTableNameIsOk(userTableName);
  // Spent at once: should the write fail, the number is not given out again in this run.
  const uint64_t fileNumber = ++LastFileNumber_;
  const Bytes number = ToBigEndian8(fileNumber);
  Bytes record = {0x00, 0x01};
  record.insert(record.end(), number.begin(), number.end());
  CommitCatalogue([&] {
    // Counter and record share one commit. If the record could be stored without the counter, a
    // restart would give the same number to a second table.
    catalogueTrie_->Add(Utf8(LastFileNumberKeyName), number);
    catalogueTrie_->Add(Utf8(key), record);
  });
  // Cached only after the commit, so a failed creation leaves no name pointing to a number without
  // a record.
  cachedTableNames.Add(key, fileNumber);
  return fileNumber;
}

std::optional<SchemeImpl::Found> SchemeImpl::FindOrCreate(std::string_view userTableName,
                                                          const std::string& key, bool create) {
  Found found;
  // Zero means that the name is not cached; numbers given out start at 10000001, so it cannot be
  // mistaken for one of them.
  found.fileNumber = cachedTableNames.GetFileName(key);
  if (found.fileNumber != 0) return found;
  if (const std::optional<uint64_t> stored = ReadFileNumber(userTableName, false)) {
    found.fileNumber = *stored;
    return found;
  }
  if (!create) return std::nullopt;
  found.fileNumber = CreateTableRecord(userTableName, key);
  found.isNew = true;
  return found;
}

std::shared_ptr<OpenTable> SchemeImpl::OpenTrie(std::string_view userTableName,
                                                const std::string& key, const Found& found) {
  const Placement placement = PlaceTable(userTableName, found.fileNumber);
  if (placement.location.StorageWasOverriden && placement.files == Placement::Files::Local) {
    const std::string& folder = placement.location.AlternativeTableStorageFolder;
    if (!fs_->Exists(folder)) fs_->CreateDirectories(folder);
  }
  // Files a lost catalogue may have left under a number given out anew.
  if (found.isNew) DeleteFiles(placement);
  TableToOpen table;
  table.fileName = placement.path;
  table.tableName = std::string(userTableName);
  table.location = placement.location;
  auto open = std::make_shared<OpenTable>(
      OpenTableTrie(storage_, table, EngineAccess::Configuration(Engine)), placement.inMemory);
  // Entered only after the storage has opened. If opening throws, the holder gets no entry, but a
  // new table's record stays committed and the next call finds it as an existing table.
  _openTablesHolder.emplace(key, open);
  return open;
}

std::shared_ptr<OpenTable> SchemeImpl::GetTableLocked(std::string_view userTableName, bool create) {
  const std::string key = GetUserTableNameAsString(userTableName);
  try {
    {
      // This guard ends with its block, so the thread never waits for write mode while it still
      // holds read mode.
      DbReaderWriterLock::ReadGuard read(_sync_openTablesHolder);
      const auto open = _openTablesHolder.find(key);
      if (open != _openTablesHolder.end() && open->second->Add()) return open->second;
    }
    DbReaderWriterLock::WriteGuard write(_sync_openTablesHolder);
    // Dispose sets its flag before it asks for the lock. An opener that waited behind it is
    // therefore stopped here and cannot put a table into the cleared holder.
    CheckNotDisposed();
    // Another thread may have opened it meanwhile.
    const auto open = _openTablesHolder.find(key);
    if (open != _openTablesHolder.end() && open->second->Add()) return open->second;
    const std::optional<Found> found = FindOrCreate(userTableName, key, create);
    // Reached only when creation was not asked for; the caller gets null and the catalogue is
    // unchanged.
    if (!found) return nullptr;
    return OpenTrie(userTableName, key, *found);
  } catch (...) {
    throw Wrapped(eQuarnelExceptions::SCHEME_GET_TABLE_WRITE_FAILED, key);
  }
}

std::shared_ptr<OpenTable> SchemeImpl::GetTable(std::string_view userTableName) {
  return GetTableLocked(userTableName, true);
}

std::shared_ptr<OpenTable> SchemeImpl::GetTableIfExists(std::string_view userTableName) {
  return GetTableLocked(userTableName, false);
}

void SchemeImpl::CloseTables(OpenTableCounts& closeOpenTables) {
  auto counts = closeOpenTables.Take();
  // A transaction that opened nothing returns here without waiting for write mode.
  if (counts.empty()) return;
  DbReaderWriterLock::WriteGuard write(_sync_openTablesHolder);
  for (auto& [table, count] : counts) {
    if (table->KeptInMemory()) continue;  // memory tables live until the catalogue closes
    // Remove comes first in the test so that the opens are given back whatever AutoCloseOpenTables
    // says. With three opens counted, giving back two leaves the table open for the remaining one.
    if (!table->Remove(count) || !AutoCloseOpenTables) continue;
    table->Dispose();
    // Keyed by instance: the holder may hold another table under that name by now.
    for (auto it = _openTablesHolder.begin(); it != _openTablesHolder.end(); ++it) {
      if (it->second == table) {
        _openTablesHolder.erase(it);
        break;
      }
    }
  }
}

// ---- questions

bool SchemeImpl::IfUserTableExists(std::string_view userTableName) {
  // Write mode even for a question, because the lookup below uses the writer's view, which
  // catalogue changes under this lock also use. An open table is answered without a lookup.
  DbReaderWriterLock::WriteGuard write(_sync_openTablesHolder);
  if (_openTablesHolder.count(GetUserTableNameAsString(userTableName)) != 0) return true;
  OTrieRow row = catalogueTrie_->GetKey(GetUserTableNameAsByte(userTableName), TrieView::Writer(),
                                        ValuesLoading::Lazy);
  return row.Exists();
}

std::vector<std::string> SchemeImpl::GetUserTableNamesStartingWith(std::string_view mask) {
  std::vector<std::string> names;
  // The mask "ord" searches for "@utord" and the key "@utorders" is listed as "orders". An empty
  // mask lists all user tables; the counter's key lacks the prefix and stays out.
  for (const OTrieRow& row : catalogueTrie_->IterateForwardStartsWith(
           GetUserTableNameAsByte(mask), TrieView::Committed(), ValuesLoading::Lazy)) {
    if (!row.Key || row.Key->size() < UserTablePrefix.size()) continue;
    names.emplace_back(row.Key->begin() + UserTablePrefix.size(), row.Key->end());
  }
  return names;
}

std::string SchemeImpl::TablePath(std::string_view userTableName, bool useCache) {
  const std::optional<uint64_t> fileNumber = ReadFileNumber(userTableName, useCache);
  if (!fileNumber) return "";
  const Placement placement = PlaceTable(userTableName, *fileNumber);
  // A memory table has no file behind its path, so a fixed word is returned instead. An unknown
  // table gives an empty string.
  return placement.inMemory ? "MEMORY" : placement.path;
}

std::string SchemeImpl::GetTablePathFromTableName(std::string_view userTableName) {
  DbReaderWriterLock::ReadGuard read(_sync_openTablesHolder);
  return TablePath(userTableName, true);
}

std::optional<uint64_t> SchemeImpl::ResolveFileNumber(std::string_view userTableName) {
  try {
    return ReadFileNumber(userTableName, false);
  } catch (...) {
    // Marked before the exception is built, because its text is the reason read back from the
    // engine.
    EngineAccess::MarkNotOperable(Engine, "GetPhysicalPathToTheUserTable");
    throw Wrapped(eQuarnelExceptions::GENERAL_EXCEPTION_DB_NOT_OPERABLE,
                  Engine.DBisOperableReason());
  }
}

std::string SchemeImpl::GetPhysicalPathToTheUserTable(std::string_view userTableName) {
  // Gives the same answers as TablePath, but an unreadable record here disables the engine instead
  // of failing just this call.
  const std::optional<uint64_t> fileNumber = ResolveFileNumber(userTableName);
  if (!fileNumber) return "";
  const Placement placement = PlaceTable(userTableName, *fileNumber);
  return placement.inMemory ? "MEMORY" : placement.path;
}

void SchemeImpl::FinishInterruptedCommit(std::string_view userTableName) {
  const std::optional<uint64_t> fileNumber = ResolveFileNumber(userTableName);
  if (!fileNumber) return;
  const Placement placement = PlaceTable(userTableName, *fileNumber);
  if (placement.inMemory) return;
  TableToOpen table;
  table.fileName = placement.path;
  table.tableName = std::string(userTableName);
  table.location = placement.location;
  table.interruptedCommit = TrieSettings::eInterruptedCommit::Finish;
  // Opening with Finish does the whole repair. Nothing enters the open-table holder, so the first
  // regular open still goes through GetTable.
  OpenAndCloseTableStorage(storage_, table, EngineAccess::Configuration(Engine));
}

// ---- deleting and renaming

void SchemeImpl::DeleteAllReleatedTableFiles(const std::string& fullTableFilePath) {
  bool removed = false;
  // The empty suffix is the data file itself. Missing files are skipped, so a deletion that
  // stopped halfway can be run again.
  for (const char* suffix : {"", ".rol", ".rhp"}) {
    const std::string path = fullTableFilePath + suffix;
    if (!fs_->Exists(path)) continue;
    fs_->Remove(path);
    removed = true;
  }
  // Syncing the folder makes the removal of the names durable; it is skipped when nothing was
  // removed.
  if (removed) fs_->SyncDirectory(ParentFolder(fullTableFilePath));
  const std::shared_ptr<quarnel::Backup>& backup = Engine.Configuration().Backup();
  if (backup->IsActive) {
    const std::string fileName = std::filesystem::path(fullTableFilePath).filename().string();
    // The backup is told by file name without the folder, and also when no file was found.
    backup->WriteBackupElement(backup->BackupFNP.ParseFilename(fileName), kBackupTableFilesDeleted,
                               0, {});
  }
}

void SchemeImpl::DeleteRemoteTableFiles(const std::string& fullTableFilePath) {
  RemoteInstanceCommander commander(Engine.Configuration().RICommunicator);
  // DeleteRemoteTable takes no path and acts on the table opened here, so the order is fixed.
  commander.OpenRemoteTable(fullTableFilePath);
  commander.DeleteRemoteTable();
}

void SchemeImpl::DeleteFiles(const Placement& placement) {
  switch (placement.files) {
    case Placement::Files::Local:
      DeleteAllReleatedTableFiles(placement.path);
      return;
    case Placement::Files::Remote:
      DeleteRemoteTableFiles(placement.path);
      return;
    case Placement::Files::None:
      return;
  }
}

// The caller holds write mode; RenameTableInternal uses this to clear the target name without
// releasing the lock.
void SchemeImpl::DeleteTableLocked(std::string_view userTableName) {
  const std::string key = GetUserTableNameAsString(userTableName);
  try {
    // A name left in the cache would make FindOrCreate hand out the deleted table's number without
    // looking at the catalogue.
    cachedTableNames.Remove(key);
    const auto open = _openTablesHolder.find(key);
    if (open != _openTablesHolder.end()) {
      open->second->Dispose();  // every transaction still using it loses it
      _openTablesHolder.erase(open);
    }
    // Read before the record goes, since the number is the only link to the files. An unknown
    // table ends quietly, which a rename to an unused name relies on.
    const std::optional<uint64_t> fileNumber = ResolveFileNumber(userTableName);
    if (!fileNumber) return;
    // The record goes before the files. A crash in between leaves files that no record names,
    // rather than a record whose files are gone.
    CommitCatalogue([&] { catalogueTrie_->Remove(Utf8(key)); });
    DeleteFiles(PlaceTable(userTableName, *fileNumber));
  } catch (...) {
    throw Wrapped(eQuarnelExceptions::SCHEME_TABLE_DELETE_FAILED, userTableName);
  }
}

void SchemeImpl::DeleteTable(std::string_view userTableName) {
  DbReaderWriterLock::WriteGuard write(_sync_openTablesHolder);
  DeleteTableLocked(userTableName);
}

bool SchemeImpl::RenameTableInternal(std::string_view oldUserTableName,
                                     std::string_view newUserTableName) {
  const std::string oldKey = GetUserTableNameAsString(oldUserTableName);
  const std::string newKey = GetUserTableNameAsString(newUserTableName);
  DbReaderWriterLock::WriteGuard write(_sync_openTablesHolder);
  // Returning false asks RenameTable to wait and try again. Memory tables pass, because they stay
  // open until the catalogue closes and waiting for that would be pointless; their open instance
  // moves to the new key below.
  const auto open = _openTablesHolder.find(oldKey);
  // An open table on disk is renamed once no transaction uses it any more.
  if (open != _openTablesHolder.end() && !open->second->KeptInMemory()) return false;
  try {
    // The location follows the name; files are never moved, so a table with files keeps
    // its location or it would lose them.
    if (const std::optional<uint64_t> fileNumber = ResolveFileNumber(oldUserTableName)) {
      const Placement from = PlaceTable(oldUserTableName, *fileNumber);
      const Placement to = PlaceTable(newUserTableName, *fileNumber);
      // Checked before the target is deleted, so a refused rename leaves both tables as they were.
      // A table without files may change its placement, as there is nothing to leave behind.
      if (from.files != Placement::Files::None && !from.SameLocation(to)) {
        throw std::runtime_error("Quarnel.Scheme.RenameTable: \"" + std::string(newUserTableName) +
                                 "\" would place the table in another location, where its "
                                 "files are not");
      }
    }
  } catch (...) {
    throw Wrapped(eQuarnelExceptions::SCHEME_TABLE_RENAME_FAILED, oldUserTableName);
  }
  // Under the same lock as the key change, so no table can appear under the new name between.
  DeleteTableLocked(newUserTableName);
  try {
    // Only the key changes. The record keeps its file number, so the data files stay valid under
    // their old names.
    CommitCatalogue([&] { catalogueTrie_->ChangeKey(Utf8(oldKey), Utf8(newKey)); });
    cachedTableNames.Remove(oldKey);
    // The iterator survives the deletion above because erasing from a std::map invalidates only
    // the erased entry, and the two names differ.
    if (open != _openTablesHolder.end()) {
      // Copied out before the erase, which destroys the map's own pointer and the iterator.
      std::shared_ptr<OpenTable> table = open->second;
      _openTablesHolder.erase(open);
      _openTablesHolder.emplace(newKey, std::move(table));
    }
  } catch (...) {
    throw Wrapped(eQuarnelExceptions::SCHEME_TABLE_RENAME_FAILED, oldUserTableName);
  }
  return true;
}

void SchemeImpl::RenameTable(std::string_view oldUserTableName, std::string_view newUserTableName) {
  // Needed for more than speed: with equal names, clearing the target would delete the table being
  // renamed.
  if (oldUserTableName == newUserTableName) return;
  try {
    DbUserTables::UserTableNameIsOk(newUserTableName);
  } catch (...) {
    throw Wrapped(eQuarnelExceptions::SCHEME_TABLE_RENAME_FAILED, oldUserTableName);
  }
  // The lock is held only inside each attempt, so CloseTables can take it during the sleep and
  // close the table. There is no time limit; disposal ends the loop.
  while (!_disposed.load()) {
    if (RenameTableInternal(oldUserTableName, newUserTableName)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(RenameRetryMilliseconds));
  }
  // Thrown and caught on the spot so that Wrapped finds a current exception to carry as the inner
  // one.
  try {
    throw std::runtime_error("the catalogue is closed");
  } catch (...) {
    throw Wrapped(eQuarnelExceptions::SCHEME_TABLE_RENAME_FAILED, oldUserTableName);
  }
}

// ---- life

void SchemeImpl::CheckNotDisposed() const {
  if (_disposed.load()) throw std::runtime_error("the catalogue is closed");
}

void SchemeImpl::Dispose() noexcept {
  // The exchange lets one call do the work; later ones, such as the destructor's after an explicit
  // Dispose, return at once.
  if (_disposed.exchange(true)) return;
  DbReaderWriterLock::WriteGuard write(_sync_openTablesHolder);
  // Tables are closed before the catalogue, and under write mode, so no open or delete is halfway
  // through.
  for (auto& [key, table] : _openTablesHolder) table->Dispose();
  _openTablesHolder.clear();
  if (catalogueTrie_) catalogueTrie_->Dispose();
}

uint64_t SchemeImpl::LastFileNumber() { return LastFileNumber_.load(); }

// The returned instance is not counted as an open. The pointer keeps the object alive, but another
// thread may still close the table.
std::shared_ptr<OpenTable> SchemeImpl::FindOpenTable(std::string_view userTableName) {
  DbReaderWriterLock::ReadGuard read(_sync_openTablesHolder);
  const auto open = _openTablesHolder.find(GetUserTableNameAsString(userTableName));
  return open == _openTablesHolder.end() ? nullptr : open->second;
}

}  // namespace quarnel
