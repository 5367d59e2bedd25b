// The byte storage of one table: a data file made atomic by a rollback file and a
// rollback helper file (or their in-memory / remote / nested equivalents).
//
// Two views: the writer's view (useCache = false) sees every byte written so far;
// the committed view (useCache = true) sees the table as of its last finished
// commit. One writer thread per table at a time; committed-view reads may come
// from any thread. Every implementation guards each operation with its own lock.
// Operations touch disk and may block; failures raise QuarnelException or
// std::runtime_error with the system's texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quarnel/Bytes.h"
#include "quarnel/DateTime.h"

namespace quarnel {

struct TrieSettings;
class StorageConfiguration;
class StorageSnapshot;  // Storage/TableStorage.h

class IStorage {
 public:
  virtual ~IStorage() = default;

  virtual TrieSettings& GetTrieSettings() = 0;
  // The engine settings the storage was built with (the engine's QuarnelConfiguration).
  virtual StorageConfiguration& GetQuarnelConfiguration() = 0;
  // Full path of the data file given at construction.
  virtual const std::string& Table_FileName() const = 0;

  virtual void Table_Dispose() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual void TransactionalCommit() = 0;
  virtual void TransactionalCommitIsFinished() = 0;
  virtual void TransactionalRollback() = 0;
  virtual void RecreateFiles() = 0;

  // Overwrites bytes that already exist in the writer's view.
  virtual void Table_WriteByOffset(int64_t offset, ByteSpan data) = 0;
  virtual void Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) = 0;
  // Appends after everything written; returns the POINTER_LENGTH-byte pointer of the start.
  virtual Bytes Table_WriteToTheEnd(ByteSpan data) = 0;
  // `quantity` bytes at `offset` in the chosen view, fewer where the view ends.
  virtual Bytes Table_Read(bool useCache, int64_t offset, int32_t quantity) = 0;
  virtual Bytes Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) = 0;

  virtual void RestoreTableFromTheOtherTable(const std::string& newTableFullPath) = 0;

  // When the storage last opened or recreated its files (UTC).
  virtual DateTime StorageFixTime() const = 0;
  // Renewed together with StorageFixTime, strictly increasing within the process:
  // what readers compare to notice a recreation (clock ticks can repeat or step back).
  virtual uint64_t StorageFixGeneration() const = 0;
  // The committed end of the data.
  virtual int64_t Length() const = 0;

  // A hold on the committed state as of now: reads through it see that commit's bytes
  // whatever is committed later, until it is dropped. Every storage ends in a
  // TableStorage (files, memory buffers or a remote peer's files), which keeps the
  // bytes a later commit overwrites while the hold lives; wrappers and nested storages
  // hand out their underlying storage's. Raises DB_IS_NOT_OPERABLE like a read.
  virtual StorageSnapshot TakeSnapshot() = 0;
};

}  // namespace quarnel
