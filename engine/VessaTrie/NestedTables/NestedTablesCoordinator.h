// The registry of the nested tables open inside one trie's values: it keeps their
// root positions in step when a parent value moves or its key changes, empties
// them when the parent value is overwritten or removed, and passes the parent's
// commits and rollbacks on to them.
//
// No nested table can be opened through the trie yet, so the registry is always
// empty and its operations have nothing to do. The seam is already wired: OTrie owns
// one (OTrie::NestedTables()) and calls Remove / MoveNestedTablesRootStart /
// ChangeKeyAndMoveNestedTablesRootStart from its writes, and Commit, Rollback and the
// two-phase calls before its own root record moves, RemoveAll and Dispose before it
// empties or recreates its files. A nested trie reaches its master only through its
// storage (NestedTableStorage over the master's IStorage) and the master OTrie passed
// to GetTable; roots, nodes and rows see nothing but their OTrieContext. ModificationThreadId is written
// with a full barrier and read by other threads without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "quarnel/Bytes.h"

namespace quarnel {

class NestedTablesCoordinator {
 public:
  std::atomic<int32_t> ModificationThreadId{-1};

  void Remove(ByteSpan /*key*/) {}
  void RemoveAll() {}
  void MoveNestedTablesRootStart(ByteSpan /*key*/, uint64_t /*idNewFullValueStart*/,
                                 int64_t /*valueStart*/) {}
  void ChangeKeyAndMoveNestedTablesRootStart(ByteSpan /*oldKey*/, ByteSpan /*newKey*/,
                                             uint64_t /*idNewFullValueStart*/,
                                             int64_t /*valueStart*/) {}
  bool IfKeyIsInNestedList(ByteSpan /*key*/) { return false; }
  void Commit() {}
  void Rollback() {}
  void TransactionalCommit() {}
  void TransactionalCommitFinished() {}
  void TransactionalRollback() {}
  void Dispose() {}
};

}  // namespace quarnel
