// All byte input and output of one trie: the root record, node lines, key/value
// records and data blocks (layouts in TableFileFormat.h), plus what readers of
// the committed view need while the writer changes the file under them:
//  - the old-line cache: the line a node had at the last commit, filed on its first
//    in-place rewrite since then, keyed by the node's offset (an in-place rewrite
//    keeps it; a moved node leaves its old line untouched in the file);
//  - between the two phases of a two-phase commit, the old root record.
// Readers that hold a commit (read roots over a storage snapshot, ReadFrom::Of) need
// neither: they read their commit's bytes alone, records decoded in place in the
// mapping, and share parsed node lines (NodeLines, OTrieNodeCache.h), which the commit
// family tells which lines were rewritten in place.
//
// Threads: the table's one writer calls the writes and the commit family; any
// number of readers call the reads at the same time. `syncNodes_` (shared by node
// reads, exclusive by in-place node writes and the commit family) is always taken
// before `rootLock_`. Record and block writes take no lock: readers get their old
// bytes from the storage's committed view. Every call may touch the storage (and
// so block on disk) and may throw; locks are released on every path.
//
// A nested table's write cache never calls the storage's commit, rollback,
// two-phase or recreate operations: its bytes become durable with the master's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Storage/IStorage.h"
#include "Storage/TableStorage.h"
#include "Utils/Concurrency/DbReaderWriterLock.h"
#include "VessaTrie/OTrieNodeCache.h"
#include "quarnel/Bytes.h"

namespace quarnel {

class OTrieWriteCache {
 public:
  // Where a read looks: the writer's view (false), the committed view as of the read
  // (true), or the commit a read root holds (Of(snapshot)), which no later commit
  // changes and which needs neither the old-line cache nor the node lock.
  struct ReadFrom {
    ReadFrom(bool committed) : useCache(committed) {}  // NOLINT: a view flag is a ReadFrom
    static ReadFrom Of(const StorageSnapshot& held) {
      ReadFrom r(true);
      r.snapshot = &held;
      return r;
    }
    bool useCache;
    const StorageSnapshot* snapshot = nullptr;  // outlives the read
  };

  struct ValueRead {
    NBytes value;                // none for a null value or a non-record
    int64_t valueStartPtr = -1;  // offset of the value's first byte, once known
    uint32_t valueLength = 0;
  };
  struct KeyValueRead {
    NBytes key;  // none for a non-record
    NBytes val;  // none for a null value
    int64_t valueStartPtr = 0;
    uint32_t valueLength = 0;
  };

  // The header of a stored key/value record.
  struct RecordHeader {
    uint8_t protocol = 0;
    size_t header = 0;  // 7 or 11 bytes
    uint32_t K = 0;
    bool isNull = false;
    uint32_t V = 0;         // 0 for a null value
    uint32_t capacity = 0;  // protocol 1 only
  };

  OTrieWriteCache(IStorage& storage, const std::atomic<bool>& overWriteIsAllowed);

  // ---- root record
  // The old root while a two-phase commit is between its phases, else the stored one.
  Bytes RootNodeRead();
  void RootNodeWrite(ByteSpan rootData);

  // ---- node lines
  // The kids line (without its length field) of the node at `pointer`; none for
  // offset 0 or a line of length 0. One read of the largest line.
  NBytes GenerationNodeRead(ReadFrom from, uint64_t pointer, int32_t maximumNodeLineLength);
  NBytes GetNodeKids(uint64_t pointer);
  uint64_t GenerationNodeWritingEnd(ByteSpan data);
  // Overwrites a node line in place, first filing its committed line for readers.
  void GenerationNodeWritingOver(uint64_t pointer, ByteSpan newData,
                                 const NBytes& kidsBeforeModification);

