// The table catalogue: maps every user table name to a file number in the system table
// "_QuarnelSchema", creates a table on its first open, keeps one open trie per table with
// the opens that transactions hold of it (per OpenTable instance), closes a disk table when
// its last open is given back, and deletes, renames, lists and locates tables.
//
// Catalogue records (keys UTF-8, numbers big-endian):
//   "@@@@LastFileNumber" -> 8 bytes: the last file number given out (10000000 in a fresh one)
//   "@ut" + name         -> 10 bytes: protocol 0x00 0x01, then the table's file number
// A table's data file is named by its decimal number, beside ".rol" and ".rhp". Numbers are
// never reused. Where the files live: the first AlternativeTablesLocations pattern that
// intersects the name decides (an empty location: in memory); otherwise MainFolder with the
// configuration's storage kind. Only tables with files (on disk or on the remote peer) ever
// delete files; a rename never moves a table with files to another location.
//
// Threads: any. `_sync_openTablesHolder` serialises opening, closing, deleting, renaming and
// every write to the catalogue trie; opening a table that is already open takes it in read
// mode only. The name listing reads the committed view without the lock. Calls read and
// write the catalogue file and may block. Errors: kinds 5 (open), 6 (a record of unknown
// form), 7 (delete), 8 (rename) and 1 (resolving a table's file failed: the engine is then
// not operable).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SchemeInternal/CachedTableNames.h"
#include "SchemeInternal/OpenTable.h"
#include "SchemeInternal/TableStorage.h"
#include "Storage/IFile.h"
#include "Utils/Concurrency/DbReaderWriterLock.h"
#include "quarnel/Bytes.h"
#include "quarnel/Scheme.h"

namespace quarnel {

class QuarnelEngine;
class OTrie;

class SchemeImpl final : public Scheme {
 public:
  static constexpr std::string_view SchemaFileName = "_QuarnelSchema";
  static constexpr std::string_view LastFileNumberKeyName = "@@@@LastFileNumber";
  static constexpr std::string_view UserTablePrefix = "@ut";
  static constexpr uint64_t NoTablesYet = 10000000;

  // Opens (or creates) the catalogue file in the engine's MainFolder and reads the last
  // file number. Failures pass through (start-up wraps them).
  SchemeImpl(QuarnelEngine& engine, TableStorageFactory storage,
             std::shared_ptr<IFileSystem> fileSystem);
  ~SchemeImpl();
  SchemeImpl(const SchemeImpl&) = delete;
  SchemeImpl& operator=(const SchemeImpl&) = delete;

  // ---- the public face (Scheme)
  bool IfUserTableExists(std::string_view userTableName) override;
  std::vector<std::string> GetUserTableNamesStartingWith(std::string_view mask) override;
  void DeleteTable(std::string_view userTableName) override;
  void RenameTable(std::string_view oldUserTableName, std::string_view newUserTableName) override;
  std::string GetTablePathFromTableName(std::string_view userTableName) override;

  // ---- for the transaction layer
  // Opens the table (creating it when the catalogue has no record) and counts one open on
  // the returned instance; the caller gives it back through CloseTables.
  std::shared_ptr<OpenTable> GetTable(std::string_view userTableName);
  // As GetTable for a table that exists; none (nothing created, nothing counted) otherwise.
  // One lock over the test and the open, so a concurrent DeleteTable can never make a read
  // create the table.
  std::shared_ptr<OpenTable> GetTableIfExists(std::string_view userTableName);
  // Gives back the opens of one transaction; a disk table whose count reaches zero is
  // closed. Memory tables stay open.
  void CloseTables(OpenTableCounts& closeOpenTables);
  // As GetTablePathFromTableName in the writer's view and without the lock (its callers
  // hold it or run at start-up). A failure makes the engine not operable (kind 1).
  std::string GetPhysicalPathToTheUserTable(std::string_view userTableName);
  // Journal recovery at start-up, before the table is opened otherwise: opens the table's
  // storage where and as it lives and finishes the commit a crash interrupted after the
  // journal's commit point. Unknown and in-memory tables are left alone.
  void FinishInterruptedCommit(std::string_view userTableName);
  // Closes every open table and the catalogue file. Idempotent; never throws.
  void Dispose() noexcept;

  // ---- for tests and diagnostics
  uint64_t LastFileNumber();
  // The open instance of a table, none when closed.
  std::shared_ptr<OpenTable> FindOpenTable(std::string_view userTableName);

  // When a disk table's source stays open, RenameTable tries again after this long.
  static constexpr int RenameRetryMilliseconds = 200;

 private:
  // Where one table lives, decided from its name and number.
  struct Placement {
    TableLocation location;
    std::string path;  // the data file's path (a name only for memory tables)
    bool inMemory = false;
    // Whose files these are: only tables with files ever create or delete them.
    enum class Files { None, Local, Remote } files = Files::None;
    bool SameLocation(const Placement& other) const;
  };
  struct Found {
    uint64_t fileNumber = 0;
    bool isNew = false;
  };

  static std::string GetUserTableNameAsString(std::string_view userTableName);
  static Bytes GetUserTableNameAsByte(std::string_view userTableName);
  static uint64_t ParseTableRecord(const NBytes& value);

  void OpenSchema();
  void ReadUserLastFileNumber();
  // The first pattern intersecting the name: its location; none when no pattern matches.
  std::optional<std::string> CheckAlternativeTableLocationsIntersections(
      std::string_view userTableName) const;
  Placement PlaceTable(std::string_view userTableName, uint64_t fileNumber) const;
  bool KeptInMemory(std::string_view userTableName) const;
  // The file number of a record read in that view; none when there is no record.
  std::optional<uint64_t> ReadFileNumber(std::string_view userTableName, bool useCache);
  // Under write mode: the number from the name cache or the catalogue, or a new table.
  std::optional<Found> FindOrCreate(std::string_view userTableName, const std::string& key,
                                    bool create);
  uint64_t CreateTableRecord(std::string_view userTableName, const std::string& key);
  std::shared_ptr<OpenTable> OpenTrie(std::string_view userTableName, const std::string& key,
                                      const Found& found);
  std::shared_ptr<OpenTable> GetTableLocked(std::string_view userTableName, bool create);
  // Writes and commits the catalogue; on failure rolls it back and raises again.
  template <class Writes>
  void CommitCatalogue(Writes&& writes);
  void DeleteAllReleatedTableFiles(const std::string& fullTableFilePath);
  // The three files of a table on the remote peer.
  void DeleteRemoteTableFiles(const std::string& fullTableFilePath);
  void DeleteFiles(const Placement& placement);
  void DeleteTableLocked(std::string_view userTableName);
  bool RenameTableInternal(std::string_view oldUserTableName, std::string_view newUserTableName);
  std::string TablePath(std::string_view userTableName, bool useCache);
  // The file number in the writer's view; a failure makes the engine not operable (kind 1).
  std::optional<uint64_t> ResolveFileNumber(std::string_view userTableName);
  void CheckNotDisposed() const;

  QuarnelEngine& Engine;
  const TableStorageFactory storage_;
  const std::shared_ptr<IFileSystem> fs_;
  CachedTableNames cachedTableNames;
  const bool AutoCloseOpenTables = true;
  std::shared_ptr<OTrie> catalogueTrie_;
  std::atomic<uint64_t> LastFileNumber_{NoTablesYet};
  DbReaderWriterLock _sync_openTablesHolder;
  std::map<std::string, std::shared_ptr<OpenTable>, std::less<>> _openTablesHolder;
  std::atomic<bool> _disposed{false};
};

}  // namespace quarnel
