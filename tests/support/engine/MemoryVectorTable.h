// A vector index's table in memory, for tests and benchmarks of the vector layer before
// it runs inside a real transaction: MemoryVectorDb holds the committed records of one
// table; a MemoryVectorTransaction works on a copy, which Commit makes the committed
// state and Rollback throws away. A transaction opened later reads what was committed.
// Counts its point operations. Header-only; one thread.
#pragma once

#include <cstdint>
#include <map>

#include "VectorLayer/IVectorTable.h"
#include "quarnel/Bytes.h"

namespace quarnel::test {

using VectorRecordMap = std::map<Bytes, Bytes>;

struct MemoryVectorDb {
  VectorRecordMap committed;
};

class MemoryVectorTransaction : public VectorLayer::IVectorTable {
 public:
  explicit MemoryVectorTransaction(MemoryVectorDb& db) : db_(&db), working_(db.committed) {}

  NBytes Select(ByteSpan key) override {
    ++selects;
    auto it = working_.find(Bytes(key.begin(), key.end()));
    if (it == working_.end()) return std::nullopt;
    return it->second;
  }
  void Insert(ByteSpan key, ByteSpan value) override {
    ++inserts;
    working_[Bytes(key.begin(), key.end())] = Bytes(value.begin(), value.end());
  }
  void RemoveKey(ByteSpan key) override {
    ++removes;
    working_.erase(Bytes(key.begin(), key.end()));
  }

  void Commit() { db_->committed = working_; }
  void Rollback() { working_ = db_->committed; }
  const VectorRecordMap& Records() const { return working_; }
  VectorRecordMap& MutableRecords() { return working_; }

  uint64_t selects = 0, inserts = 0, removes = 0;

 private:
  MemoryVectorDb* db_;
  VectorRecordMap working_;
};

}  // namespace quarnel::test