  // ---- key/value records
  uint64_t ValueWritingEnd(ByteSpan data);
  void ValueWritingOver(uint64_t pointer, ByteSpan newData);
  // One read of the key window; a pointer that leads to no record is damage.
  RecordHeader ReadRecordHeader(ReadFrom from, uint64_t pointer);
  NBytes ReadKey(ReadFrom from, uint64_t pointer);
  NBytes ReadKey(ReadFrom from, ByteSpan pointer);
  ValueRead ReadValue(uint64_t pointer, ReadFrom from);
  ValueRead ReadValue(ByteSpan pointer, ReadFrom from);
  KeyValueRead ReadKeyValue(ReadFrom from, uint64_t pointer);
  KeyValueRead ReadKeyValue(ReadFrom from, ByteSpan pointer);
  // Whether the record at `pointer` is `key`'s; compared in place in a held commit.
  bool HoldsKey(ReadFrom from, uint64_t pointer, ByteSpan key);
  // The record's value (key left out) when the record is `key`'s, else none; the key is
  // compared and the value copied out in place in a held commit.
  std::optional<KeyValueRead> ReadValueOfKey(ReadFrom from, uint64_t pointer, ByteSpan key);
  ValueRead ReadValuePartially(uint64_t pointer, uint32_t startIndex, uint32_t length,
                               ReadFrom from);
  ValueRead ReadValuePartially(ByteSpan pointer, uint32_t startIndex, uint32_t length,
                               ReadFrom from);

  // ---- data blocks (16-byte references)
  Bytes WriteDynamicDataBlock(const NBytes& initPtr, const NBytes& data);
  NBytes ReadDynamicDataBlock(const NBytes& initPtr, ReadFrom from);

  // ---- commit, rollback, life
  void Commit(ByteSpan rootData);
  void TransactionalCommit(ByteSpan rootData, ByteSpan oldRootData);
  void TransactionalCommitFinished();
  void RollBack();
  void TransactionalRollBack();
  void RecreateDB();
  void Dispose();

  uint16_t PointerLength() const { return pointerLength_; }
  // Past this no line, record or block starts: the committed end or the end of this
  // cache's own appends, whichever is later. Meaningless for a nested table's cache.
  uint64_t DataEnd() const;
  IStorage& Storage() { return storage_; }
  // The parsed lines of the committed view (OTrieNodeCache.h); off for a nested table,
  // whose lines its master's readers reach through their own snapshots.
  OTrieNodeCache& NodeLines() { return nodeLines_; }

  // A pointer of 1 to 8 bytes as an offset.
  static uint64_t PointerToOffset(ByteSpan pointer);
  Bytes OffsetToPointer(uint64_t offset) const;

 private:
  uint64_t AppendChecked(ByteSpan data);
  // Raises for a pointer that cannot lead to a line, record or block.
  void CheckPointer(uint64_t pointer) const;
  Bytes Read(ReadFrom from, uint64_t offset, int32_t quantity);
  // decode(window) over `window` bytes at `pointer`: a view into a held commit's mapping
  // when it can be one (decoded again from a copy when the writer overwrote mapped bytes
  // meanwhile), else a copy. What decode returns must own its bytes.
  template <typename Decode>
  auto InPlace(ReadFrom from, uint64_t pointer, int32_t window, Decode&& decode);
  // The value after the header `h` of the record at `pointer` whose first bytes are `w`.
  void ReadValueAfter(ReadFrom from, uint64_t pointer, const RecordHeader& h, ByteSpan w,
                      KeyValueRead& kv);
  Bytes ReadExactly(ReadFrom from, uint64_t offset, uint64_t quantity);
  // The filed committed line of the node at `pointer`; the caller holds syncNodes_.
  const Bytes* FindOldLine(uint64_t pointer) const;
  // Drops every filed line; the caller holds syncNodes_ for writing.
  void ForgetOldLines();
  // Before a commit: the lines rewritten in place change at the generation it makes.
  void MarkRewrittenLines();
  // After a commit (or a recreation): its generation is the one readers now take.
  void PublishLines();

  IStorage& storage_;
  const std::atomic<bool>& overWriteIsAllowed_;
  DbReaderWriterLock syncNodes_;
  std::unordered_map<uint64_t, Bytes> oldLines_;  // guarded by syncNodes_
  const uint16_t pointerLength_;
  const bool isNestedTable_;
  // Nothing starts inside a top-level table's root record.
  const uint64_t minPointer_;
  OTrieNodeCache nodeLines_;
  std::vector<uint64_t> rewritten_;  // committed lines rewritten in place (writer)
  std::mutex rootLock_;
  NBytes rootTransaction_;  // guarded by rootLock_
  // The end of the data as far as this cache knows it (a lower bound of the
  // writer's end), so an append that would overflow the pointer width is refused.
  // Written by the writer, read by readers' bound checks.
  std::atomic<uint64_t> knownEnd_{0};
};

}  // namespace quarnel
